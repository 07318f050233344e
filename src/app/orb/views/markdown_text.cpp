#include "app/orb/views/markdown_text.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOption>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolTip>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "app/look/fonts.h"
#include "app/orb/views/safe_links.h"

namespace velmo {

namespace {

// A document that loads nothing at all: QTextDocument's own fallback would
// read "file:" and decode "data:" addresses named by an image in the text.
class ClosedDocument : public QTextDocument {
 public:
  explicit ClosedDocument(QObject* parent) : QTextDocument(parent) {}

 protected:
  QVariant loadResource(int, const QUrl&) override { return {}; }
};

}  // namespace

// What assistive technology reads of an answer's text: a read-only text
// with its characters, their places and the selection, as a text view
// gives it.
class MarkdownTextAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit MarkdownTextAccessible(MarkdownText* text) : QAccessibleWidget(text, QAccessible::EditableText) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    state.selectableText = text()->isSelectable();
    state.multiLine = true;
    return state;
  }
  QString text(QAccessible::Text type) const override {
    if (type == QAccessible::Value) return text()->toPlainText();
    return QAccessibleWidget::text(type);
  }

  // Offsets here are in the text as toPlainText() gives it, where an emoji
  // is its characters; the document holds it as one.
  void selection(int index, int* start, int* end) const override {
    *start = *end = 0;
    if (index != 0 || text()->anchor_ == text()->position_) return;
    *start = text()->textOffset(std::min(text()->anchor_, text()->position_));
    *end = text()->textOffset(std::max(text()->anchor_, text()->position_));
  }
  int selectionCount() const override { return text()->anchor_ == text()->position_ ? 0 : 1; }
  void addSelection(int start, int end) override { setSelection(0, start, end); }
  void removeSelection(int) override { text()->setSelection(text()->position_, text()->position_); }
  void setSelection(int, int start, int end) override {
    const int count = characterCount();
    text()->setSelection(text()->documentPosition(std::clamp(start, 0, count)),
                         text()->documentPosition(std::clamp(end, 0, count)));
  }
  int cursorPosition() const override { return text()->textOffset(text()->position_); }
  void setCursorPosition(int position) override {
    position = text()->documentPosition(std::clamp(position, 0, characterCount()));
    text()->setSelection(position, position);
  }
  QString text(int start, int end) const override { return text()->toPlainText().mid(start, end - start); }
  int characterCount() const override { return int(text()->toPlainText().size()); }
  QRect characterRect(int offset) const override {
    offset = text()->documentPosition(offset);
    QTextDocument* document = text()->document();
    const QTextBlock block = document->findBlock(offset);
    if (!block.isValid() || !block.layout()) return {};
    const int inBlock = offset - block.position();
    const QTextLine line = block.layout()->lineForTextPosition(inBlock);
    if (!line.isValid()) return {};
    const QPointF origin = document->documentLayout()->blockBoundingRect(block).topLeft();
    const qreal x = line.cursorToX(inBlock), next = line.cursorToX(inBlock + 1);
    const QRectF rect(origin.x() + std::min(x, next), origin.y() + line.y(), std::abs(next - x), line.height());
    return QRect(text()->mapToGlobal(rect.topLeft().toPoint()), rect.size().toSize());
  }
  int offsetAtPoint(const QPoint& point) const override {
    const int at = text()->document()->documentLayout()->hitTest(text()->mapFromGlobal(point), Qt::ExactHit);
    return at < 0 ? at : text()->textOffset(at);
  }
  void scrollToSubstring(int, int) override {}  // always shown whole
  QString attributes(int offset, int* start, int* end) const override {
    *start = *end = offset;
    return {};
  }

 private:
  MarkdownText* text() const { return static_cast<MarkdownText*>(object()); }
};

void MarkdownText::installAccessibleText() {
  static const bool installed = [] {
    QAccessible::installFactory([](const QString& name, QObject* object) -> QAccessibleInterface* {
      if (name == QLatin1String(MarkdownText::staticMetaObject.className()) && object && object->isWidgetType())
        return new MarkdownTextAccessible(static_cast<MarkdownText*>(object));
      return nullptr;
    });
    return true;
  }();
  (void)installed;
}

