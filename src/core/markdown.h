// Cuts a Markdown answer into a flat list of blocks, one pass, line by line.
// Inline syntax is left untouched inside the texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmo {

struct MarkdownBlock {
  struct Heading {
    int level = 1;  // 1 to 6
    std::string text;
    friend bool operator==(const Heading&, const Heading&) = default;
  };
  struct Paragraph {
    std::string text;
    friend bool operator==(const Paragraph&, const Paragraph&) = default;
  };
  struct Bullets {
    std::vector<std::string> items;
    friend bool operator==(const Bullets&, const Bullets&) = default;
  };
  struct Numbered {
    std::int64_t start = 1;
    std::vector<std::string> items;
    friend bool operator==(const Numbered&, const Numbered&) = default;
  };
  struct Quote {
    std::string text;
    friend bool operator==(const Quote&, const Quote&) = default;
  };
  struct Code {
    std::optional<std::string> language;
    std::string code;
    bool closed = false;  // the closing fence was seen
    friend bool operator==(const Code&, const Code&) = default;
  };
  struct Rule {
    friend bool operator==(const Rule&, const Rule&) = default;
  };

  using Value = std::variant<Heading, Paragraph, Bullets, Numbered, Quote, Code, Rule>;
  Value value;

  static MarkdownBlock heading(int level, std::string text) { return {Heading{level, std::move(text)}}; }
  static MarkdownBlock paragraph(std::string text) { return {Paragraph{std::move(text)}}; }
  static MarkdownBlock bullets(std::vector<std::string> items) { return {Bullets{std::move(items)}}; }
  static MarkdownBlock numbered(std::int64_t start, std::vector<std::string> items) {
    return {Numbered{start, std::move(items)}};
  }
  static MarkdownBlock quote(std::string text) { return {Quote{std::move(text)}}; }
  static MarkdownBlock code(std::optional<std::string> language, std::string code, bool closed) {
    return {Code{std::move(language), std::move(code), closed}};
  }
  static MarkdownBlock rule() { return {Rule{}}; }

  friend bool operator==(const MarkdownBlock&, const MarkdownBlock&) = default;
};

namespace MarkdownParser {

// The blocks of the text in order. Never fails; blank lines and fence lines
// are dropped, every other line lands in some block.
std::vector<MarkdownBlock> blocks(std::string_view text);

// The state of the parse between two lines.
struct LineState {
  enum class Pending { none, paragraph, list, quote };
  Pending pending = Pending::none;  // the last block still takes lines of its kind
  bool ordered = false;             // of a pending list
  bool fenced = false;              // inside a code block: the last block takes every line
  bool codeLines = false;           // the code block has taken a line
};

// The blocks of a text that grows at its end, equal to blocks() of all of
// it after every append(). Each complete line is read once; the last line,
// which may still grow, is read again with each piece after what it did
// before is undone. So a piece costs about its own length and the last
// line's, however long the block it extends.
class Stream {
 public:
  // What an append() changed: blocks before `block` are as they were; when
  // `block` is a list, so are its items before `item`.
  struct Change {
    std::size_t block = 0;
    std::size_t item = 0;
  };

  Change append(std::string_view more);
  void clear();
  const std::string& text() const { return text_; }
  const std::vector<MarkdownBlock>& blocks() const { return blocks_; }

 private:
  // What the last line found when it was read, to undo it.
  struct Mark {
    std::size_t blocks = 0;
    std::size_t size = 0;      // the last block's text, or its items
    std::size_t itemSize = 0;  // a list's last item
    bool closed = false;       // a code block's
    LineState state;
  };
  Mark mark() const;
  void undo(const Mark& mark);

  std::string text_;
  std::vector<MarkdownBlock> blocks_;
  LineState state_;
  std::size_t lineStart_ = 0;  // where the last, open line begins
  Mark beforeLastLine_;
  bool lastLineRead_ = false;
  Change change_;
};

}  // namespace MarkdownParser

}  // namespace velmo
