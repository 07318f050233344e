#include "app/orb/views/markdown_view.h"

#include <md4c.h>

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/foundation/sound_player.h"
#include "app/look/fonts.h"
#include "app/look/painting.h"
#include "app/look/small_views.h"
#include "app/orb/views/emoji_objects.h"
#include "app/orb/views/safe_links.h"

namespace velmo {

// --- Inline parse -----------------------------------------------------------------------

namespace {

// The text handed to md4c: one block's inline text with a backslash put
// before every line-start marker that md4c would read as block syntax of its
// own (a heading sign, a list or quote marker, a rule, a fence, a setext
// underline, a link definition). Without it "## 1. Install" would lose its
// "1." and a quoted "> # of users" its "#": the block structure was already
// decided by the block parser.
struct EscapedText {
  std::string text;
  std::vector<std::size_t> inserted;  // offsets of the backslashes put in, ascending
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Where a backslash goes in one line (an offset into it), or npos.
std::size_t markerAt(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && isBlank(line[i])) ++i;
  if (i == line.size()) return std::string_view::npos;
  const std::string_view rest = line.substr(i);
  const auto lineOf = [&](char mark) {  // three or more of one sign, blanks between, nothing else
    int count = 0;
    for (const char c : rest) {
      if (c == mark) ++count;
      else if (!isBlank(c) && c != '\r') return false;
    }
    return count >= 3;
  };
  const auto blankOrEnd = [&](std::size_t at) { return at >= rest.size() || isBlank(rest[at]) || rest[at] == '\r'; };
  switch (rest[0]) {
    case '#':
    case '>':
    case '=':
    case '-':
    case '+':
      // No inline meaning: escaping them changes nothing but the block reading.
      return i;
    case '*':
      return blankOrEnd(1) || lineOf('*') ? i : std::string_view::npos;
    case '_':
      return lineOf('_') ? i : std::string_view::npos;
    case '`': {
      // A fence: three or more backticks and no backtick after them.
      std::size_t run = 0;
      while (run < rest.size() && rest[run] == '`') ++run;
      return run >= 3 && rest.find('`', run) == std::string_view::npos ? i : std::string_view::npos;
    }
    case '~':
      return rest.starts_with("~~~") ? i : std::string_view::npos;
    case '[': {
      // A link definition "[label]: address" would vanish.
      const std::size_t close = rest.find_first_of("[]", 1);
      return close != std::string_view::npos && rest[close] == ']' && close + 1 < rest.size() && rest[close + 1] == ':'
                 ? i
                 : std::string_view::npos;
    }
    default: break;
  }
  // An ordered-list marker: digits, then "." or ")", then a blank or the end.
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits > 0 && digits < rest.size() && (rest[digits] == '.' || rest[digits] == ')') && blankOrEnd(digits + 1))
    return i + digits;
  return std::string_view::npos;
}

EscapedText escapeBlockMarkers(std::string_view markdown) {
  EscapedText out;
  out.text.reserve(markdown.size() + 8);
  std::size_t start = 0;
  while (start <= markdown.size()) {
    std::size_t end = markdown.find('\n', start);
    if (end == std::string_view::npos) end = markdown.size();
    const std::string_view line = markdown.substr(start, end - start);
    const std::size_t at = markerAt(line);
    if (at == std::string_view::npos) {
      out.text.append(line);
    } else {
      out.text.append(line.substr(0, at));
      out.inserted.push_back(out.text.size());
      out.text.push_back('\\');
      out.text.append(line.substr(at));
    }
    if (end == markdown.size()) break;
    out.text.push_back('\n');
    start = end + 1;
  }
  return out;
}

struct InlineState {
  const EscapedText* source = nullptr;
  std::vector<InlineRun> runs;
  int strong = 0, emphasis = 0, code = 0, strike = 0;
  std::vector<QString> links;
  std::size_t consumed = 0;  // the source up to here has been accounted for
  // Lines of the same text parsed before this stretch: the source after
  // what they showed goes before the first gap here, and the gap keeps no
  // leading indentation once something was shown.
  std::string lead;
  bool started = false;
  // A mark that later lines could still pair with was left as text: an
  // emphasis or strike-through run that can open, a backtick, a "[".
  bool open = false;
  std::size_t shownEnd = 0;  // where the last piece shown ends

  InlineRun current() const {
    InlineRun run;
    run.strong = strong > 0;
    run.emphasis = emphasis > 0;
    run.code = code > 0;
    run.strike = strike > 0;
    run.link = links.empty() ? QString() : links.back();
    return run;
  }
  void append(const QString& text) { append(text, current()); }
  void append(const QString& text, InlineRun run) {
    if (text.isEmpty()) return;
    if (!runs.empty()) {
      InlineRun& last = runs.back();
      if (last.strong == run.strong && last.emphasis == run.emphasis && last.code == run.code &&
          last.strike == run.strike && last.link == run.link) {
        last.text += text;
        return;
      }
    }
    run.text = text;
    runs.push_back(std::move(run));
  }

  // The source text between what was shown and what comes next. md4c drops
  // line breaks, indentation and trailing blanks there along with the markup
  // (and turns the line break of a code span into a space); what shows is
  // kept: a gap of nothing but white space as it is, else each line feed in
  // it with the indentation that follows.
  void gapTo(std::size_t to) {
    const std::string& text = source->text;
    if (to <= consumed && lead.empty()) return;
    std::string_view gap(text.data() + consumed, to - consumed);
    std::string joined;
    if (!lead.empty()) {
      joined = std::move(lead) + std::string(gap);
      lead.clear();
      gap = joined;
    }
    const bool white = gap.find_first_not_of(" \t\r\n") == std::string_view::npos;
    QString kept;
    const auto indentation = [&](std::size_t from) {
      while (from < gap.size() && isBlank(gap[from])) kept += QLatin1Char(gap[from++]);
    };
    if (white) {
      for (const char c : gap)
        if (c != '\r') kept += QLatin1Char(c);
    } else {
      if (!started) indentation(0);
      for (std::size_t at = gap.find('\n'); at != std::string_view::npos; at = gap.find('\n', at + 1)) {
        kept += QLatin1Char('\n');
        indentation(at + 1);
      }
    }
    consumed = to;
    started = true;
    // Styled as what is on both sides of it: a line break between a plain
    // line and a bold one is plain, one inside a code span is code.
    InlineRun run = current();
    if (!runs.empty()) {
      const InlineRun& last = runs.back();
      run.strong = run.strong && last.strong;
      run.emphasis = run.emphasis && last.emphasis;
      run.code = run.code && last.code;
      run.strike = run.strike && last.strike;
      if (run.link != last.link) run.link.clear();
    }
    append(kept, std::move(run));
  }