MarkdownText::MarkdownText(const QFont& font, const ThemeColor& color, qreal opacity, bool selectable,
                           QWidget* parent)
    : QWidget(parent),
      document_(new ClosedDocument(this)),
      font_(font),
      color_(&color),
      opacity_(opacity),
      selectable_(selectable) {
  installAccessibleText();
  EmojiObjects::install(document_);
  document_->setDocumentMargin(0);
  document_->setUndoRedoEnabled(false);
  document_->setDefaultFont(font_);
  // No page until a width is asked for or shown: the document lays out
  // nothing while its text is set, instead of laying out every paragraph
  // as one unwrapped line first (as much work as its whole text) and then
  // again at the width it is measured at.
  document_->setPageSize(QSizeF(0, 0));
  setFont(font_);
  setFocusPolicy(Qt::NoFocus);
  setMouseTracking(true);
  setCursor(selectable ? Qt::IBeamCursor : Qt::ArrowCursor);
  setContextMenuPolicy(selectable ? Qt::DefaultContextMenu : Qt::NoContextMenu);
  setAutoFillBackground(false);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // Only what the document laid out anew is painted again; a layout only
  // to measure, or back at the shown width, changes nothing shown.
  connect(document_->documentLayout(), &QAbstractTextDocumentLayout::update, this, [this](const QRectF& rect) {
    if (!document_->isEmpty()) ++layouts_;
    if (measuring_) return;
    if (rect.isValid()) {
      update(rect.toAlignedRect());
    } else {
      update();
    }
  });
}

QVariant MarkdownText::loadResource(int, const QUrl&) {
  // Model text never makes this view fetch anything: no pictures, no files.
  return {};
}

QString MarkdownText::toPlainText() const {
  QTextCursor all(document_);
  all.select(QTextCursor::Document);
  return EmojiObjects::text(all);
}

const std::vector<EmojiObjects::Place>& MarkdownText::emojiPlaces() const {
  if (!places_) places_ = EmojiObjects::places(document_);
  return *places_;
}

int MarkdownText::textOffset(int position) const {
  int offset = position;
  for (const EmojiObjects::Place& place : emojiPlaces()) {
    if (place.position >= position) break;
    offset += place.extra;
  }
  return offset;
}

int MarkdownText::documentPosition(int offset) const {
  int extra = 0;
  for (const EmojiObjects::Place& place : emojiPlaces()) {
    const int start = place.position + extra;
    if (offset <= start) break;
    // Inside an emoji: the emoji's own position.
    if (offset <= start + place.extra) return place.position;
    extra += place.extra;
  }
  return offset - extra;
}

bool MarkdownText::setMarkdown(std::string_view markdown) {
  if (markdown == source_ && !document_->isEmpty()) return false;
  if (markdown.size() > source_.size() && markdown.starts_with(source_)) {
    // Only the piece is copied, not the whole text again.
    const std::size_t grownFrom = source_.size();
    source_.append(markdown.substr(grownFrom));
    return render(grownFrom);
  }
  source_.assign(markdown);
  return render();
}

