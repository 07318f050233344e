#include "core/markdown.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "core/numbers.h"
#include "core/regex.h"
#include "core/text.h"

namespace velmo {

// Readable failure messages.
void PrintTo(const MarkdownBlock& block, std::ostream* os) {
  auto quoted = [](const std::string& s) { return ::testing::PrintToString(s); };
  std::visit(
      [&](const auto& b) {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, MarkdownBlock::Heading>) *os << "heading(" << b.level << ", " << quoted(b.text) << ")";
        if constexpr (std::is_same_v<T, MarkdownBlock::Paragraph>) *os << "paragraph(" << quoted(b.text) << ")";
        if constexpr (std::is_same_v<T, MarkdownBlock::Bullets>) *os << "bullets(" << ::testing::PrintToString(b.items) << ")";
        if constexpr (std::is_same_v<T, MarkdownBlock::Numbered>)
          *os << "numbered(" << b.start << ", " << ::testing::PrintToString(b.items) << ")";
        if constexpr (std::is_same_v<T, MarkdownBlock::Quote>) *os << "quote(" << quoted(b.text) << ")";
        if constexpr (std::is_same_v<T, MarkdownBlock::Code>)
          *os << "code(" << (b.language ? quoted(*b.language) : "none") << ", " << quoted(b.code) << ", " << b.closed << ")";
        if constexpr (std::is_same_v<T, MarkdownBlock::Rule>) *os << "rule";
      },
      block.value);
}

namespace VELMO_UNITY_ID {

using B = MarkdownBlock;
using Blocks = std::vector<MarkdownBlock>;

struct Case {
  const char* what;
  std::string text;
  Blocks expected;
};

void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(MarkdownParser::blocks(c.text), c.expected) << c.what;
  }
}

TEST(MarkdownBlocks, EmptyAndBlank) {
  check({
      {"empty", "", {}},
      {"blank lines", "\n  \n\t\n\u3000\n", {}},
  });
}

TEST(MarkdownBlocks, Headings) {
  check({
      {"levels", "# One\n###### Six", {B::heading(1, "One"), B::heading(6, "Six")}},
      {"no space", "#Title", {B::paragraph("#Title")}},
      {"seven signs", "####### Seven", {B::paragraph("####### Seven")}},
      {"spaces after signs", "###   Notes", {B::heading(3, "Notes")}},
      {"closing signs kept", "## Notes ##", {B::heading(2, "Notes ##")}},
      {"indented", "   ## Indented  ", {B::heading(2, "Indented")}},
      {"signs only", "## ", {B::paragraph("## ")}},
      {"ends a paragraph", "text\n# H\nmore", {B::paragraph("text"), B::heading(1, "H"), B::paragraph("more")}},
  });
}

TEST(MarkdownBlocks, Rules) {
  check({
      {"dashes", "---", {B::rule()}},
      {"stars", "***", {B::rule()}},
      {"underscores", "___", {B::rule()}},
      {"spaced dashes", "- - -", {B::rule()}},
      {"spaced stars", "* * *", {B::rule()}},
      {"long", "----------", {B::rule()}},
      {"two dashes", "--", {B::paragraph("--")}},
      {"mixed", "-*-", {B::paragraph("-*-")}},
      {"ends a list", "- a\n---\n- b", {B::bullets({"a"}), B::rule(), B::bullets({"b"})}},
  });
}

TEST(MarkdownBlocks, Lists) {
  check({
      {"bullets of each sign", "- a\n* b\n+ c", {B::bullets({"a", "b", "c"})}},
      {"blank line splits", "- a\n\n- b", {B::bullets({"a"}), B::bullets({"b"})}},
      {"numbered blocks keep their start", "1. a\n\n2. b", {B::numbered(1, {"a"}), B::numbered(2, {"b"})}},
      {"later numbers ignored", "3) third\n9) ninth", {B::numbered(3, {"third", "ninth"})}},
      {"bullet then numbered", "- a\n1. b", {B::bullets({"a"}), B::numbered(1, {"b"})}},
      {"numbered then bullet", "1. a\n- b", {B::numbered(1, {"a"}), B::bullets({"b"})}},
      {"nested bullet is flat", "- a\n  - b", {B::bullets({"a", "b"})}},
      {"nested numbered starts a list", "- a\n  1. b", {B::bullets({"a"}), B::numbered(1, {"b"})}},
      {"huge start number", "99999999999999999999. x", {B::numbered(1, {"x"})}},
      {"other digits read as 1", "\u0663. x", {B::numbered(1, {"x"})}},
      {"leading zeros", "007. x", {B::numbered(7, {"x"})}},
      {"empty item", "- \t", {B::paragraph("- \t")}},
      {"no space after marker", "-a\n1.b", {B::paragraph("-a\n1.b")}},
  });
}

