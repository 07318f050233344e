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

}  // namespace MarkdownParser

}  // namespace velmo
