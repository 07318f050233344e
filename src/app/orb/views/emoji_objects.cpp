#include "app/orb/views/emoji_objects.h"

#include <unicode/uchar.h>

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <cmath>

namespace velmo {

namespace {

// Kept pictures beyond this many are all dropped (an answer uses a few
// dozen at most).
constexpr qsizetype kMostPictures = 2048;

// No emoji shows from code units below this alone: emoji shown as pictures
// by default start at U+231A, and the selector that asks for a picture,
// U+FE0F, lies above it too.
bool mayHoldEmoji(QStringView text) {
  for (const QChar c : text)
    if (c.unicode() >= 0x2000) return true;
  return false;
}

// Calls `piece(start, length, emoji)` for each run of plain text and each
// emoji of a text, in order.
template <class Piece>
void forEachPiece(QStringView text, Piece piece) {
  if (text.isEmpty()) return;
  if (!mayHoldEmoji(text)) {
    piece(0, text.size(), false);
    return;
  }
  QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
  qsizetype plain = 0, at = 0;
  for (qsizetype next = clusters.toNextBoundary(); next > at; next = clusters.toNextBoundary()) {
    const QStringView cluster = text.mid(at, next - at);
    if (mayHoldEmoji(cluster) && EmojiObjects::isEmoji(cluster)) {
      if (at > plain) piece(plain, at - plain, false);
      piece(at, next - at, true);
      plain = next;
    }
    at = next;
  }
  if (plain < text.size()) piece(plain, text.size() - plain, false);
}

// The places of emoji objects in the blocks that hold positions from..to.
std::vector<EmojiObjects::Place> placesIn(const QTextDocument* document, int from, int to) {
  std::vector<EmojiObjects::Place> out;
  for (QTextBlock block = document->findBlock(from); block.isValid() && block.position() < to; block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const QString emoji = EmojiObjects::emojiOf(fragment.charFormat());
      if (emoji.isEmpty()) continue;
      // Equal emoji side by side share one fragment.
      for (int i = 0; i < fragment.length(); ++i) {
        const int position = fragment.position() + i;
        if (position >= from && position < to) out.push_back({position, int(emoji.size()) - 1, emoji});
      }
    }
  }
  return out;
}

}  // namespace

EmojiObjects& EmojiObjects::shared() {
  static EmojiObjects* objects = new EmojiObjects;
  return *objects;
}

void EmojiObjects::install(QTextDocument* document) {
  document->documentLayout()->registerHandler(kObjectType, &shared());
}

bool EmojiObjects::isEmoji(QStringView cluster) {
  if (cluster.isEmpty()) return false;
  const char32_t first = cluster.size() > 1 && cluster[0].isHighSurrogate() && cluster[1].isLowSurrogate()
                             ? QChar::surrogateToUcs4(cluster[0], cluster[1])
                             : cluster[0].unicode();
  // U+FE0E asks for the emoji as text.
  if (cluster.contains(QChar(0xFE0E))) return false;
  if (u_hasBinaryProperty(UChar32(first), UCHAR_REGIONAL_INDICATOR)) return true;
  if (u_hasBinaryProperty(UChar32(first), UCHAR_EMOJI_PRESENTATION)) return true;
  // Asked to be a picture (U+FE0F): the text fonts have the older symbols
  // below U+1F000 (a heart, a keycap's digit) and draw them, only the
  // colour font the newer ones.
  return first >= 0x1F000 && cluster.contains(QChar(0xFE0F)) && u_hasBinaryProperty(UChar32(first), UCHAR_EMOJI);
}

int EmojiObjects::documentLength(QStringView text) {
  int length = 0;
  forEachPiece(text, [&](qsizetype, qsizetype size, bool emoji) { length += emoji ? 1 : int(size); });
  return length;
}

void EmojiObjects::insert(QTextCursor& cursor, QStringView text, const QTextCharFormat& format) {
  forEachPiece(text, [&](qsizetype start, qsizetype size, bool emoji) {
    const QStringView piece = text.mid(start, size);
    if (!emoji) {
      cursor.insertText(piece.toString(), format);
      return;
    }
    QTextCharFormat object = format;
    object.setObjectType(kObjectType);
    object.setProperty(kTextProperty, piece.toString());
    // Its box spans the line's height from its bottom, so a line of emoji
    // alone is as tall as a line of text.
    object.setVerticalAlignment(QTextCharFormat::AlignBottom);
    cursor.insertText(QString(QChar::ObjectReplacementCharacter), object);
  });
}

QString EmojiObjects::emojiOf(const QTextFormat& format) {
  if (format.objectType() != kObjectType) return {};
  return format.stringProperty(kTextProperty);
}

std::vector<EmojiObjects::Place> EmojiObjects::places(const QTextDocument* document) {
  return placesIn(document, 0, document->characterCount());
}