  // A piece of the source as md4c hands it over, less the backslashes put in.
  void piece(const char* at, std::size_t size, bool decodeEntity);
  // Whether a piece shown as text holds a mark later lines could pair with.
  void noteOpenMarks(std::size_t from, std::size_t size);

  bool inSource(const char* at) const {
    return at >= source->text.data() && at < source->text.data() + source->text.size();
  }
};

QString attributeText(const MD_ATTRIBUTE& attribute) {
  return QString::fromUtf8(attribute.text, qsizetype(attribute.size));
}

// The few named entities answers use, and numeric ones; anything else stays
// as written.
QString decodeEntity(const QString& entity) {
  static const std::pair<const char*, const char*> named[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&nbsp;", "\u00A0"},
      {"&copy;", "©"}, {"&mdash;", "—"}, {"&ndash;", "–"}, {"&hellip;", "…"}};
  for (const auto& [name, value] : named)
    if (entity == QLatin1String(name)) return QString::fromUtf8(value);
  if (entity.startsWith(QLatin1String("&#")) && entity.endsWith(QLatin1Char(';'))) {
    bool ok = false;
    const bool hex = entity.size() > 3 && (entity[2] == QLatin1Char('x') || entity[2] == QLatin1Char('X'));
    const uint code = entity.mid(hex ? 3 : 2, entity.size() - (hex ? 4 : 3)).toUInt(&ok, hex ? 16 : 10);
    if (ok && code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
      const char32_t c = char32_t(code);
      return QString::fromUcs4(&c, 1);
    }
  }
  return entity;
}

void InlineState::piece(const char* at, std::size_t size, bool entity) {
  const std::size_t from = std::size_t(at - source->text.data());
  gapTo(from);
  std::string bytes;
  const auto& inserted = source->inserted;
  auto next = std::lower_bound(inserted.begin(), inserted.end(), from);
  if (next == inserted.end() || *next >= from + size) {
    bytes.assign(at, size);
  } else {
    for (std::size_t i = from; i < from + size; ++i) {
      if (next != inserted.end() && *next == i) {
        ++next;
        continue;
      }
      bytes.push_back(source->text[i]);
    }
  }
  consumed = from + size;
  started = true;
  if (!entity && code == 0 && !open) noteOpenMarks(from, size);
  shownEnd = from + size;
  const QString text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
  append(entity ? decodeEntity(text) : text);
}

bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isAsciiPunctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

// Whether the run of `mark` around byte `at` can open emphasis (or
// strike-through): the flanking rules, on the characters on either side of
// the run (a line's ends count as white space). A character outside ASCII
// beside it is taken as able to open.
bool mayOpen(std::string_view text, std::size_t at, char mark) {
  std::size_t start = at, end = at + 1;
  while (start > 0 && text[start - 1] == mark) --start;
  while (end < text.size() && text[end] == mark) ++end;
  const char before = start > 0 ? text[start - 1] : '\n';
  const char after = end < text.size() ? text[end] : '\n';
  if (static_cast<unsigned char>(before) >= 0x80 || static_cast<unsigned char>(after) >= 0x80) return true;
  if (mark == '~') return !(isAsciiSpace(before) && isAsciiSpace(after));
  const bool left = !isAsciiSpace(after) &&
                    (!isAsciiPunctuation(after) || isAsciiSpace(before) || isAsciiPunctuation(before));
  if (mark == '*') return left;
  const bool right = !isAsciiSpace(before) &&
                     (!isAsciiPunctuation(before) || isAsciiSpace(after) || isAsciiPunctuation(after));
  return left && (!right || isAsciiPunctuation(before));
}

void InlineState::noteOpenMarks(std::size_t from, std::size_t size) {
  const std::string_view text(source->text);
  for (std::size_t i = from; i < from + size; ++i) {
    const char c = text[i];
    if (c != '*' && c != '_' && c != '~' && c != '`' && c != '[') continue;
    // Escaped: a backslash before it that was not shown itself.
    if (i > 0 && text[i - 1] == '\\' && i - 1 < from && shownEnd != i) continue;
    if (c == '`' || c == '[' || mayOpen(text, i, c)) {
      open = true;
      return;
    }
  }
}

struct InlineStretch {
  std::vector<InlineRun> runs;
  InlineSeam seam;    // where the next line goes on from
  bool open = false;  // a mark is left that later lines could pair with
  bool failed = false;
};

// The inline parse of a stretch of a block's lines that goes on from the
// lines before it (`before`, empty for the first): its runs begin with the
// last run before it, which the stretch may extend.
InlineStretch parseInline(std::string_view markdown, const InlineSeam& before) {
  const EscapedText escaped = escapeBlockMarkers(markdown);
  InlineState state;
  state.source = &escaped;
  if (before.last) state.runs.push_back(*before.last);
  state.lead = before.rest;
  state.started = before.started;
  MD_PARSER parser{};
  parser.abi_version = 0;
  // Raw HTML is taken as text; indented lines are not code (the block parser
  // already found the code); strike-through with "~~".
  parser.flags = MD_FLAG_NOHTML | MD_FLAG_STRIKETHROUGH | MD_FLAG_NOINDENTEDCODEBLOCKS;
  parser.enter_block = [](MD_BLOCKTYPE, void*, void*) -> int { return 0; };
  parser.leave_block = [](MD_BLOCKTYPE, void*, void*) -> int { return 0; };
  parser.enter_span = [](MD_SPANTYPE type, void* detail, void* data) -> int {
    auto& s = *static_cast<InlineState*>(data);
    switch (type) {
      case MD_SPAN_STRONG: ++s.strong; break;
      case MD_SPAN_EM: ++s.emphasis; break;
      case MD_SPAN_CODE: ++s.code; break;
      case MD_SPAN_DEL: ++s.strike; break;
      case MD_SPAN_A: s.links.push_back(attributeText(static_cast<MD_SPAN_A_DETAIL*>(detail)->href)); break;
      default: break;  // a picture shows its alt text and is never loaded
    }
    return 0;
  };
  parser.leave_span = [](MD_SPANTYPE type, void*, void* data) -> int {
    auto& s = *static_cast<InlineState*>(data);
    switch (type) {
      case MD_SPAN_STRONG: --s.strong; break;
      case MD_SPAN_EM: --s.emphasis; break;
      case MD_SPAN_CODE: --s.code; break;
      case MD_SPAN_DEL: --s.strike; break;
      case MD_SPAN_A:
        if (!s.links.empty()) s.links.pop_back();
        break;
      default: break;
    }
    return 0;
  };
  parser.text = [](MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* data) -> int {
    auto& s = *static_cast<InlineState*>(data);
    // Line breaks (and a code span's line break, handed over as a space)
    // are taken from the source itself, by gapTo().
    if (!s.inSource(text)) {
      if (type == MD_TEXT_NULLCHAR) s.append(QString(QChar(0xFFFD)));
      return 0;
    }
    if (type == MD_TEXT_BR || type == MD_TEXT_SOFTBR) return 0;
    if (type == MD_TEXT_NULLCHAR) {
      s.gapTo(std::size_t(text - s.source->text.data()));
      s.consumed += size;
      s.append(QString(QChar(0xFFFD)));
      return 0;
    }
    s.piece(text, size, type == MD_TEXT_ENTITY);
    return 0;
  };
  InlineStretch out;
  if (md_parse(escaped.text.data(), MD_SIZE(escaped.text.size()), &parser, &state) != 0) {
    out.failed = true;
    return out;
  }
  out.open = state.open;
  out.seam.started = state.started;
  out.seam.rest = std::move(state.lead);
  out.seam.rest.append(escaped.text, std::min(state.consumed, escaped.text.size()));
  out.seam.rest += '\n';
  if (!state.runs.empty()) out.seam.last = state.runs.back();
  out.runs = std::move(state.runs);
  return out;
}

}  // namespace

