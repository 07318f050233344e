#include "app/meetings/transcript_view.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>
#include <numeric>

#include "app/look/fonts.h"
#include "app/meetings/ink_label.h"

namespace velmo {

namespace {

constexpr qreal kHeaderSize = 10.5;
constexpr qreal kTextSize = 14;
constexpr qreal kTranslationSize = 13;
constexpr int kSwatch = 7;
constexpr int kHeaderGap = 8;
constexpr qreal kTurnSpace = 14;
constexpr qreal kLineSpace = 4;
constexpr qreal kTranslationSpace = 6;

const QString kSwatchYou = QStringLiteral("velmo-swatch:you");
const QString kSwatchOthers = QStringLiteral("velmo-swatch:others");

InkLabel* plainLabel(const QString& text, const QFont& font) { return new InkLabel(text, font); }

QFont nameFont() {
  QFont font = Fonts::monospaced(kHeaderSize, QFont::Medium);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
  return font;
}

QString speakerName(Meeting::Speaker speaker) {
  return QString::fromStdString(Meeting::displayName(speaker)).toUpper();
}

QString timeOf(double seconds) { return QString::fromStdString(clockForm(std::max(0.0, seconds))); }

// The 7-point swatch of a speaker: filled ink for "You", empty for "Others".
void paintSwatch(QPainter& p, const QRectF& box, bool filled, const QColor& ink, const QColor& edge) {
  p.setRenderHint(QPainter::Antialiasing);
  if (filled) p.fillRect(box, ink);
  p.setPen(QPen(edge, 1.5));
  p.drawRect(box.adjusted(0.75, 0.75, -0.75, -0.75));
}

class Swatch : public QWidget {
 public:
  explicit Swatch(bool filled) : filled_(filled) { setFixedSize(kSwatch, kSwatch); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paintSwatch(p, QRectF(rect()), filled_, Theme::ink.in(this), Theme::ink.in(this, 0.6));
  }

 private:
  bool filled_;
};

// A space as wide as `width` in `font`: the gaps of the header row.
QTextCharFormat gap(const QFont& font, qreal width) {
  QTextCharFormat format;
  format.setFont(font, QTextCharFormat::FontPropertiesAll);
  format.setFontLetterSpacingType(QFont::AbsoluteSpacing);
  format.setFontLetterSpacing(width - QFontMetricsF(font).horizontalAdvance(QLatin1Char(' ')));
  return format;
}

QTextCharFormat ink(const QFont& font, Appearance appearance, qreal opacity) {
  QTextCharFormat format;
  format.setFont(font, QTextCharFormat::FontPropertiesAll);
  QColor color = Theme::ink.resolved(appearance);
  color.setAlphaF(float(opacity));
  format.setForeground(color);
  return format;
}

// Copied text: the swatches are pictures, not words.
QString withoutSwatches(QString text) {
  text.replace(QString(QChar::ObjectReplacementCharacter) + QLatin1Char(' '), QString());
  text.remove(QChar::ObjectReplacementCharacter);
  text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  text.replace(QChar::LineSeparator, QLatin1Char('\n'));
  return text;
}

}  // namespace

// --- TranscriptLine ----------------------------------------------------------------

TranscriptLine::TranscriptLine(Meeting::Speaker speaker, bool showsSpeaker, std::optional<double> time,
                               const QString& text, bool isTentative, QWidget* parent)
    : QWidget(parent), text_(plainLabel(text, Fonts::system(kTextSize))), tentative_(isTentative) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, int(kLineSpace));
  column->setSpacing(int(kLineSpace));
  const bool you = speaker == Meeting::Speaker::you;
  if (showsSpeaker) {
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, int(kTurnSpace), 0, 0);
    header->setSpacing(kHeaderGap);
    header->addWidget(new Swatch(you), 0, Qt::AlignVCenter);
    name_ = plainLabel(speakerName(speaker), nameFont());
    name_->setObjectName(QStringLiteral("speaker"));
    static_cast<InkLabel*>(name_)->setColor(&Theme::ink, you ? 1.0 : 0.55);
    header->addWidget(name_, 0, Qt::AlignVCenter);
    if (time) {
      time_ = plainLabel(timeOf(*time), Fonts::monospaced(kHeaderSize));
      time_->setObjectName(QStringLiteral("time"));
      static_cast<InkLabel*>(time_)->setColor(&Theme::ink, 0.4);
      header->addWidget(time_, 0, Qt::AlignVCenter);
    }
    header->addStretch(1);
    column->addLayout(header);
  }
  text_->setObjectName(QStringLiteral("words"));
  text_->setWordWrap(true);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  static_cast<InkLabel*>(text_)->setColor(&Theme::ink, isTentative ? 0.4 : 0.85);
  column->addWidget(text_);
}