QString EmojiObjects::text(const QTextCursor& range) {
  const QTextDocumentFragment fragment(range);
  // One character of the plain text for each position of the range.
  QString plain = fragment.toPlainText();
  if (!plain.contains(QChar::ObjectReplacementCharacter)) return plain;
  const int from = range.selectionStart();
  const std::vector<Place> found = placesIn(range.document(), from, range.selectionEnd());
  for (auto place = found.rbegin(); place != found.rend(); ++place) plain.replace(place->position - from, 1, place->emoji);
  return plain;
}

QString EmojiObjects::html(const QTextCursor& range) {
  const QTextDocumentFragment fragment(range);
  const std::vector<Place> found = placesIn(range.document(), range.selectionStart(), range.selectionEnd());
  if (found.empty()) return fragment.toHtml();
  // A copy whose objects are their emoji again, as plain characters.
  QTextDocument copy;
  QTextCursor(&copy).insertFragment(fragment);
  for (auto place = found.rbegin(); place != found.rend(); ++place) {
    QTextCursor at(&copy);
    const int position = place->position - range.selectionStart();
    at.setPosition(position);
    at.setPosition(position + 1, QTextCursor::KeepAnchor);
    QTextCharFormat format = at.charFormat();
    format.setObjectType(QTextFormat::NoObject);
    format.clearProperty(kTextProperty);
    format.clearProperty(QTextFormat::TextVerticalAlignment);
    at.insertText(place->emoji, format);
  }
  QTextCursor all(&copy);
  all.select(QTextCursor::Document);
  return QTextDocumentFragment(all).toHtml();
}

int EmojiObjects::madeCount() { return shared().made_; }

QFont EmojiObjects::fontOf(const QTextFormat& format, const QTextDocument* document) {
  const QFont font = format.toCharFormat().font();
  return document ? font.resolve(document->defaultFont()) : font;
}

const EmojiObjects::Shape& EmojiObjects::shapeOf(const QString& emoji, const QFont& font) {
  const QString key = emoji + QChar(0) + font.key();
  auto found = shapes_.find(key);
  if (found != shapes_.end()) return *found;
  // The one time this emoji is shaped in this font.
  const QFontMetricsF metrics(font);
  ++made_;
  return *shapes_.insert(key, Shape{font, metrics.horizontalAdvance(emoji), metrics.ascent(), metrics.descent()});
}

QSizeF EmojiObjects::intrinsicSize(QTextDocument* document, int, const QTextFormat& format) {
  const QString emoji = emojiOf(format);
  if (emoji.isEmpty()) return {};
  const Shape& shape = shapeOf(emoji, fontOf(format, document));
  return {shape.advance, shape.ascent + shape.descent};
}

void EmojiObjects::drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document, int,
                              const QTextFormat& format) {
  const QString emoji = emojiOf(format);
  if (emoji.isEmpty()) return;
  const QFont font = fontOf(format, document);
  const Shape shape = shapeOf(emoji, font);
  const QBrush brush = format.toCharFormat().foreground();
  const QColor color = brush.style() == Qt::NoBrush ? painter->pen().color() : brush.color();
  const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
  // The box's bottom is the line's: the baseline lies the font's descent
  // above it. A picture is drawn at whole pixels and holds the emoji at the
  // fraction of a pixel the font would draw it at (a colour emoji is a
  // scaled picture, smoothed by where it falls).
  const QPointF baseline(rect.left(), rect.bottom() - shape.descent);
  const QPointF device = painter->transform().map(baseline) * ratio;
  const QPointF whole(std::floor(device.x()), std::floor(device.y()));
  const QPointF fraction = (device - whole) / ratio;
  const QPoint phase(int(std::lround(fraction.x() * 64)), int(std::lround(fraction.y() * 64)));
  // Room around the emoji's box for a picture that reaches beyond it; the
  // baseline lies on a whole pixel of the picture, plus the fraction.
  const int pad = int(std::ceil((shape.ascent + shape.descent) / 2));
  const int baselineInPicture = pad + int(std::ceil(shape.ascent));
  const QString key = emoji + QChar(0) + font.key() + QChar(0) + QString::number(color.rgba(), 16) + QChar(0) +
                      QString::number(ratio) + QChar(0) + QString::number(phase.x()) + QChar(',') +
                      QString::number(phase.y());
  auto found = pictures_.find(key);
  if (found == pictures_.end()) {
    if (pictures_.size() >= kMostPictures) pictures_.clear();
    const QSizeF box(std::ceil(shape.advance) + 2 * pad + 1, baselineInPicture + std::ceil(shape.descent) + pad + 1);
    QImage image((box * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
      QPainter p(&image);
      p.setFont(font);
      p.setPen(color);
      p.drawText(QPointF(pad + phase.x() / 64.0, baselineInPicture + phase.y() / 64.0), emoji);
    }
    ++made_;
    found = pictures_.insert(key, QPixmap::fromImage(std::move(image)));
  }
  painter->save();
  painter->resetTransform();
  painter->drawPixmap(QPointF(whole.x() / ratio - pad, whole.y() / ratio - baselineInPicture), *found);
  painter->restore();
}

}  // namespace velmo