TEST(MarkdownBlocks, ListContinuation) {
  check({
      {"two spaces", "- item\n  more text", {B::bullets({"item\nmore text"})}},
      {"tab", "1. item\n\tmore\n\t  text", {B::numbered(1, {"item\nmore\ntext"})}},
      {"one space ends the list", "- item\n more text", {B::bullets({"item"}), B::paragraph(" more text")}},
      {"no indentation ends the list", "- item\nmore text", {B::bullets({"item"}), B::paragraph("more text")}},
      {"continuation of the last item", "- a\n- b\n  c", {B::bullets({"a", "b\nc"})}},
      {"indented paragraph line without a list", "  text\n  more", {B::paragraph("  text\n  more")}},
  });
}

TEST(MarkdownBlocks, Quotes) {
  check({
      {"joined", ">a\n> b", {B::quote("a\nb")}},
      {"one space removed", ">  two", {B::quote(" two")}},
      {"empty quote line", ">", {B::quote("")}},
      {"plain line ends it", "> a\nb", {B::quote("a"), B::paragraph("b")}},
      {"quote ends a paragraph", "p\n> q", {B::paragraph("p"), B::quote("q")}},
      {"list ends at a quote", "- a\n> q", {B::bullets({"a"}), B::quote("q")}},
  });
}

TEST(MarkdownBlocks, Paragraphs) {
  check({
      {"joined with line feeds, indentation kept", "one\n   two\nthree  ", {B::paragraph("one\n   two\nthree  ")}},
      {"blank line splits", "a\n\nb", {B::paragraph("a"), B::paragraph("b")}},
      {"inline syntax untouched", "**bold** and `code`", {B::paragraph("**bold** and `code`")}},
  });
}

TEST(MarkdownBlocks, Fences) {
  check({
      {"language trimmed", "``` js \nlet a = 1;\n```", {B::code("js", "let a = 1;", true)}},
      {"no language", "```\nx\n```", {B::code(std::nullopt, "x", true)}},
      {"four backticks", "````\nx\n````", {B::code("`", "x", true)}},
      {"empty block", "```\n```", {B::code(std::nullopt, "", true)}},
      {"indentation and trailing spaces kept", "```py\n  if x:  \n\n    pass\n```",
       {B::code("py", "  if x:  \n\n    pass", true)}},
      {"closing line may carry text", "```\nx\n```   trailing\nafter", {B::code(std::nullopt, "x", true), B::paragraph("after")}},
      {"indented fences", "  ```sh\necho\n  ```", {B::code("sh", "echo", true)}},
      {"flushes a list", "- a\n```\nb\n```", {B::bullets({"a"}), B::code(std::nullopt, "b", true)}},
      {"unclosed takes everything", "text\n```md\n# not a heading\n\n- not a list\n",
       {B::paragraph("text"), B::code("md", "# not a heading\n\n- not a list\n", false)}},
      {"unclosed at the end", "```", {B::code(std::nullopt, "", false)}},
  });
}

TEST(MarkdownBlocks, CarriageReturnsStayOnTheirLines) {
  // Lines are cut at line feeds only and a carriage return is no white space:
  // a "\r" line is a plain line, not a blank one. The patterns' "$" matches
  // before a final carriage return, so matched texts lose it; plain lines,
  // code lines and the fence's language keep it.
  check({
      {"CRLF answer",
       "# Title\r\n\r\nSome text\r\nmore\r\n\r\n- a\r\n- b\r\n\r\n> q\r\n\r\n```js\r\nx\r\n```\r\n",
       {B::heading(1, "Title"), B::paragraph("\r\nSome text\r\nmore\r\n\r"), B::bullets({"a", "b"}),
        B::paragraph("\r"), B::quote("q"), B::paragraph("\r"), B::code("js\r", "x\r", true)}},
      {"CRLF list continuation", "- a\r\n  b\r\n", {B::bullets({"a\nb\r"})}},
      {"a lone carriage return is no blank line", "a\n\r\nb", {B::paragraph("a\n\r\nb")}},
  });
}