std::vector<InlineRun> MarkdownView::inlineRuns(std::string_view markdown) {
  InlineStretch parsed = parseInline(markdown, {});
  if (parsed.failed) {
    InlineRun plain;
    plain.text = QString::fromUtf8(markdown.data(), qsizetype(markdown.size()));
    return {plain};
  }
  return std::move(parsed.runs);
}

QFont MarkdownView::headingFont(int level) {
  if (level == 1) return Fonts::system(15, QFont::DemiBold);
  if (level == 2) return Fonts::system(13, QFont::Bold);
  return Fonts::system(11, QFont::DemiBold);
}

// --- MarkdownText -------------------------------------------------------------------------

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
  setFont(font_);
  setFocusPolicy(Qt::NoFocus);
  setMouseTracking(true);
  setCursor(selectable ? Qt::IBeamCursor : Qt::ArrowCursor);
  setContextMenuPolicy(selectable ? Qt::DefaultContextMenu : Qt::NoContextMenu);
  setAutoFillBackground(false);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // Only what the document laid out anew is painted again.
  connect(document_->documentLayout(), &QAbstractTextDocumentLayout::update, this, [this](const QRectF& rect) {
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

bool MarkdownText::render(std::size_t grownFrom) {
  QTextDocument* doc = document_;
  const int laid = doc->textWidth() > 0 ? int(doc->textWidth()) : -1;
  const int before = laid > 0 && !doc->isEmpty() ? heightForWidth(laid) : -1;
  const QSize verbatimBefore = verbatim_ && !doc->isEmpty() ? ceiled(doc->size()) : QSize(-1, -1);
  const QColor ink = color_->in(this, opacity_);
  QPalette palette = this->palette();
  const bool recolored = palette.color(QPalette::Text) != ink;
  if (recolored) {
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
  // Measured on the shown document, which is then laid out again at the
  // width it is shown at: layouts also ask for widths it never gets.
  QTextDocument* doc = document_;
  const qreal shown = doc->textWidth();
  if (shown != width) doc->setTextWidth(width);
  const int height = int(std::ceil(doc->size().height()));
  if (shown > 0 && shown != width) doc->setTextWidth(shown);
  heights_[nextHeight_] = {width, height};
  nextHeight_ = (nextHeight_ + 1) % heights_.size();
  return height;
}

QSize MarkdownText::sizeHint() const {
  if (verbatim_) return ceiled(document_->size());
  // The height for the width last laid out; layouts ask heightForWidth()
  // for the height they give.
  const qreal laid = document_->textWidth();
  const int ideal = std::max(1, int(std::ceil(document_->idealWidth())));
  return {ideal, heightForWidth(laid > 0 ? int(laid) : ideal)};
}

QSize MarkdownText::minimumSizeHint() const { return {0, 0}; }

void MarkdownText::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The layout that gave this width already knows the height for it.
  if (!verbatim_ && document_->textWidth() != width()) document_->setTextWidth(width());
}

void MarkdownText::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange && color_->in(this, opacity_) != palette().color(QPalette::Text)) render();
}

void MarkdownText::paintEvent(QPaintEvent* event) {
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
  const int at = document_->documentLayout()->hitTest(point, Qt::FuzzyHit);
  return at < 0 ? 0 : at;
}