QString TranscriptLine::speakerText() const { return name_ ? name_->text() : QString(); }
QString TranscriptLine::timeText() const { return time_ ? time_->text() : QString(); }

void TranscriptLine::setText(const QString& text) {
  if (text_->text() != text) text_->setText(text);
}

// --- TranscriptView ------------------------------------------------------------------

TranscriptView::TranscriptView(QWidget* parent) : QTextEdit(parent), appearance_(Theme::appearanceOf(this)) {
  setObjectName(QStringLiteral("transcript"));
  setAccessibleName(QStringLiteral("Transcript"));
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setLineWrapMode(QTextEdit::WidgetWidth);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setContextMenuPolicy(Qt::DefaultContextMenu);
  viewport()->setAutoFillBackground(false);
  viewport()->setCursor(Qt::IBeamCursor);
  document()->setUndoRedoEnabled(false);
  document()->setDocumentMargin(0);
  addSwatches();
  connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
          &TranscriptView::fitHeight);
  fitHeight();
}

std::vector<TranscriptView::Entry> TranscriptView::entriesOf(const std::vector<Meeting::Segment>& segments,
                                                             const std::map<std::string, std::string>& translations) {
  std::vector<Entry> entries;
  entries.reserve(segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Meeting::Segment& segment = segments[i];
    Entry entry;
    entry.id = segment.id;
    entry.speaker = segment.speaker;
    entry.first = i == 0;
    entry.opensTurn = i == 0 || segments[i - 1].speaker != segment.speaker;
    entry.afterTranslation = !entries.empty() && entries.back().translation.has_value();
    if (entry.opensTurn) entry.time = segment.start;
    entry.text = segment.text;
    if (auto found = translations.find(segment.id); found != translations.end()) entry.translation = found->second;
    entries.push_back(std::move(entry));
  }
  return entries;
}

