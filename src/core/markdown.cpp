#include "core/markdown.h"

#include <unicode/utf8.h>

#include <array>

#include "core/numbers.h"
#include "core/regex.h"
#include "core/text.h"

namespace velmo::MarkdownParser {

namespace {

// The line patterns are matched by hand: a matcher per line cost more than
// the rest of the parse. Each scanner gives exactly what its pattern gives
// (ICU's classes: \s is White_Space, "." stops at line terminators, "$" also
// matches before one at the very end).
//   heading  ^(#{1,6})\s+(.+)$
//   rule     ^(\*\s*){3,}$|^(-\s*){3,}$|^(_\s*){3,}$
//   bullet   ^[-*+]\s+(.*)$
//   numbered ^(\d+)[.)]\s+(.*)$
//   quote    ^>\s?(.*)$

struct Range {
  std::size_t begin = 0, end = 0;
};

// The scalar at byte i and where the next one starts.
char32_t scalarAt(std::string_view s, std::size_t i, std::size_t& next) {
  const auto byte = static_cast<unsigned char>(s[i]);
  if (byte < 0x80) {
    next = i + 1;
    return byte;
  }
  UChar32 c;
  auto at = static_cast<int32_t>(i);
  U8_NEXT_OR_FFFD(reinterpret_cast<const uint8_t*>(s.data()), at, static_cast<int32_t>(s.size()), c);
  next = static_cast<std::size_t>(at);
  return static_cast<char32_t>(c);
}

// "$" at byte p of a line (which holds no line feed): the end, or a line
// terminator that ends the line.
bool endsAt(std::string_view s, std::size_t p) {
  if (p >= s.size()) return true;
  std::size_t next;
  const char32_t c = scalarAt(s, p, next);
  return next == s.size() && regex_class::isLineTerminator(c);
}

// The first line terminator at or after byte i (or the end).
std::size_t lineEnd(std::string_view s, std::size_t i) {
  // Bytes that may start a line terminator: U+000A-000D, and the lead bytes
  // of U+0085 (C2 85) and U+2028/2029 (E2 80 A8/A9). Every other byte,
  // continuation bytes included, is passed one by one.
  static constexpr auto kMayEnd = [] {
    std::array<bool, 256> table{};
    for (int b = 0x0A; b <= 0x0D; ++b) table[static_cast<std::size_t>(b)] = true;
    table[0xC2] = table[0xE2] = true;
    return table;
  }();
  const std::size_t n = s.size();
  for (; i < n; ++i) {
    if (!kMayEnd[static_cast<unsigned char>(s[i])]) continue;
    std::size_t next;
    if (regex_class::isLineTerminator(scalarAt(s, i, next))) return i;
  }
  return n;
}

bool spaceAt(std::string_view s, std::size_t i, std::size_t& next) {
  const auto byte = static_cast<unsigned char>(s[i]);
  if (byte < 0x80) {
    next = i + 1;
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
  }
  return regex_class::isSpace(scalarAt(s, i, next));
}

// "\s+(.+)$" (or "(.*)" when the rest may be empty) from byte `from`: the
// group's range. The white space gives characters back to the group, last
// first, while the group cannot reach a valid end.
std::optional<Range> spacesThenRest(std::string_view s, std::size_t from, bool restMayBeEmpty) {
  std::size_t firstEnd;
  if (from >= s.size() || !spaceAt(s, from, firstEnd)) return std::nullopt;
  std::size_t g = firstEnd;
  for (std::size_t next; g < s.size() && spaceAt(s, g, next);) g = next;
  // The group from the end of the white space, then from each white-space
  // character but the first, backwards.
  std::size_t end = lineEnd(s, g);
  while (true) {
    if ((restMayBeEmpty || end > g) && endsAt(s, end)) return Range{g, end};
    if (g <= firstEnd) return std::nullopt;
    auto at = static_cast<int32_t>(g);
    U8_BACK_1(reinterpret_cast<const uint8_t*>(s.data()), 0, at);
    g = static_cast<std::size_t>(at);
    std::size_t next;
    if (regex_class::isLineTerminator(scalarAt(s, g, next))) end = g;
  }
}

// "(.*)$" from byte g.
std::optional<Range> restFrom(std::string_view s, std::size_t g) {
  const std::size_t end = lineEnd(s, g);
  if (!endsAt(s, end)) return std::nullopt;
  return Range{g, end};
}

struct Heading {
  int level;
  Range text;
};
std::optional<Heading> heading(std::string_view t) {
  std::size_t hashes = 0;
  while (hashes < t.size() && t[hashes] == '#') ++hashes;
  if (hashes == 0 || hashes > 6) return std::nullopt;
  const auto text = spacesThenRest(t, hashes, false);
  if (!text) return std::nullopt;
  return Heading{static_cast<int>(hashes), *text};
}

bool isRule(std::string_view t) {
  const char mark = t.empty() ? '\0' : t.front();
  if (mark != '*' && mark != '-' && mark != '_') return false;
  int marks = 0;
  for (std::size_t i = 0; i < t.size();) {
    if (t[i] == mark) {
      ++marks;
      ++i;
      continue;
    }
    std::size_t next;
    if (!spaceAt(t, i, next)) return false;
    i = next;
  }
  return marks >= 3;
}

std::optional<Range> bullet(std::string_view t) {
  if (t.empty() || (t.front() != '-' && t.front() != '*' && t.front() != '+')) return std::nullopt;
  return spacesThenRest(t, 1, true);
}

struct Numbered {
  Range number, text;
};
std::optional<Numbered> numbered(std::string_view t) {
  if (t.empty() || (static_cast<unsigned char>(t[0]) < 0x80 && (t[0] < '0' || t[0] > '9'))) return std::nullopt;
  std::size_t i = 0;
  while (i < t.size()) {
    std::size_t next;
    if (!regex_class::isDigit(scalarAt(t, i, next))) break;
    i = next;
  }
  if (i == 0 || i >= t.size() || (t[i] != '.' && t[i] != ')')) return std::nullopt;
  const auto text = spacesThenRest(t, i + 1, true);
  if (!text) return std::nullopt;
  return Numbered{{0, i}, *text};
}

std::optional<Range> quote(std::string_view t) {
  if (t.empty() || t.front() != '>') return std::nullopt;
  // Leaving the white space to the group never helps it reach the end.
  std::size_t next = 1;
  if (t.size() > 1 && !spaceAt(t, 1, next)) next = 1;
  return restFrom(t, next);
}

std::string_view slice(std::string_view s, Range r) { return s.substr(r.begin, r.end - r.begin); }

// Spaces, tabs and the other space separators at both ends; line breaks and
// other control characters stay.
std::string_view trimmed(std::string_view line) {
  auto isAsciiSpace = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t b = 0, e = line.size();
  while (b < e && isAsciiSpace(line[b])) ++b;
  while (e > b && isAsciiSpace(line[e - 1])) --e;
  std::string_view inner = line.substr(b, e - b);
  // Only a non-ASCII character at either end can be another space separator.
  if (!inner.empty() && (static_cast<unsigned char>(inner.front()) >= 0x80 ||
                         static_cast<unsigned char>(inner.back()) >= 0x80)) {
    std::string full = text::trimHorizontal(inner);
    if (full.empty()) return inner.substr(0, 0);
    return inner.substr(inner.find(full), full.size());
  }
  return inner;
}

class Builder {
 public:
  std::vector<MarkdownBlock> result;

