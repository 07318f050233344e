#include "core/markdown.h"

#include <unicode/utf8.h>

#include <array>
#include <type_traits>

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

// Keeps the first place a block changed, when changes are followed.
void noteChange(Stream::Change* change, std::size_t block, std::size_t item = 0) {
  if (change && (block < change->block || (block == change->block && item < change->item))) *change = {block, item};
}

// Reads lines into the blocks one at a time, each by the rules in order (the
// first that applies decides). The block still taking lines is always the
// last one in the list; to flush is to let it take no more.
class LineReader {
 public:
  using Pending = LineState::Pending;

  LineReader(std::vector<MarkdownBlock>& blocks, LineState& state, Stream::Change* change)
      : blocks_(blocks), state_(state), change_(change) {}

  void line(std::string_view line) {
    const std::string_view t = trimmed(line);
    if (state_.fenced) {
      auto& code = std::get<MarkdownBlock::Code>(blocks_.back().value);
      if (t.starts_with("```")) {
        code.closed = true;
        state_.fenced = false;
      } else {
        if (state_.codeLines) code.code += '\n';
        code.code += line;
        state_.codeLines = true;
      }
      touch(blocks_.size() - 1);
      return;
    }
    if (t.starts_with("```")) {
      flush();
      std::string language = text::trimHorizontal(t.substr(3));
      push(MarkdownBlock::code(language.empty() ? std::nullopt : std::optional<std::string>(std::move(language)), {},
                               false));
      state_.fenced = true;
      state_.codeLines = false;
      return;
    }
    if (t.empty()) {
      flush();
      return;
    }
    if (auto h = heading(t)) {
      flush();
      push(MarkdownBlock::heading(h->level, std::string(slice(t, h->text))));
      return;
    }
    if (isRule(t)) {
      flush();
      push(MarkdownBlock::rule());
      return;
    }
    if (auto item = bullet(t)) {
      if (state_.pending != Pending::list || state_.ordered) startList(false, 1);
      addItem(slice(t, *item));
      return;
    }
    if (auto item = numbered(t)) {
      if (state_.pending != Pending::list || !state_.ordered)
        startList(true, numbers::parseInt(slice(t, item->number)).value_or(1));
      addItem(slice(t, item->text));
      return;
    }
    if (auto text = quote(t)) {
      if (state_.pending != Pending::quote) {
        flush();
        push(MarkdownBlock::quote(std::string(slice(t, *text))));
        state_.pending = Pending::quote;
      } else {
        appendLine(std::get<MarkdownBlock::Quote>(blocks_.back().value).text, slice(t, *text));
        touch(blocks_.size() - 1);
      }
      return;
    }
    if (state_.pending == Pending::list && (line.starts_with("  ") || line.starts_with("\t"))) {
      auto& items = listItems();
      if (!items.empty()) {
        appendLine(items.back(), t);
        touch(blocks_.size() - 1, items.size() - 1);
        return;
      }
    }
    if (state_.pending == Pending::paragraph) {
      appendLine(std::get<MarkdownBlock::Paragraph>(blocks_.back().value).text, line);
      touch(blocks_.size() - 1);
      return;
    }
    flush();
    push(MarkdownBlock::paragraph(std::string(line)));
    state_.pending = Pending::paragraph;
  }

 private:
  void touch(std::size_t block, std::size_t item = 0) { noteChange(change_, block, item); }
  void flush() { state_.pending = Pending::none; }
  void push(MarkdownBlock block) {
    touch(blocks_.size());
    blocks_.push_back(std::move(block));
  }
  static void appendLine(std::string& text, std::string_view line) {
    text += '\n';
    text += line;
  }
  void startList(bool ordered, std::int64_t start) {
    flush();
    push(ordered ? MarkdownBlock::numbered(start, {}) : MarkdownBlock::bullets({}));
    state_.pending = Pending::list;
    state_.ordered = ordered;
  }
  std::vector<std::string>& listItems() {
    auto& value = blocks_.back().value;
    if (auto* numbered = std::get_if<MarkdownBlock::Numbered>(&value)) return numbered->items;
    return std::get<MarkdownBlock::Bullets>(value).items;
  }
  void addItem(std::string_view item) {
    auto& items = listItems();
    touch(blocks_.size() - 1, items.size());
    items.emplace_back(item);
  }