void TranscriptView::addSwatches() {
  const QColor inkColor = Theme::ink.resolved(appearance_);
  QColor edge = inkColor;
  edge.setAlphaF(0.6f);
  // Drawn at twice the size, so that they stay sharp on a scaled screen.
  for (const bool you : {true, false}) {
    QImage image(kSwatch * 2, kSwatch * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    QPainter p(&image);
    paintSwatch(p, QRectF(0, 0, kSwatch, kSwatch), you, inkColor, edge);
    p.end();
    document()->addResource(QTextDocument::ImageResource, QUrl(you ? kSwatchYou : kSwatchOthers), image);
  }
}

int TranscriptView::write(QTextCursor& cursor, const Entry& entry, bool intoCurrent) {
  int blocks = 0;
  auto block = [&](const QTextBlockFormat& format, const QTextCharFormat& chars) {
    if (intoCurrent && blocks == 0) {
      cursor.setBlockFormat(format);
      cursor.setBlockCharFormat(chars);
    } else {
      cursor.insertBlock(format, chars);
    }
    ++blocks;
  };
  const bool you = entry.speaker == Meeting::Speaker::you;
  if (entry.opensTurn) {
    // The space above a turn: the line before it keeps its own below, and
    // the two add up as they do between separate lines.
    QTextBlockFormat header;
    header.setTopMargin(entry.first ? kTurnSpace
                                    : kTurnSpace + (entry.afterTranslation ? kTranslationSpace : kLineSpace));
    header.setBottomMargin(kLineSpace);
    const QFont name = nameFont();
    const QTextCharFormat nameFormat = ink(name, appearance_, you ? 1.0 : 0.55);
    block(header, nameFormat);
    QTextImageFormat swatch;
    swatch.setName(you ? kSwatchYou : kSwatchOthers);
    swatch.setWidth(kSwatch);
    swatch.setHeight(kSwatch);
    swatch.setVerticalAlignment(QTextCharFormat::AlignMiddle);
    cursor.insertImage(swatch);
    cursor.insertText(QStringLiteral(" "), gap(name, kHeaderGap));
    cursor.insertText(speakerName(entry.speaker), nameFormat);
    if (entry.time) {
      const QFont timeFont = Fonts::monospaced(kHeaderSize);
      cursor.insertText(QStringLiteral(" "), gap(timeFont, kHeaderGap));
      cursor.insertText(timeOf(*entry.time), ink(timeFont, appearance_, 0.4));
    }
  }
  QTextBlockFormat line;
  line.setBottomMargin(kLineSpace);
  const QTextCharFormat words = ink(Fonts::system(kTextSize), appearance_, 0.85);
  block(line, words);
  cursor.insertText(QString::fromStdString(entry.text), words);
  if (entry.translation) {
    QTextBlockFormat translated;
    translated.setBottomMargin(kTranslationSpace);
    QFont italic = Fonts::system(kTranslationSize);
    italic.setItalic(true);
    const QTextCharFormat translation = ink(italic, appearance_, 0.5);
    block(translated, translation);
    cursor.insertText(QString::fromStdString(*entry.translation), translation);
  }
  ++written_;
  return blocks;
}

void TranscriptView::rebuild() {
  QTextDocument* doc = document();
  doc->clear();
  addSwatches();
  blocks_.clear();
  QTextCursor cursor(doc);
  cursor.beginEditBlock();
  for (std::size_t i = 0; i < entries_.size(); ++i) blocks_.push_back(write(cursor, entries_[i], i == 0));
  cursor.endEditBlock();
  fitHeight();
}

void TranscriptView::setSegments(const std::vector<Meeting::Segment>& segments,
                                 const std::map<std::string, std::string>& translations) {
  std::vector<Entry> next = entriesOf(segments, translations);
  const std::size_t oldCount = entries_.size(), newCount = next.size();
  std::size_t same = 0;  // entries that stay at the start
  while (same < oldCount && same < newCount && entries_[same] == next[same]) ++same;
  if (same == oldCount && same == newCount) return;
  std::size_t kept = 0;  // ... and at the end
  while (kept < oldCount - same && kept < newCount - same &&
         entries_[oldCount - 1 - kept] == next[newCount - 1 - kept])
    ++kept;
  if (same == 0) {
    // The first line changed (or there was none): everything anew.
    entries_ = std::move(next);
    rebuild();
    return;
  }

  // The new entries go after the last block of the last entry that stays,
  // then the old ones they replace (now right behind them) are removed.
  QTextDocument* doc = document();
  const int before = std::accumulate(blocks_.begin(), blocks_.begin() + std::ptrdiff_t(same), 0);
  QTextCursor cursor(doc);
  cursor.beginEditBlock();
  const QTextBlock anchor = doc->findBlockByNumber(before - 1);
  cursor.setPosition(anchor.position() + anchor.length() - 1);
  std::vector<int> written;
  for (std::size_t i = same; i < newCount - kept; ++i) written.push_back(write(cursor, next[i], false));
  const int stale = std::accumulate(blocks_.begin() + std::ptrdiff_t(same),
                                    blocks_.begin() + std::ptrdiff_t(oldCount - kept), 0);
  if (stale > 0) {
    const QTextBlock last = cursor.block();
    const QTextBlock lastStale = doc->findBlockByNumber(last.blockNumber() + stale);
    QTextCursor remove(doc);
    remove.setPosition(last.position() + last.length() - 1);
    remove.setPosition(lastStale.position() + lastStale.length() - 1, QTextCursor::KeepAnchor);
    remove.removeSelectedText();
  }
  cursor.endEditBlock();
  blocks_.erase(blocks_.begin() + std::ptrdiff_t(same), blocks_.begin() + std::ptrdiff_t(oldCount - kept));
  blocks_.insert(blocks_.begin() + std::ptrdiff_t(same), written.begin(), written.end());
  entries_ = std::move(next);
  fitHeight();
}

void TranscriptView::fitHeight() {
  // As tall as its text: the page around it scrolls.
  const int height = entries_.empty() ? 0 : int(std::ceil(document()->documentLayout()->documentSize().height()));
  if (height != this->height() || minimumHeight() != height) setFixedHeight(height);
}

void TranscriptView::followAppearance() {
  const Appearance now = Theme::appearanceOf(this);
  if (now == appearance_) return;
  appearance_ = now;
  rebuild();
}

void TranscriptView::changeEvent(QEvent* event) {
  QTextEdit::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) followAppearance();
}