namespace {

bool isPlainAscii(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Verbatim text from `from` on as the document shows it: every line end
// ("\r\n", "\n" or a lone "\r") is one line break, as the document makes of
// each. A "\r" at the very end is held back, since its "\n" may come with
// the next piece; that piece then starts with the break.
QString verbatimLines(std::string_view source, std::size_t from) {
  std::string_view piece = source.substr(from);
  QString text;
  if (from > 0 && source[from - 1] == '\r' && !piece.empty()) {
    text += QLatin1Char('\n');
    if (piece.front() == '\n') piece.remove_prefix(1);
  }
  if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
  QString rest = QString::fromUtf8(piece.data(), qsizetype(piece.size()));
  rest.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  rest.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text + rest;
}

}  // namespace

// A piece of letters, digits and spaces after a letter or digit (and the
// spaces after it on the same line) cannot change how the text before it
// reads: no delimiter gains a neighbour, no span opens or closes, no line
// start changes. Spaces at the very end are held back, as the parse drops
// them. Returns what the shown text gains, or nothing when the piece needs
// the whole parse.
std::optional<QString> MarkdownText::plainTail(std::size_t grownFrom) const {
  if (grownFrom == std::string::npos || runs_.empty()) return std::nullopt;
  const std::string_view source(source_);
  if (verbatim_) {
    // No parse at all: only a piece that cannot end inside a character.
    for (const char c : source.substr(grownFrom > 0 ? grownFrom - 1 : 0))
      if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    return verbatimLines(source, grownFrom);
  }
  for (const char c : source.substr(grownFrom))
    if (c != ' ' && !isPlainAscii(c)) return std::nullopt;
  const std::size_t last = source.find_last_not_of(' ', grownFrom - 1);
  if (last == std::string_view::npos || !isPlainAscii(source[last])) return std::nullopt;
  const std::size_t end = source.find_last_not_of(' ');
  return QString::fromLatin1(source.data() + last + 1, qsizetype(end - last));
}

void MarkdownText::setVerbatim() {
  verbatim_ = true;
  // No text width: lines are as long as they are, and a new piece lays out
  // only the lines it touched.
  document_->setTextWidth(-1);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  heights_.fill({-1, 0});
}

namespace {

QSize ceiled(const QSizeF& size) { return {int(std::ceil(size.width())), int(std::ceil(size.height()))}; }

}  // namespace

QTextDocument* MarkdownText::document() const {
  layOutShown();
  return document_;
}

int MarkdownText::shownWidth() const { return testAttribute(Qt::WA_Resized) && width() > 0 ? width() : -1; }

void MarkdownText::layOutShown() const {
  const int shown = shownWidth();
  if (verbatim_ || shown <= 0 || document_->textWidth() == shown) return;
  measuring_ = true;
  document_->setTextWidth(shown);
  measuring_ = false;
}

bool MarkdownText::render(std::size_t grownFrom) {
  QTextDocument* doc = document_;
  // A piece is laid out at the width it shows at, not at one last measured.
  layOutShown();
  const int laid = doc->textWidth() > 0 ? int(doc->textWidth()) : -1;
  const int before = laid > 0 && !doc->isEmpty() ? heightForWidth(laid) : -1;
  const QSize verbatimBefore = verbatim_ && !doc->isEmpty() ? ceiled(doc->size()) : QSize(-1, -1);
  const QColor ink = color_->in(this, opacity_);
  // The runs carry their ink: the palette may already have followed the
  // app's (a switch to dark) while the runs still show the old one.
  const bool recolored = ink != ink_;
  ink_ = ink;
  QPalette palette = this->palette();
  if (palette.color(QPalette::Text) != ink) {
    palette.setColor(QPalette::Text, ink);
    setPalette(palette);
  }
  const std::optional<QString> tail = recolored || doc->isEmpty() ? std::nullopt : plainTail(grownFrom);
  places_.reset();
  if (tail) {
    // The last run only grows: no parse, no formats, one insertion at the end
    // in the format of the text before it.
    if (!tail->isEmpty()) {
      QTextCursor cursor(doc);
      cursor.movePosition(QTextCursor::End);
      const int at = cursor.position();
      cursor.insertText(*tail);
      for (QTextBlock block = doc->findBlock(at); block.isValid(); block = block.next())
        if (block.layout() && !block.layout()->cacheEnabled()) block.layout()->setCacheEnabled(true);
      if (QAccessible::isActive()) {
        QAccessibleTextInsertEvent inserted(this, textOffset(cursor.position() - int(tail->size())), *tail);
        QAccessible::updateAccessibility(&inserted);
      }
      runs_.back().text += *tail;
    }
    return settled(before, laid, verbatimBefore);
  }
  // The runs from `base` on: the lines fixed before stay as they are.
  if (recolored || doc->isEmpty() || grownFrom == std::string::npos || verbatim_) fixed_ = {};
  std::size_t base = fixed_.runs > 0 ? fixed_.runs - 1 : 0;
  int keep = fixed_.chars;
  std::vector<InlineRun> runs;
  if (verbatim_) {
    if (!source_.empty()) {
      InlineRun all;
      all.text = verbatimLines(source_, 0);
      runs.push_back(std::move(all));
    }
  } else if (!parseFrom(runs)) {
    // Not parsed: the plain text.
    fixed_ = {};
    base = 0;
    keep = 0;
    runs.assign(1, InlineRun{});
    runs.front().text = QString::fromUtf8(source_.data(), qsizetype(source_.size()));
  }
  // What the document already shows of the new runs stays: a streamed piece
  // usually only adds to the last run, and the document then takes only
  // the added characters.
  const bool shown = !recolored && !doc->isEmpty();
  std::size_t same = 0;
  if (shown) {
    while (same < runs.size() && base + same < runs_.size() && runs[same] == runs_[base + same])
      keep += EmojiObjects::documentLength(runs[same++].text);
  }
  qsizetype partial = 0;  // characters of the first differing run already shown
  int partialLength = 0;  // what they take in the document
  if (shown && same < runs.size() && base + same < runs_.size()) {
    InlineRun was = runs_[base + same];
    const InlineRun& next = runs[same];
    if (next.text.startsWith(was.text)) {
      const qsizetype size = was.text.size();
      was.text = next.text;
      if (was == next) {
        partial = size;
        partialLength = EmojiObjects::documentLength(QStringView(next.text).left(partial));
        // An emoji that ended what was shown is put in again with what
        // follows it, which may belong to it (a skin tone, a joined emoji).
        QTextCursor last(doc);
        last.setPosition(std::min(keep + partialLength, int(doc->characterCount()) - 1));
        const QString emoji = partialLength > 0 ? EmojiObjects::emojiOf(last.charFormat()) : QString();
        if (!emoji.isEmpty() && QStringView(next.text).left(partial).endsWith(emoji)) {
          partial -= emoji.size();
          partialLength -= 1;
        }
      }
    }
  }
  const int at = keep + partialLength;
  // One edit: the document and its view take one change, not one per run.
  QTextCursor cursor(doc);
  cursor.beginEditBlock();
  cursor.setPosition(at);
  cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
  QTextCharFormat plain;
  plain.setFont(font_);
  plain.setForeground(ink);
  if (at == 0) cursor.setCharFormat(plain);
  for (std::size_t r = same; r < runs.size(); ++r) {
    const InlineRun& run = runs[r];
    QTextCharFormat format = plain;
    if (run.strong) format.setFontWeight(font_.weight() >= QFont::DemiBold ? QFont::Black : QFont::Bold);
    if (run.emphasis) format.setFontItalic(true);
    if (run.strike) format.setFontStrikeOut(true);
    if (run.code) {
      // The family only: looked up once, not on every piece.
      static const QString monoFamily = Fonts::monospaced(12, QFont::Normal).family();
      format.setFontFamilies({monoFamily});
      format.setFontFixedPitch(true);
      format.setBackground(Theme::well.in(this));
    }
    if (!run.link.isEmpty()) {
      format.setAnchor(true);
      format.setAnchorHref(run.link);
      format.setFontUnderline(true);
      format.setForeground(Theme::signal.in(this));
      format.setToolTip(run.link);
    }
    // insertText never reads its text as markup.
    EmojiObjects::insert(cursor, r == same && partial > 0 ? QStringView(run.text).mid(partial) : QStringView(run.text),
                         format);
  }
  cursor.endEditBlock();
  // A selection keeps to the text there is.
  const int end = std::max(0, int(doc->characterCount()) - 1);
  if (anchor_ > end || position_ > end) setSelection(std::min(anchor_, end), std::min(position_, end));
  if (QAccessible::isActive()) {
    QTextCursor added(doc);
    added.setPosition(std::min(at, end));
    added.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    // As toPlainText() gives it: line feeds, plain spaces and emoji.
    QAccessibleTextInsertEvent inserted(this, textOffset(std::min(at, end)), EmojiObjects::text(added));
    QAccessible::updateAccessibility(&inserted);
  }
  // Keep the shaped glyphs after layout: a streamed paragraph is laid out
  // and painted on every piece, and the document would otherwise shape all
  // of its text again for each paint.
  for (QTextBlock block = doc->findBlock(at); block.isValid(); block = block.next())
    if (block.layout() && !block.layout()->cacheEnabled()) block.layout()->setCacheEnabled(true);
  runs_.erase(runs_.begin() + std::ptrdiff_t(std::min(base, runs_.size())), runs_.end());
  runs_.insert(runs_.end(), std::make_move_iterator(runs.begin()), std::make_move_iterator(runs.end()));
  return settled(before, laid, verbatimBefore);
}

namespace {

// Whether a line can end a stretch parsed by itself: a line that ends in
// white space or a backslash ends with a line break of its own, which it
// does not have as the last line.
bool endsPlainly(std::string_view line) {
  if (line.empty()) return false;
  const char last = line.back();
  return last != ' ' && last != '\t' && last != '\r' && last != '\\';
}

}  // namespace

bool MarkdownText::parseFrom(std::vector<InlineRun>& runs) {
  const std::string_view source(source_);
  // A line completed since the last try: the lines up to it, parsed by
  // themselves, are fixed when no mark in them is left open. (A text set
  // whole is parsed in these two parts too, so that its next piece is as
  // cheap as any.)
  const std::size_t lineEnd = source.rfind('\n');
  if (lineEnd != std::string_view::npos && lineEnd >= fixed_.end && lineEnd + 1 > fixed_.tried) {
    fixed_.tried = lineEnd + 1;
    // (No line feed before it gives 0.)
    const std::size_t lineStart = lineEnd == 0 ? 0 : source.rfind('\n', lineEnd - 1) + 1;
    if (endsPlainly(source.substr(lineStart, lineEnd - lineStart))) {
      InlineStretch lines = parseInline(source.substr(fixed_.end, lineEnd - fixed_.end), fixed_.seam);
      if (lines.failed) return false;
      if (!lines.open) {
        if (!lines.runs.empty()) {
          const std::size_t first = fixed_.runs > 0 ? fixed_.runs - 1 : 0;
          for (std::size_t i = 0; i + 1 < lines.runs.size(); ++i)
            fixed_.chars += EmojiObjects::documentLength(lines.runs[i].text);
          fixed_.runs = first + lines.runs.size();
          runs.assign(std::make_move_iterator(lines.runs.begin()), std::make_move_iterator(lines.runs.end() - 1));
        }
        fixed_.seam = std::move(lines.seam);
        fixed_.end = lineEnd + 1;
      }
    }
  }
  InlineStretch rest = parseInline(source.substr(fixed_.end), fixed_.seam);
  if (rest.failed) return false;
  runs.insert(runs.end(), std::make_move_iterator(rest.runs.begin()), std::make_move_iterator(rest.runs.end()));
  return true;
}

bool MarkdownText::settled(int before, int laid, QSize verbatimBefore) {
  heights_.fill({-1, 0});
  // Text that grew within its last line leaves the layouts around it alone.
  if (verbatim_) {
    // Its holder sizes it by hand, from the answer.
    return ceiled(document_->size()) != verbatimBefore;
  } else if (before >= 0 && heightForWidth(laid) == before) {
    return false;
  }
  updateGeometry();
  return true;
}

int MarkdownText::heightForWidth(int width) const {
  if (verbatim_) return ceiled(document_->size()).height();
  for (const auto& [w, h] : heights_)
    if (w == width) return h;
  // Measured on the shown document, which stays laid out at that width
  // until it is painted or hit: a layout asks for one width after another
  // and then gives one of them, and a long paragraph's every layout costs
  // as much as its text.
  QTextDocument* doc = document_;
  if (doc->textWidth() != width) {
    measuring_ = true;
    doc->setTextWidth(width);
    measuring_ = false;
  }
  const int height = int(std::ceil(doc->size().height()));
  heights_[nextHeight_] = {width, height};
  nextHeight_ = (nextHeight_ + 1) % heights_.size();
  return height;
}

QSize MarkdownText::sizeHint() const {
  if (verbatim_) return ceiled(document_->size());
  // The height for the width last laid out; layouts ask heightForWidth()
  // for the height they give.
  const qreal laid = shownWidth() > 0 ? shownWidth() : document_->textWidth();
  if (laid <= 0) {
    // Never given a width (a widget shown before it is placed asks): its
    // unwrapped lines, measured and let go again, so that its text is next
    // laid out at the width it is given and not at this one.
    measuring_ = true;
    document_->setTextWidth(-1);
    const QSize unwrapped = ceiled(document_->size());
    document_->setPageSize(QSizeF(0, 0));
    measuring_ = false;
    return {std::max(1, unwrapped.width()), unwrapped.height()};
  }
  const int ideal = std::max(1, int(std::ceil(document_->idealWidth())));
  return {ideal, heightForWidth(int(laid))};
}

QSize MarkdownText::minimumSizeHint() const { return {0, 0}; }

void MarkdownText::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange && ink_.isValid() && color_->in(this, opacity_) != ink_) render();
}

