#include "app/orb/views/markdown_inline.h"

#include <md4c.h>

#include <QChar>
#include <QString>
#include <algorithm>

namespace velmo {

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

}  // namespace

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

}  // namespace velmo