QString MarkdownText::anchorAt(const QPoint& point) const { return document_->documentLayout()->anchorAt(point); }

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
  if (event->type() == QEvent::ToolTip) {
    // A link's target as its tool tip.
    auto* help = static_cast<QHelpEvent*>(event);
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

// --- Blocks --------------------------------------------------------------------------------

namespace {

enum class Kind { heading, paragraph, bullets, numbered, quote, code, rule };

}  // namespace

// One block's widget. When its own layout settles anew (its text was set
// again, its font or colours changed), it tells the view, which measures
// that block again and moves only the blocks after it.
class MarkdownView::Block : public QWidget {
 public:
  // Made inside the page the view is filling.
  explicit Block(MarkdownView* view) : QWidget(view->filling_), view_(view) {}

 protected:
  void notifyView() { view_->blockChanged(this); }

  bool event(QEvent* event) override {
    if (event->type() == QEvent::LayoutRequest) notifyView();
    return QWidget::event(event);
  }

 private:
  MarkdownView* view_;
};

namespace {

using Block = MarkdownView::Block;

QFont bodyFont() { return Fonts::system(MarkdownView::kBodySize); }

// A heading, a paragraph or a quote (with its bar).
class TextBlock : public Block {
 public:
  TextBlock(Kind kind, int level, MarkdownView* view)
      : Block(view),
        kind_(kind),
        level_(level),
        // Placed by hand, not by a layout: a streamed piece then costs no
        // layout pass of its own.
        inset_(kind == Kind::quote ? 11 : 0, kind == Kind::heading ? 2 : 0) {
    const bool heading = kind == Kind::heading;
    text_ = new MarkdownText(heading ? MarkdownView::headingFont(level) : bodyFont(), Theme::ink,
                             kind == Kind::quote ? 0.55 : 1, !heading, this);
    text_->move(inset_);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  bool matches(Kind kind, int level) const { return kind_ == kind && (kind != Kind::heading || level_ == level); }
  bool set(const std::string& text) { return text_->setMarkdown(text); }
  MarkdownText* text() const { return text_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    return text_->heightForWidth(std::max(0, width - inset_.x())) + inset_.y();
  }
  QSize sizeHint() const override { return text_->sizeHint() + QSize(inset_.x(), inset_.y()); }
  QSize minimumSizeHint() const override { return {inset_.x(), inset_.y()}; }

 protected:
  void resizeEvent(QResizeEvent*) override {
    const QRect inner(inset_, QSize(std::max(0, width() - inset_.x()), std::max(0, height() - inset_.y())));
    if (text_->geometry() != inner) text_->setGeometry(inner);
  }
  void paintEvent(QPaintEvent*) override {
    if (kind_ != Kind::quote) return;
    QPainter p(this);
    p.fillRect(QRectF(0, 0, 3, height()), Theme::ink.in(this, 0.3));
  }

 private:
  Kind kind_;
  int level_;
  QPoint inset_;
  MarkdownText* text_;
};

// The small ink square of a bullet, centred on the first line of its item.
class BulletMark : public QWidget {
 public:
  explicit BulletMark(QWidget* parent) : QWidget(parent) {
    setFixedSize(6, int(std::ceil(QFontMetricsF(bodyFont()).height())));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal y = (height() - 5) / 2.0 - 0.5;
    p.fillRect(QRectF(0.5, y, 5, 5), Theme::ink.in(this));
  }
};

// The items stand one under the other, each its marker (a bullet or a
// number, at the top) and 8 points on its text. Placed by hand, not by
// layouts, and measured row by row: a streamed piece in the last item costs
// no layout pass and no walk over the items above it. The rows stand in
// pages of kPageRows, so that painting and the search for opaque children
// walk the pages and then the rows of the pages they meet, not every item
// of a long list.
class ListBlock : public Block {
 public:
  static constexpr int kMarkSpacing = 8;
  static constexpr std::size_t kPageRows = 32;

  ListBlock(bool numbered, MarkdownView* view) : Block(view), numbered_(numbered) {
    // The view lets the last list hang from the top (see holdTail()).
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  bool isNumbered() const { return numbered_; }
  MarkdownText* lastText() const { return rows_.empty() ? nullptr : rows_.back().text; }

  // Whether set() with these would change nothing; items before `from` are
  // those last set.
  bool shows(std::int64_t start, const std::vector<std::string>& items, std::size_t from) const {
    if (start != start_ || items.size() != rows_.size()) return false;
    for (std::size_t i = from; i < items.size(); ++i)
      if (rows_[i].text->markdown() != items[i]) return false;
    return true;
  }

  // Items before `from` are those last set: they are not looked at again.
  bool set(std::int64_t start, const std::vector<std::string>& items, std::size_t from = 0) {
    std::size_t first = rows_.size();  // the first row measured or placed anew
    while (rows_.size() > items.size()) {
      Row row = rows_.back();
      rows_.pop_back();
      delete row.mark;
      delete row.text;
      first = rows_.size();
    }
    while (pages_.size() > (rows_.size() + kPageRows - 1) / kPageRows) {
      delete pages_.back();
      pages_.pop_back();
    }
    if (start != start_) {
      // Every number changes.
      start_ = start;
      from = 0;
      for (std::size_t i = 0; i < rows_.size(); ++i) number(i);
      first = 0;
    }
    for (std::size_t i = std::min(from, rows_.size()); i < items.size(); ++i) {
      if (i == rows_.size()) {
        rows_.push_back(makeRow(i));
        number(i);
        first = std::min(first, i);
      }
      // A row that kept its height leaves the list's measures as they are.
      Row& row = rows_[i];
      if ((row.text->markdown() != items[i] || row.text->document()->isEmpty()) && row.text->setMarkdown(items[i]))
        first = std::min(first, i);
    }
    holdLastPage();
    if (first == rows_.size() && measured_.size() == rows_.size()) return false;
    other_ = {-1, 0};
    arrange(first);
    return true;
  }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    if (width == laidWidth_ && measured_.size() == rows_.size()) return total_;
    if (other_.first == width) return other_.second;
    int total = rows_.empty() ? 0 : -MarkdownView::kListSpacing;
    for (const Row& row : rows_) total += rowHeight(row, width) + MarkdownView::kListSpacing;
    other_ = {width, total};
    return total;
  }
  QSize sizeHint() const override {
    const int w = width() > 0 ? width() : 480;
    return {w, heightForWidth(w)};
  }
  QSize minimumSizeHint() const override { return {0, 0}; }

  // Hanging from the top, the list's last page repaints only the new strip
  // at its bottom as it grows, not the items above.
  void setHeld(bool held) {
    if (held == held_) return;
    held_ = held;
    setAttribute(Qt::WA_StaticContents, held);
    if (!pages_.empty()) pages_.back()->setAttribute(Qt::WA_StaticContents, held);
  }

  // The rows of a page measured anew by themselves (their font or colours
  // changed): the list measures them again and moves what follows.
  void pageChanged(QWidget* page) {
    if (laidWidth_ <= 0) return;
    const auto at = std::find(pages_.begin(), pages_.end(), page);
    if (at == pages_.end()) return;
    const std::size_t begin = std::size_t(at - pages_.begin()) * kPageRows;
    const std::size_t end = std::min(rows_.size(), begin + kPageRows);
    std::size_t first = end;
    for (std::size_t i = begin; i < end; ++i) {
      const QSize mark = rows_[i].markSize;
      measureMark(rows_[i]);
      if (rows_[i].markSize != mark || i >= measured_.size() || rowHeight(rows_[i], laidWidth_) != measured_[i]) {
        first = i;
        break;
      }
    }
    for (std::size_t i = first; i < end; ++i) measureMark(rows_[i]);
    if (first == end) return;
    other_ = {-1, 0};
    arrange(first);
    updateGeometry();
    notifyView();
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    // Only a new width measures the rows again; the height is theirs.
    if (width() != laidWidth_) arrange(0);
  }

 private:
  struct Row {
    QWidget* mark = nullptr;
    QLabel* number = nullptr;
    MarkdownText* text = nullptr;
    QSize markSize;  // as a layout gives it: its hint within its bounds
  };

  // A page of rows: tells the list when its rows measured anew.
  class Page : public QWidget {
   public:
    explicit Page(ListBlock* list) : QWidget(list), list_(list) {}

   protected:
    bool event(QEvent* event) override {
      if (event->type() == QEvent::LayoutRequest) list_->pageChanged(this);
      return QWidget::event(event);
    }

   private:
    ListBlock* list_;
  };

  // The marker's size as a layout gives it: its hint within its bounds (a
  // bullet has a fixed size and no hint). Kept with the row: a number's
  // hint is measured anew on every call.
  static void measureMark(Row& row) {
    row.markSize = row.mark->sizeHint().expandedTo(row.mark->minimumSize()).boundedTo(row.mark->maximumSize());
  }
  static int rowHeight(const Row& row, int width) {
    const QSize mark = row.markSize;
    return std::max(mark.height(), row.text->heightForWidth(std::max(0, width - mark.width() - kMarkSpacing)));
  }

  // Measures the rows from `first` on at the list's width and puts them
  // and their pages in their places; the rows before keep theirs.
  void arrange(std::size_t first) {
    if (width() <= 0) return;
    if (width() != laidWidth_) {
      laidWidth_ = width();
      first = 0;
    }
    first = std::min(first, measured_.size());
    measured_.resize(rows_.size());
    tops_.resize(rows_.size());
    int y = first == 0 ? 0 : tops_[first - 1] + measured_[first - 1] + MarkdownView::kListSpacing;
    for (std::size_t i = first; i < rows_.size(); ++i) {
      measured_[i] = rowHeight(rows_[i], laidWidth_);
      tops_[i] = y;
      y += measured_[i] + MarkdownView::kListSpacing;
    }
    total_ = rows_.empty() ? 0 : y - MarkdownView::kListSpacing;
    for (std::size_t p = first / kPageRows; p < pages_.size(); ++p) {
      const std::size_t top = p * kPageRows;
      const std::size_t last = std::min(rows_.size(), top + kPageRows) - 1;
      const QRect place(0, tops_[top], laidWidth_, tops_[last] + measured_[last] - tops_[top]);
      if (pages_[p]->geometry() != place) pages_[p]->setGeometry(place);
    }
    for (std::size_t i = first; i < rows_.size(); ++i) {
      const Row& row = rows_[i];
      const int pageTop = tops_[i / kPageRows * kPageRows];
      const QSize mark = row.markSize;
      const int textLeft = mark.width() + kMarkSpacing;
      const QRect markPlace(0, tops_[i] - pageTop, mark.width(), std::min(mark.height(), measured_[i]));
      if (row.mark->geometry() != markPlace) row.mark->setGeometry(markPlace);
      const QRect textPlace(textLeft, tops_[i] - pageTop, std::max(0, laidWidth_ - textLeft), measured_[i]);
      if (row.text->geometry() != textPlace) row.text->setGeometry(textPlace);
    }
  }

  Row makeRow(std::size_t index) {
    while (pages_.size() <= index / kPageRows) {
      auto* page = new Page(this);
      if (held_ && !pages_.empty()) pages_.back()->setAttribute(Qt::WA_StaticContents, false);
      pages_.push_back(page);
      if (held_) page->setAttribute(Qt::WA_StaticContents, true);
      page->show();
    }
    QWidget* page = pages_[index / kPageRows];
    Row row;
    if (numbered_) {
      auto* number = new ThemedNumber(page);
      row.number = number;
      row.mark = number;
    } else {
      row.mark = new BulletMark(page);
    }
    row.text = new MarkdownText(bodyFont(), Theme::ink, 1, true, page);
    row.mark->show();
    row.text->show();
    measureMark(row);
    return row;
  }

  void number(std::size_t i) {
    Row& row = rows_[i];
    if (!row.number) return;
    const QString marker = QString::number(start_ + std::int64_t(i)) + QLatin1Char('.');
    if (row.number->text() == marker) return;
    row.number->setText(marker);
    measureMark(row);
  }

  void holdLastPage() {
    if (held_ && !pages_.empty() && !pages_.back()->testAttribute(Qt::WA_StaticContents))
      pages_.back()->setAttribute(Qt::WA_StaticContents, true);
  }

  // A list number in monospaced digits, in the secondary ink.
  class ThemedNumber : public QLabel {
   public:
    explicit ThemedNumber(QWidget* parent) : QLabel(parent) {
      setTextFormat(Qt::PlainText);
      setFont(Fonts::monospaced(MarkdownView::kBodySize));
      recolor();
    }

   protected:
    void changeEvent(QEvent* event) override {
      QLabel::changeEvent(event);
      if (event->type() == QEvent::PaletteChange && palette().color(QPalette::WindowText) != Theme::secondary(this))
        recolor();
    }

   private:
    void recolor() {
      QPalette p = palette();
      p.setColor(QPalette::WindowText, Theme::secondary(this));
      setPalette(p);
    }
  };

  bool numbered_;
  std::int64_t start_ = 1;
  bool held_ = false;
  std::vector<Row> rows_;
  std::vector<QWidget*> pages_;  // row i stands in page i / kPageRows
  // Each row's height and top at laidWidth_.
  int laidWidth_ = -1;
  std::vector<int> measured_;
  std::vector<int> tops_;
  int total_ = 0;
  mutable std::pair<int, int> other_{-1, 0};  // the last height asked for at another width
};

QFont codeLabelFont() {
  QFont font = Fonts::monospaced(MarkdownView::kCodeLabelSize, QFont::Medium);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
  return font;
}

// "COPY", "COPIED": a small text key on the code block's screen.
class CopyKey : public QAbstractButton {
 public:
  explicit CopyKey(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setText(QStringLiteral("COPY"));
  }
  QSize sizeHint() const override {
    const QFontMetricsF fm(codeLabelFont());
    return {int(std::ceil(fm.horizontalAdvance(QStringLiteral("COPIED")))) + 12, int(std::ceil(fm.height())) + 6};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isDown()) {
      const QPointF c = QRectF(rect()).center();
      p.translate(c);
      p.scale(0.94, 0.94);
      p.translate(-c);
    }
    p.setFont(codeLabelFont());
    p.setPen(Theme::onScreen.in(this, 0.85));
    p.drawText(QRectF(rect()).adjusted(6, 3, -6, -3), Qt::AlignRight | Qt::AlignVCenter, text());
  }
};

class CodeBlock : public Block {
 public:
  explicit CodeBlock(MarkdownView* view) : Block(view) {
    setObjectName(QStringLiteral("codeBlock"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 6, 6, 0);
    language_ = new QLabel(this);
    language_->setTextFormat(Qt::PlainText);
    language_->setFont(codeLabelFont());
    header->addWidget(language_, 0, Qt::AlignVCenter);
    header->addStretch(1);
    copy_ = new CopyKey(this);
    header->addWidget(copy_, 0, Qt::AlignVCenter);
    column->addLayout(header);

    // The code is the answer's own text view, verbatim and unwrapped: a
    // streamed piece lays out only the lines it touched.
    box_ = new QWidget;
    code_ = new MarkdownText(Fonts::monospaced(MarkdownView::kCodeSize), Theme::onScreen, 1, true, box_);
    code_->setObjectName(QStringLiteral("code"));
    code_->setVerbatim();
    code_->move(kCodeInset.left(), kCodeInset.top());
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(false);
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setWidget(box_);
    // setWidget() turns the code's own background on; the screen shows through.
    box_->setAutoFillBackground(false);
    column->addWidget(scroll_);
    recolor();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    QPointer<CodeBlock> self(this);
    connect(copy_, &QAbstractButton::clicked, this, [this] {
      QClipboard* clipboard = QGuiApplication::clipboard();
      clipboard->clear();
      clipboard->setText(QString::fromStdString(code_->markdown()));
      SoundPlayer::shared().play(SoundDesign::Sound::copy);
      copy_->setText(QStringLiteral("COPIED"));
      QPointer<CodeBlock> self(this);
      QTimer::singleShot(1500, this, [self] {
        if (self) self->copy_->setText(QStringLiteral("COPY"));
      });
    });
  }

  bool shows(const std::optional<std::string>& language, const std::string& code) const {
    return code_->markdown() == code && language_->text() == QString::fromStdString(language.value_or("code")).toUpper();
  }
  bool set(const std::optional<std::string>& language, const std::string& code) {
    const QString label = QString::fromStdString(language.value_or("code")).toUpper();
    if (language_->text() != label) language_->setText(label);
    // Only a new size of the code's text moves anything around it.
    if (!code_->setMarkdown(code) && code_->size() == code_->sizeHint()) return false;
    const QSize size = code_->sizeHint();
    code_->resize(size);
    box_->resize(size.grownBy(kCodeInset));
    return fit(width());
  }
  // Lines wider than the block show a sideways scroll bar under them, and
  // the block grows by it (else they scroll by a sideways wheel only).
  void setScrollBar(bool shown) {
    scrollBar_ = shown;
    fit(width());
  }
  bool hasScrollBar() const { return scrollBar_; }
  QScrollArea* scroller() const { return scroll_; }
  bool hasHeightForWidth() const override { return scrollBar_; }
  int heightForWidth(int width) const override {
    return QWidget::sizeHint().height() - scroll_->height() + box_->height() + barHeight(width);
  }
  MarkdownText* code() const { return code_; }
  QAbstractButton* copyKey() const { return copy_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    Paint::fillRounded(p, QRectF(rect()), 8, Theme::screen.in(this));
  }
  void changeEvent(QEvent* event) override {
    Block::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !recoloring_) recolor();
  }
  void resizeEvent(QResizeEvent* event) override {
    Block::resizeEvent(event);
    if (event->size().width() != event->oldSize().width()) fit(event->size().width());
  }

 private:
  // The scroll bar's height at a width of the block, 0 without one.
  int barHeight(int width) const {
    return scrollBar_ && box_->width() > width ? scroll_->horizontalScrollBar()->sizeHint().height() : 0;
  }
  // Sizes the code's view for a width of the block; true when it changed.
  bool fit(int width) {
    const int bar = barHeight(width);
    scroll_->setHorizontalScrollBarPolicy(bar > 0 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    if (scroll_->height() == box_->height() + bar) return false;
    scroll_->setFixedHeight(box_->height() + bar);
    updateGeometry();
    return true;
  }

  void recolor() {
    recoloring_ = true;
    QPalette label = language_->palette();
    label.setColor(QPalette::WindowText, Theme::onScreen.in(this, 0.6));
    language_->setPalette(label);
    recoloring_ = false;
  }

  // Around the code inside the scrolled box.
  static constexpr QMargins kCodeInset{12, 4, 12, 12};

  QLabel* language_;
  CopyKey* copy_;
  QWidget* box_;
  MarkdownText* code_;
  QScrollArea* scroll_;
  bool scrollBar_ = false;
  bool recoloring_ = false;
};

class RuleBlock : public Block {
 public:
  explicit RuleBlock(MarkdownView* view) : Block(view) {
    setFixedHeight(DottedRule::kDot);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // The look's dotted rule, square dots, in ink at 30 %.
    QPainter p(this);
    QPainterPath dots;
    for (const int x : DottedRule::dotPositions(width())) dots.addRect(x, 0, DottedRule::kDot, DottedRule::kDot);
    p.fillPath(dots, Theme::ink.in(this, 0.3));
  }
};

}  // namespace

// --- MarkdownView ----------------------------------------------------------------------------

MarkdownView::MarkdownView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("markdownView"));
  // Its content hangs from the top: growing taller repaints only the new
  // strip at the bottom, not the whole answer.
  setAttribute(Qt::WA_StaticContents);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

namespace {

// What decides which widget a block needs: its kind, and a heading's font.
int shapeOf(const MarkdownBlock& block) {
  const auto* heading = std::get_if<MarkdownBlock::Heading>(&block.value);
  return int(block.value.index()) * 8 + (heading ? std::clamp(heading->level, 1, 3) : 0);
}

}  // namespace

void MarkdownView::setText(std::string_view text) {
  const std::string& shown = stream_.text();
  if (text == shown && !(text.empty() && widgets_.empty())) return;
  // Text that goes on from what was shown is read on from there: the
  // blocks before the first one it changed keep their widgets untouched.
  MarkdownParser::Stream::Change change;
  if (text.size() > shown.size() && text.starts_with(shown)) {
    change = stream_.append(text.substr(shown.size()));
  } else {
    stream_.clear();
    stream_.append(text);
  }
  const std::vector<MarkdownBlock>& blocks = stream_.blocks();
  const std::size_t count = blocks.size();
  // Blocks keep their widget by position; a block whose content changed is
  // refilled in place when it is still of the same kind, else made afresh.
  std::size_t first = std::min(count, widgets_.size());
  const auto changed = [&](std::size_t i) {
    first = std::min(first, i);
    if (laidWidth_ > 0) heights_[i] = blockHeight(widgets_[i], laidWidth_);
  };
  // The block that stays last hangs from the top before it is refilled, so
  // that its growth already repaints only what is new.
  if (count > 0 && count <= widgets_.size()) holdTail(count - 1);
  for (std::size_t i = std::min(change.block, widgets_.size()); i < count; ++i) {
    const MarkdownBlock& next = blocks[i];
    if (i < widgets_.size()) {
      const std::size_t item = i == change.block ? change.item : 0;
      if (shapes_[i] == shapeOf(next)) {
        if (refill(widgets_[i], next, item)) changed(i);
        continue;
      }
      QWidget* fresh = makeBlock(next, i);
      forget(widgets_[i]);
      delete widgets_[i];
      widgets_[i] = fresh;
      shapes_[i] = shapeOf(next);
      changed(i);
    } else {
      widgets_.push_back(makeBlock(next, i));
      shapes_.push_back(shapeOf(next));
      heights_.push_back(-1);
      tops_.push_back(0);
      changed(i);
    }
  }
  while (widgets_.size() > count) {
    QWidget* gone = widgets_.back();
    widgets_.pop_back();
    shapes_.pop_back();
    heights_.pop_back();
    tops_.pop_back();
    forget(gone);
    delete gone;
  }
  while (pages_.size() > (widgets_.size() + kPageBlocks - 1) / kPageBlocks) {
    if (pages_.back() == staticPage_) staticPage_ = nullptr;
    delete pages_.back();
    pages_.pop_back();
  }
  if (!widgets_.empty()) holdTail(widgets_.size() - 1);
  otherWidth_ = {-1, 0};
  if (laidWidth_ > 0) {
    place(first);
  } else {
    updateGeometry();
  }
  // New blocks show once they have their place.
  for (std::size_t i = first; i < widgets_.size(); ++i)
    if (widgets_[i]->isHidden()) widgets_[i]->show();
}

int MarkdownView::blockHeight(QWidget* block, int width) {
  const int height = block->hasHeightForWidth() ? block->heightForWidth(width) : block->sizeHint().height();
  return std::clamp(height, block->minimumHeight(), block->maximumHeight());
}

void MarkdownView::place(std::size_t from) {
  int y = from == 0 ? 0 : tops_[from - 1] + heights_[from - 1] + kBlockSpacing;
  for (std::size_t i = from; i < widgets_.size(); ++i) {
    tops_[i] = y;
    y += heights_[i] + kBlockSpacing;
  }
  // The pages from the changed one on; a page after it only moves, its
  // blocks keep their places inside it.
  for (std::size_t p = from / kPageBlocks; p < pages_.size(); ++p) {
    const std::size_t first = p * kPageBlocks;
    const std::size_t last = std::min(widgets_.size(), first + kPageBlocks) - 1;
    const QRect shown(0, tops_[first], laidWidth_, tops_[last] + heights_[last] - tops_[first]);
    if (pages_[p]->geometry() != shown) pages_[p]->setGeometry(shown);
  }
  for (std::size_t i = from; i < widgets_.size(); ++i) {
    const QRect shown(0, tops_[i] - tops_[i / kPageBlocks * kPageBlocks], laidWidth_, heights_[i]);
    if (widgets_[i]->geometry() != shown) widgets_[i]->setGeometry(shown);
  }
  const int total = widgets_.empty() ? 0 : y - kBlockSpacing;
  // Only a change of the total height concerns the turn around the view.
  if (total != total_) {
    total_ = total;
    updateGeometry();
  }
}

void MarkdownView::blockChanged(Block* block) {
  if (std::find(changed_.begin(), changed_.end(), block) == changed_.end()) changed_.push_back(block);
}

void MarkdownView::forget(QWidget* block) {
  std::erase(changed_, block);
  if (block == staticBlock_) staticBlock_ = nullptr;
}

void MarkdownView::holdTail(std::size_t last) {
  // The last page hangs from the top: growing, it repaints only the new
  // strip at its bottom, not the blocks above it. Only the last ones: every
  // paint walks all the widgets so marked, and a long answer has many pages
  // and lists.
  const auto hold = [](QWidget*& held, QWidget* next) {
    if (held == next) return;
    if (held) held->setAttribute(Qt::WA_StaticContents, false);
    if (next) next->setAttribute(Qt::WA_StaticContents, true);
    held = next;
  };
  hold(staticPage_, pages_[last / kPageBlocks]);
  // So do the last block when it is a list or a text, and its text that
  // grows: a piece that starts a line, or makes one taller, then repaints
  // that line and not every line above it. (A code block's rounded bottom
  // moves as it grows: it is painted whole.)
  QWidget* lastBlock = widgets_[last];
  auto* list = dynamic_cast<ListBlock*>(lastBlock);
  auto* textBlock = dynamic_cast<TextBlock*>(lastBlock);
  QWidget* held = list || textBlock ? lastBlock : nullptr;
  if (held != staticBlock_) {
    if (auto* heldList = dynamic_cast<ListBlock*>(staticBlock_)) {
      heldList->setHeld(false);
    } else if (staticBlock_) {
      staticBlock_->setAttribute(Qt::WA_StaticContents, false);
    }
    if (list) {
      list->setHeld(true);
    } else if (held) {
      held->setAttribute(Qt::WA_StaticContents, true);
    }
    staticBlock_ = held;
  }
  MarkdownText* text = nullptr;
  if (textBlock) text = textBlock->text();
  if (auto* code = dynamic_cast<CodeBlock*>(lastBlock)) text = code->code();
  if (list) text = list->lastText();
  if (text == staticText_) return;
  if (staticText_) staticText_->setAttribute(Qt::WA_StaticContents, false);
  if (text) text->setAttribute(Qt::WA_StaticContents, true);
  staticText_ = text;
}

void MarkdownView::measureChanged() {
  if (changed_.empty() || laidWidth_ <= 0) return;
  std::size_t first = widgets_.size();
  for (const Block* block : changed_) {
    const auto at = std::find(widgets_.begin(), widgets_.end(), block);
    if (at == widgets_.end()) continue;
    const auto i = std::size_t(at - widgets_.begin());
    const int height = blockHeight(*at, laidWidth_);
    if (height != heights_[i]) {
      heights_[i] = height;
      first = std::min(first, i);
    }
  }
  changed_.clear();
  if (first < widgets_.size()) {
    otherWidth_ = {-1, 0};
    place(first);
  }
}

bool MarkdownView::event(QEvent* event) {
  // A block's layout settled anew: it was marked when it received its own
  // request, before this one was posted.
  if (event->type() == QEvent::LayoutRequest) measureChanged();
  return QWidget::event(event);
}

void MarkdownView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  measureChanged();
}