void MarkdownText::paintEvent(QPaintEvent* event) {
  layOutShown();
  QPainter p(this);
  QAbstractTextDocumentLayout::PaintContext context;
  context.palette = palette();
  context.clip = QRectF(event->rect());
  p.setClipRect(event->rect());
  if (anchor_ != position_) {
    // The selection as a text edit without focus shows it.
    QAbstractTextDocumentLayout::Selection selection;
    selection.cursor = QTextCursor(document_);
    selection.cursor.setPosition(anchor_);
    selection.cursor.setPosition(position_, QTextCursor::KeepAnchor);
    selection.format.setBackground(palette().brush(QPalette::Inactive, QPalette::Highlight));
    selection.format.setForeground(palette().brush(QPalette::Inactive, QPalette::HighlightedText));
    QStyleOption option;
    option.initFrom(this);
    if (style()->styleHint(QStyle::SH_RichText_FullWidthSelection, &option, this))
      selection.format.setProperty(QTextFormat::FullWidthSelection, true);
    context.selections.append(selection);
  }
  document_->documentLayout()->draw(&p, context);
}

int MarkdownText::positionAt(const QPointF& point) const {
  layOutShown();
  const int at = document_->documentLayout()->hitTest(point, Qt::FuzzyHit);
  return at < 0 ? 0 : at;
}