TEST(MarkdownBlocks, MixedAnswer) {
  const std::string answer =
      "## Plan\n"
      "Here is what to do:\n"
      "1. Open the file\n"
      "2. Change `x`\n"
      "   carefully\n"
      "\n"
      "> Note: back up first.\n"
      "\n"
      "```bash\n"
      "cp a b\n"
      "```\n"
      "***\n"
      "Done.";
  EXPECT_EQ(MarkdownParser::blocks(answer),
            (Blocks{B::heading(2, "Plan"), B::paragraph("Here is what to do:"),
                    B::numbered(1, {"Open the file", "Change `x`\ncarefully"}), B::quote("Note: back up first."),
                    B::code("bash", "cp a b", true), B::rule(), B::paragraph("Done.")}));
}

// The parser as its patterns define it, run by the regex engine line by
// line. The parser scans the lines by hand; on every text the two agree.
Blocks blocksByPattern(std::string_view text) {
  static const Regex heading(R"(^(#{1,6})\s+(.+)$)");
  static const Regex rule(R"(^(\*\s*){3,}$|^(-\s*){3,}$|^(_\s*){3,}$)");
  static const Regex bullet(R"(^[-*+]\s+(.*)$)");
  static const Regex numbered(R"(^(\d+)[.)]\s+(.*)$)");
  static const Regex quote(R"(^>\s?(.*)$)");
  const std::vector<std::string> lines = text::split(text, "\n");
  Blocks out;
  enum { none, paragraph, list, quoted } pending = none;
  bool ordered = false;
  std::int64_t start = 1;
  std::vector<std::string> parts;
  const auto joined = [&] {
    std::string s;
    for (std::size_t i = 0; i < parts.size(); ++i) s += (i ? "\n" : "") + parts[i];
    return s;
  };
  const auto flush = [&] {
    if (pending == paragraph) out.push_back(B::paragraph(joined()));
    if (pending == quoted) out.push_back(B::quote(joined()));
    if (pending == list) out.push_back(ordered ? B::numbered(start, parts) : B::bullets(parts));
    pending = none;
    parts.clear();
  };
  const auto startList = [&](bool isOrdered, std::int64_t first) {
    flush();
    pending = list;
    ordered = isOrdered;
    start = first;
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::string t = text::trimHorizontal(line);
    if (t.starts_with("```")) {
      flush();
      const std::string language = text::trimHorizontal(t.substr(3));
      std::string code;
      std::size_t j = i + 1;
      bool closed = false;
      for (; j < lines.size() && !(closed = text::trimHorizontal(lines[j]).starts_with("```")); ++j)
        code += (j > i + 1 ? "\n" : "") + lines[j];
      out.push_back(B::code(language.empty() ? std::nullopt : std::optional(language), code, closed));
      i = j;
    } else if (t.empty()) {
      flush();
    } else if (auto m = heading.firstMatch(t)) {
      flush();
      out.push_back(B::heading(static_cast<int>(m->group(1)->size()), *m->group(2)));
    } else if (rule.contains(t)) {
      flush();
      out.push_back(B::rule());
    } else if (auto m = bullet.firstMatch(t)) {
      if (pending != list || ordered) startList(false, 1);
      parts.push_back(*m->group(1));
    } else if (auto m = numbered.firstMatch(t)) {
      if (pending != list || !ordered) startList(true, numbers::parseInt(*m->group(1)).value_or(1));
      parts.push_back(*m->group(2));
    } else if (auto m = quote.firstMatch(t)) {
      if (pending != quoted) flush();
      pending = quoted;
      parts.push_back(*m->group(1));
    } else if (pending == list && (line.starts_with("  ") || line.starts_with("\t")) && !parts.empty()) {
      parts.back() += "\n" + t;
    } else {
      if (pending == list || pending == quoted) flush();
      pending = paragraph;
      parts.push_back(line);
    }
  }
  flush();
  return out;
}