  void flush() {
    switch (pending_) {
      case Pending::none: break;
      case Pending::paragraph: result.push_back(MarkdownBlock::paragraph(joined(paragraphLines_))); break;
      case Pending::quote: result.push_back(MarkdownBlock::quote(joined(quoteLines_))); break;
      case Pending::list:
        if (ordered_) {
          result.push_back(MarkdownBlock::numbered(start_, std::move(items_)));
        } else {
          result.push_back(MarkdownBlock::bullets(std::move(items_)));
        }
        break;
    }
    pending_ = Pending::none;
    paragraphLines_.clear();
    quoteLines_.clear();
    items_.clear();
  }

  bool listPending() const { return pending_ == Pending::list; }
  bool orderedListPending() const { return pending_ == Pending::list && ordered_; }
  bool quotePending() const { return pending_ == Pending::quote; }

  void startList(bool ordered, std::int64_t start) {
    flush();
    items_.reserve(4);
    pending_ = Pending::list;
    ordered_ = ordered;
    start_ = start;
  }
  void addItem(std::string item) { items_.push_back(std::move(item)); }
  bool continueLastItem(std::string_view more) {
    if (items_.empty()) return false;
    items_.back() += '\n';
    items_.back() += more;
    return true;
  }
  void addQuoteLine(std::string_view line) {
    if (pending_ != Pending::quote) {
      flush();
      pending_ = Pending::quote;
    }
    quoteLines_.push_back(line);
  }
  void addParagraphLine(std::string_view line) {
    if (pending_ != Pending::paragraph) {
      flush();
      pending_ = Pending::paragraph;
    }
    paragraphLines_.push_back(line);
  }