void MarkdownView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (width() == laidWidth_ || width() <= 0) return;
  // A new width: every block is measured again.
  laidWidth_ = width();
  changed_.clear();
  for (std::size_t i = 0; i < widgets_.size(); ++i) heights_[i] = blockHeight(widgets_[i], laidWidth_);
  otherWidth_ = {-1, 0};
  place(0);
}

QWidget* MarkdownView::makeBlock(const MarkdownBlock& block, std::size_t index) {
  ++updates_;
  // Blocks stand in pages of kPageBlocks: painting and the search for
  // opaque children walk the pages, then the blocks of the pages they meet,
  // not every block of a long answer.
  while (pages_.size() <= index / kPageBlocks) {
    auto* page = new QWidget(this);
    page->show();
    pages_.push_back(page);
  }
  filling_ = pages_[index / kPageBlocks];
  static const char* const names[] = {"heading", "paragraph", "bullets", "numbered", "quote", "codeBlock", "rule"};
  QWidget* made = std::visit(
      [this](const auto& b) -> QWidget* {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, MarkdownBlock::Heading>) {
          auto* w = new TextBlock(Kind::heading, std::clamp(b.level, 1, 3), this);
          w->set(b.text);
          return w;
        } else if constexpr (std::is_same_v<T, MarkdownBlock::Paragraph>) {
          auto* w = new TextBlock(Kind::paragraph, 0, this);
          w->set(b.text);
          return w;
        } else if constexpr (std::is_same_v<T, MarkdownBlock::Quote>) {
          auto* w = new TextBlock(Kind::quote, 0, this);
          w->set(b.text);
          return w;
        } else if constexpr (std::is_same_v<T, MarkdownBlock::Bullets>) {
          auto* w = new ListBlock(false, this);
          w->set(1, b.items);
          return w;
        } else if constexpr (std::is_same_v<T, MarkdownBlock::Numbered>) {
          auto* w = new ListBlock(true, this);
          w->set(b.start, b.items);
          return w;
        } else if constexpr (std::is_same_v<T, MarkdownBlock::Code>) {
          auto* w = new CodeBlock(this);
          w->setScrollBar(codeScrollBars_);
          w->set(b.language, b.code);
          return w;
        } else {
          return new RuleBlock(this);
        }
      },
      block.value);
  made->setObjectName(QLatin1String(names[block.value.index()]));
  return made;
}