QString MarkdownText::anchorAt(const QPoint& point) const {
  layOutShown();
  return document_->documentLayout()->anchorAt(point);
}

void MarkdownText::setSelection(int anchor, int position) {
  if (anchor == anchor_ && position == position_) return;
  anchor_ = anchor;
  position_ = position;
  update();
  if (QAccessible::isActive()) {
    QAccessibleTextSelectionEvent changed(this, std::min(anchor, position), std::max(anchor, position));
    QAccessible::updateAccessibility(&changed);
  }
}

QString MarkdownText::selectedText() const {
  if (anchor_ == position_) return {};
  QTextCursor cursor(document_);
  cursor.setPosition(anchor_);
  cursor.setPosition(position_, QTextCursor::KeepAnchor);
  return EmojiObjects::text(cursor);
}

void MarkdownText::selectAll() {
  QTextCursor end(document_);
  end.movePosition(QTextCursor::End);
  setSelection(0, end.position());
  setClipboardSelection();
}

namespace {

QMimeData* selectionData(QTextDocument* document, int anchor, int position) {
  QTextCursor cursor(document);
  cursor.setPosition(anchor);
  cursor.setPosition(position, QTextCursor::KeepAnchor);
  auto* data = new QMimeData;
  data->setText(EmojiObjects::text(cursor));
  data->setHtml(EmojiObjects::html(cursor));
  return data;
}

}  // namespace