void TranscriptView::showEvent(QShowEvent* event) {
  QTextEdit::showEvent(event);
  followAppearance();
}

void TranscriptView::resizeEvent(QResizeEvent* event) {
  QTextEdit::resizeEvent(event);
  fitHeight();
}

void TranscriptView::paintEvent(QPaintEvent* event) {
  // The app's appearance may change without a palette change reaching here.
  if (Theme::appearanceOf(this) != appearance_) QTimer::singleShot(0, this, &TranscriptView::followAppearance);
  QTextEdit::paintEvent(event);
}

void TranscriptView::wheelEvent(QWheelEvent* event) { event->ignore(); }

QMimeData* TranscriptView::createMimeDataFromSelection() const {
  auto* data = new QMimeData;
  data->setText(withoutSwatches(textCursor().selection().toPlainText()));
  return data;
}

QString TranscriptView::transcriptText() const { return withoutSwatches(document()->toPlainText()); }

std::vector<TranscriptView::Line> TranscriptView::lines() const {
  std::vector<Line> out;
  for (const Entry& entry : entries_) {
    Line line;
    if (entry.opensTurn) {
      line.speaker = speakerName(entry.speaker);
      if (entry.time) line.time = timeOf(*entry.time);
    }
    line.text = QString::fromStdString(entry.text);
    if (entry.translation) line.translation = QString::fromStdString(*entry.translation);
    out.push_back(std::move(line));
  }
  return out;
}

QStringList TranscriptView::translationTexts() const {
  QStringList list;
  for (const Entry& entry : entries_)
    if (entry.translation) list << QString::fromStdString(*entry.translation);
  return list;
}

// --- SummaryCard ---------------------------------------------------------------------

SummaryCard::SummaryCard(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("summaryCard"));
}

void SummaryCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card = QRectF(rect()).adjusted(0, 0, -kShadow, -kShadow);
  QPainterPath shape;
  shape.addRoundedRect(card, kRadius, kRadius);
  p.fillPath(shape.translated(kShadow, kShadow), Theme::drop.in(this));
  p.fillPath(shape, Theme::paper.in(this));
  QPainterPath inner;
  inner.addRoundedRect(card.adjusted(0.75, 0.75, -0.75, -0.75), kRadius - 0.75, kRadius - 0.75);
  p.setPen(QPen(Theme::edge.in(this), 1.5));
  p.drawPath(inner);
}

}  // namespace velmo