bool MarkdownView::refill(QWidget* widget, const MarkdownBlock& next, std::size_t item) {
  // What the widget shows already is left alone (only a list's items from
  // the first changed one are looked at).
  const bool same = std::visit(
      [widget, item](const auto& b) -> bool {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, MarkdownBlock::Heading> || std::is_same_v<T, MarkdownBlock::Paragraph> ||
                      std::is_same_v<T, MarkdownBlock::Quote>) {
          return static_cast<TextBlock*>(widget)->text()->markdown() == b.text;
        } else if constexpr (std::is_same_v<T, MarkdownBlock::Bullets>) {
          return static_cast<ListBlock*>(widget)->shows(1, b.items, item);
        } else if constexpr (std::is_same_v<T, MarkdownBlock::Numbered>) {
          return static_cast<ListBlock*>(widget)->shows(b.start, b.items, item);
        } else if constexpr (std::is_same_v<T, MarkdownBlock::Code>) {
          return static_cast<CodeBlock*>(widget)->shows(b.language, b.code);
        } else {
          return true;
        }
      },
      next.value);
  if (same) return false;
  ++updates_;
  // A block that kept its height asks for no new layout: a streamed piece
  // that stays within the last line costs no measuring above the block.
  const bool moved = std::visit(
      [widget, item](const auto& b) -> bool {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, MarkdownBlock::Heading> || std::is_same_v<T, MarkdownBlock::Paragraph> ||
                      std::is_same_v<T, MarkdownBlock::Quote>) {
          return static_cast<TextBlock*>(widget)->set(b.text);
        } else if constexpr (std::is_same_v<T, MarkdownBlock::Bullets>) {
          return static_cast<ListBlock*>(widget)->set(1, b.items, item);
        } else if constexpr (std::is_same_v<T, MarkdownBlock::Numbered>) {
          return static_cast<ListBlock*>(widget)->set(b.start, b.items, item);
        } else if constexpr (std::is_same_v<T, MarkdownBlock::Code>) {
          return static_cast<CodeBlock*>(widget)->set(b.language, b.code);
        } else {
          return false;
        }
      },
      next.value);
  if (moved) widget->updateGeometry();
  return true;
}

int MarkdownView::heightForWidth(int width) const {
  if (widgets_.empty()) return 0;
  if (width == laidWidth_) return total_;
  if (otherWidth_.first == width) return otherWidth_.second;
  // Asked for a width it is not laid out at: measured, not laid out.
  int total = -kBlockSpacing;
  for (QWidget* block : widgets_) total += blockHeight(block, width) + kBlockSpacing;
  otherWidth_ = {width, total};
  return total;
}

QSize MarkdownView::sizeHint() const {
  const int w = width() > 0 ? width() : 480;
  return {w, heightForWidth(w)};
}

QSize MarkdownView::minimumSizeHint() const { return {0, 0}; }

}  // namespace velmo