void MarkdownText::copy() const {
  if (anchor_ == position_) return;
  QGuiApplication::clipboard()->setMimeData(selectionData(document_, anchor_, position_));
}

void MarkdownText::setClipboardSelection() const {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (anchor_ == position_ || !clipboard->supportsSelection()) return;
  clipboard->setMimeData(selectionData(document_, anchor_, position_), QClipboard::Selection);
}

void MarkdownText::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  pressed_ = true;
  byWord_ = false;
  dragged_ = false;
  pressedAt_ = event->position().toPoint();
  pressedLink_ = anchorAt(pressedAt_);
  if (selectable_) {
    const int at = positionAt(event->position());
    if (event->modifiers() & Qt::ShiftModifier) {
      setSelection(anchor_, at);
    } else {
      setSelection(at, at);
    }
  }
  event->accept();
}

void MarkdownText::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  if (!pressed_) {
    // The pointer tells a link from text.
    const bool link = !anchorAt(at).isEmpty();
    const Qt::CursorShape shape = link ? Qt::PointingHandCursor : selectable_ ? Qt::IBeamCursor : Qt::ArrowCursor;
    if (cursor().shape() != shape) setCursor(shape);
    QWidget::mouseMoveEvent(event);
    return;
  }
  if (!dragged_ && (at - pressedAt_).manhattanLength() < QApplication::startDragDistance()) return;
  dragged_ = true;
  if (!selectable_) return;
  int position = positionAt(event->position());
  if (byWord_) {
    // After a double click the selection grows by whole words.
    QTextCursor word(document_);
    word.setPosition(position);
    word.select(QTextCursor::WordUnderCursor);
    if (position < wordStart_) {
      setSelection(wordEnd_, std::min(position, word.hasSelection() ? word.selectionStart() : position));
    } else {
      setSelection(wordStart_, std::max(position, word.hasSelection() ? word.selectionEnd() : position));
    }
    return;
  }
  setSelection(anchor_, position);
}