TEST(MarkdownBlocks, AgreesWithItsPatternsOnEveryText) {
  // Line starts that look like blocks, every kind of white space and line
  // end around them, digits of other scripts, and text.
  const std::vector<std::string> pieces = {
      "#",  "##",  "#######", "-",    "*",  "+",  "_",    ">",   "1",   "42",       ".",        ")",
      " ",  "  ",  "\t",     "\n",  "\n\n", "\r", "\r\n", "\v", "\f", "\u0085", "\u2028", "\u00A0",
      "\u3000", "a", "text", "```", "\u0663", "\u00E9", "`", "- - -", "1. ", "> "};
  std::mt19937 random(7);
  for (int n = 0; n < 30000; ++n) {
    std::string text;
    const std::size_t length = random() % 14;
    for (std::size_t j = 0; j < length; ++j) text += pieces[random() % pieces.size()];
    ASSERT_EQ(MarkdownParser::blocks(text), blocksByPattern(text)) << ::testing::PrintToString(text);
  }
}

TEST(MarkdownBlocks, LongLinesParseInLinearTime) {
  const std::string spaces(100000, ' ');
  const std::string lineEnds(100000, '\r');
  check({
      {"heading after a long gap", "#" + spaces + "\rx", {B::heading(1, "x")}},
      {"heading whose text is one space", "#" + spaces + "\r", {B::heading(1, " ")}},
      {"heading of line ends", "#" + lineEnds, {B::paragraph("#" + lineEnds)}},
      {"bullet with a long gap", "-" + spaces + "x", {B::bullets({"x"})}},
      {"long rule", std::string(100000, '-'), {B::rule()}},
      {"long number", std::string(100000, '1') + ". x", {B::numbered(1, {"x"})}},
  });
}

}  // namespace
}  // namespace velmo

namespace velmo {
namespace VELMO_UNITY_ID {

// Items of a list block, or nothing.
const std::vector<std::string>* itemsOf(const MarkdownBlock& block) {
  if (const auto* b = std::get_if<MarkdownBlock::Bullets>(&block.value)) return &b->items;
  if (const auto* n = std::get_if<MarkdownBlock::Numbered>(&block.value)) return &n->items;
  return nullptr;
}

// Fed piece by piece, the stream has the blocks of all of its text after
// every piece, and what it says changed covers every change: the blocks
// before the first changed one, and a list's items before the first
// changed item, are as they were.
TEST(MarkdownBlocks, AStreamHasTheBlocksOfItsWholeTextAfterEveryPiece) {
  const std::vector<std::string> pieces = {
      "#",  "## ", "-",  "- ", "* ",  "+ ", "_",   "> ", ">",   "1. ", "3) ", "42",  "text", " more", "  ", "\t",
      "\n", "\n\n", "\r", "```", "```js", "---", "| a | b |", "|---|", "\u00A0", "\u2028", "\u00E9", "`", "**b**"};
  std::mt19937 random(11);
  for (int n = 0; n < 3000; ++n) {
    std::string text;
    const std::size_t length = random() % 24;
    for (std::size_t j = 0; j < length; ++j) text += pieces[random() % pieces.size()];
    MarkdownParser::Stream stream;
    std::vector<MarkdownBlock> before;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t piece = 1 + random() % 10;
      const MarkdownParser::Stream::Change change = stream.append(std::string_view(text).substr(at, piece));
      at = std::min(text.size(), at + piece);
      const std::string shown = text.substr(0, at);
      const std::vector<MarkdownBlock>& now = stream.blocks();
      ASSERT_EQ(stream.text(), shown);
      ASSERT_EQ(now, MarkdownParser::blocks(shown)) << ::testing::PrintToString(shown);
      ASSERT_LE(change.block, now.size()) << ::testing::PrintToString(shown);
      for (std::size_t i = 0; i < change.block; ++i)
        ASSERT_EQ(now[i], before.at(i)) << "block " << i << " of " << ::testing::PrintToString(shown);
      if (change.block < now.size() && change.block < before.size() && itemsOf(now[change.block]) &&
          now[change.block].value.index() == before[change.block].value.index()) {
        const auto& items = *itemsOf(now[change.block]);
        const auto& was = *itemsOf(before[change.block]);
        for (std::size_t i = 0; i < change.item; ++i)
          ASSERT_EQ(items.at(i), was.at(i)) << "item " << i << " of " << ::testing::PrintToString(shown);
      }
      before = now;
    }
  }
  // Cleared, it starts again.
  MarkdownParser::Stream stream;
  stream.append("# a\n\n- b\n- c");
  stream.clear();
  stream.append("text");
  EXPECT_EQ(stream.blocks(), std::vector<MarkdownBlock>{MarkdownBlock::paragraph("text")});
}

}  // namespace
}  // namespace velmo