  std::vector<MarkdownBlock>& blocks_;
  LineState& state_;
  Stream::Change* change_;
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
  std::vector<MarkdownBlock> result;
  result.reserve(expectedBlocks(text));
  LineState state;
  LineReader reader(result, state, nullptr);
  for (Lines lines(text); !lines.atEnd();) reader.line(lines.next());
  return result;
}

namespace {

// The text of a block that takes more lines, or its items.
template <class Block>
auto* growingText(Block& block) {
  using Text = std::conditional_t<std::is_const_v<Block>, const std::string, std::string>;
  if (auto* p = std::get_if<MarkdownBlock::Paragraph>(&block.value)) return static_cast<Text*>(&p->text);
  if (auto* q = std::get_if<MarkdownBlock::Quote>(&block.value)) return static_cast<Text*>(&q->text);
  if (auto* c = std::get_if<MarkdownBlock::Code>(&block.value)) return static_cast<Text*>(&c->code);
  return static_cast<Text*>(nullptr);
}
template <class Block>
auto* growingItems(Block& block) {
  using Items = std::conditional_t<std::is_const_v<Block>, const std::vector<std::string>, std::vector<std::string>>;
  if (auto* b = std::get_if<MarkdownBlock::Bullets>(&block.value)) return static_cast<Items*>(&b->items);
  if (auto* n = std::get_if<MarkdownBlock::Numbered>(&block.value)) return static_cast<Items*>(&n->items);
  return static_cast<Items*>(nullptr);
}

}  // namespace

Stream::Mark Stream::mark() const {
  Mark m;
  m.blocks = blocks_.size();
  m.state = state_;
  if (blocks_.empty()) return m;
  const MarkdownBlock& last = blocks_.back();
  if (const auto* text = growingText(last)) m.size = text->size();
  if (const auto* code = std::get_if<MarkdownBlock::Code>(&last.value)) m.closed = code->closed;
  if (const auto* items = growingItems(last)) {
    m.size = items->size();
    m.itemSize = items->empty() ? 0 : items->back().size();
  }
  return m;
}

void Stream::undo(const Mark& m) {
  // The last line only ever adds blocks, or lines and items to the block
  // before them: cutting them back undoes it.
  if (blocks_.size() > m.blocks) {
    blocks_.erase(blocks_.begin() + std::ptrdiff_t(m.blocks), blocks_.end());
    noteChange(&change_, m.blocks);
  }
  state_ = m.state;
  if (m.blocks == 0) return;
  MarkdownBlock& last = blocks_.back();
  const std::size_t at = blocks_.size() - 1;
  if (auto* text = growingText(last); text && text->size() != m.size) {
    text->resize(m.size);
    noteChange(&change_, at);
  }
  if (auto* code = std::get_if<MarkdownBlock::Code>(&last.value); code && code->closed != m.closed) {
    code->closed = m.closed;
    noteChange(&change_, at);
  }
  if (auto* items = growingItems(last)) {
    if (items->size() > m.size) {
      items->resize(m.size);
      noteChange(&change_, at, m.size);
    }
    if (m.size > 0 && items->back().size() != m.itemSize) {
      items->back().resize(m.itemSize);
      noteChange(&change_, at, m.size - 1);
    }
  }
}

Stream::Change Stream::append(std::string_view more) {
  constexpr auto none = std::string::npos;
  change_ = {none, none};
  if (lastLineRead_) undo(beforeLastLine_);
  const std::size_t from = text_.size();
  text_.append(more);
  LineReader reader(blocks_, state_, &change_);
  const std::string_view text(text_);
  for (std::size_t at = text.find('\n', from); at != std::string_view::npos; at = text.find('\n', at + 1)) {
    reader.line(text.substr(lineStart_, at - lineStart_));
    lineStart_ = at + 1;
  }
  beforeLastLine_ = mark();
  reader.line(text.substr(lineStart_));
  lastLineRead_ = true;
  if (change_.block == none) change_ = {blocks_.size(), 0};
  return change_;
}

void Stream::clear() { *this = Stream(); }

}  // namespace velmo::MarkdownParser