 private:
  enum class Pending { none, paragraph, list, quote };
  Pending pending_ = Pending::none;
  std::vector<std::string_view> paragraphLines_;
  std::vector<std::string_view> quoteLines_;
  bool ordered_ = false;
  std::int64_t start_ = 1;
  std::vector<std::string> items_;

  static std::string joined(const std::vector<std::string_view>& lines) {
    std::size_t size = lines.size();
    for (auto l : lines) size += l.size();
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i) out += '\n';
      out += lines[i];
    }
    return out;
  }
};

// The text's lines (split at line feeds only), read one by one: a list of
// them would cost a long answer a regrown array per parse.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}
  bool atEnd() const { return done_; }
  // The next line; call only while not at the end.
  std::string_view next() {
    const std::size_t at = text_.find('\n', from_);
    std::string_view line;
    if (at == std::string_view::npos) {
      line = text_.substr(from_);
      done_ = true;
    } else {
      line = text_.substr(from_, at - from_);
      from_ = at + 1;
    }
    return line;
  }

 private:
  std::string_view text_;
  std::size_t from_ = 0;
  bool done_ = false;
};

// An upper bound on the blocks of most answers (a block takes a line, and
// most are set apart by a blank one), so that the result is sized once: a
// regrown array costs a long answer fresh pages at every step, in a parse
// that is made again after each streamed delta.
std::size_t expectedBlocks(std::string_view text) {
  std::size_t lines = 1;
  for (std::size_t at = 0; (at = text.find('\n', at)) != std::string_view::npos; ++at) ++lines;
  return lines / 2 + 1;
}

}  // namespace

std::vector<MarkdownBlock> blocks(std::string_view text) {
  Lines lines(text);
  Builder b;
  b.result.reserve(expectedBlocks(text));
  while (!lines.atEnd()) {
    const std::string_view line = lines.next();
    const std::string_view t = trimmed(line);

    if (t.starts_with("```")) {
      b.flush();
      std::string language = text::trimHorizontal(t.substr(3));
      bool closed = false;
      // The code lines joined with line feeds are one stretch of the text.
      const char* codeBegin = nullptr;
      const char* codeEnd = nullptr;
      while (!lines.atEnd()) {
        const std::string_view code = lines.next();
        if (trimmed(code).starts_with("```")) {
          closed = true;
          break;
        }
        if (!codeBegin) codeBegin = code.data();
        codeEnd = code.data() + code.size();
      }
      std::string code;
      if (codeBegin) code.assign(codeBegin, codeEnd);
      b.result.push_back(MarkdownBlock::code(
          language.empty() ? std::nullopt : std::optional<std::string>(std::move(language)), std::move(code), closed));
      continue;  // past the closing line, or at the end
    }
    if (t.empty()) {
      b.flush();
      continue;
    }
    if (auto h = heading(t)) {
      b.flush();
      b.result.push_back(MarkdownBlock::heading(h->level, std::string(slice(t, h->text))));
      continue;
    }
    if (isRule(t)) {
      b.flush();
      b.result.push_back(MarkdownBlock::rule());
      continue;
    }
    if (auto item = bullet(t)) {
      if (!b.listPending() || b.orderedListPending()) b.startList(false, 1);
      b.addItem(std::string(slice(t, *item)));
      continue;
    }
    if (auto item = numbered(t)) {
      if (!b.orderedListPending()) b.startList(true, numbers::parseInt(slice(t, item->number)).value_or(1));
      b.addItem(std::string(slice(t, item->text)));
      continue;
    }
    if (auto text = quote(t)) {
      b.addQuoteLine(slice(t, *text));
      continue;
    }
    if (b.listPending() && (line.starts_with("  ") || line.starts_with("\t")) && b.continueLastItem(t)) continue;
    if (b.listPending() || b.quotePending()) b.flush();
    b.addParagraphLine(line);
  }
  b.flush();
  return std::move(b.result);
}

}  // namespace velmo::MarkdownParser