void MarkdownText::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  pressed_ = false;
  setClipboardSelection();
  // A click, not a drag, that starts and ends on the same link opens it,
  // through SafeLinks only.
  if (!dragged_ && !pressedLink_.isEmpty() && anchorAt(event->position().toPoint()) == pressedLink_)
    SafeLinks::open(QUrl(pressedLink_));
  pressedLink_.clear();
  event->accept();
}

void MarkdownText::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !selectable_) {
    QWidget::mouseDoubleClickEvent(event);
    return;
  }
  QTextCursor word(document_);
  word.setPosition(positionAt(event->position()));
  word.select(QTextCursor::WordUnderCursor);
  pressed_ = true;
  dragged_ = false;
  byWord_ = true;
  pressedAt_ = event->position().toPoint();
  pressedLink_.clear();
  wordStart_ = word.selectionStart();
  wordEnd_ = word.selectionEnd();
  setSelection(wordStart_, wordEnd_);
  event->accept();
}

void MarkdownText::contextMenuEvent(QContextMenuEvent* event) {
  if (!selectable_) {
    event->ignore();
    return;
  }
  // The menu a read-only text view offers.
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const QString link = anchorAt(event->pos());
  if (!link.isEmpty()) {
    menu->addAction(tr("Copy &Link Location"), this, [link] {
      QGuiApplication::clipboard()->setMimeData([&] {
        auto* data = new QMimeData;
        data->setText(link);
        return data;
      }());
    });
  }
  QAction* copyAction = menu->addAction(tr("&Copy"), this, [this] { copy(); });
  copyAction->setEnabled(anchor_ != position_);
  copyAction->setShortcut(QKeySequence::Copy);
  menu->addSeparator();
  QAction* all = menu->addAction(tr("Select All"), this, [this] { selectAll(); });
  all->setShortcut(QKeySequence::SelectAll);
  all->setEnabled(!document_->isEmpty());
  menu->popup(event->globalPos());
}

bool MarkdownText::event(QEvent* event) {
  if (event->type() == QEvent::Resize && !verbatim_) {
    // A new width is laid out when next painted, and painted whole: its
    // lines move, and a text that hangs from the top would otherwise
    // repaint only what the resize uncovered.
    const auto* resize = static_cast<QResizeEvent*>(event);
    if (resize->oldSize().width() != resize->size().width()) update();
  }
  if (event->type() == QEvent::ToolTip) {
    // A link's target as its tool tip.
    auto* help = static_cast<QHelpEvent*>(event);
    layOutShown();
    const int at = document_->documentLayout()->hitTest(help->pos(), Qt::ExactHit);
    QString tip;
    if (at >= 0) {
      QTextCursor cursor(document_);
      cursor.setPosition(at);
      cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
      tip = cursor.charFormat().toolTip();
    }
    if (tip.isEmpty()) {
      QToolTip::hideText();
      event->ignore();
    } else {
      QToolTip::showText(help->globalPos(), tip, this);
    }
    return true;
  }
  return QWidget::event(event);
}

}  // namespace velmo
