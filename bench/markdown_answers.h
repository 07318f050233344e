// Model answers in Markdown for the benchmarks of the answer views, of four
// kinds: a mix of headings, paragraphs with inline styles, lists, quotes
// and code blocks with blank lines between them; prose in paragraphs; one
// long table; one long tight list. The last two have no blank line at all,
// so their one block is as long as the answer.
#pragma once

#include <cstddef>
#include <string>

namespace velmo::bench {

enum class AnswerKind { mixed, prose, table, list };
inline constexpr const char* kAnswerKindNames[] = {"mixed", "prose", "table", "list"};

// The i-th of the parts an answer of a kind repeats (a table's rows come
// after its header, see answerOf()).
inline std::string answerPart(AnswerKind kind, int i) {
  switch (kind) {
    case AnswerKind::mixed:
      return "## A heading for this part\n\n"
             "A paragraph with **bold**, *emphasis*, `code` and a [link](https://example.com) that runs on for a "
             "while so that it wraps over more than one line in the orb.\n\n"
             "- the first point of a list\n- a second point with `code`\n- a third point\n\n"
             "1. step one\n2. step two\n\n"
             "> A quoted line from somewhere.\n\n"
             "```python\nfor i in range(10):\n    print(i)\n```\n\n";
    case AnswerKind::prose:
      return "The answer goes on in plain sentences, the way most answers do: a claim, a reason for it, and an "
             "example that makes it concrete. Part " +
             std::to_string(i) +
             " adds a little more, with a comma here and there, a number like 42 and a closing thought, "
             "so that each paragraph wraps over several lines in the orb.\n\n";
    case AnswerKind::table:
      return "| item " + std::to_string(i) + " | **" + std::to_string(i * 7 % 100) +
             "** | a short note with `code` and words |\n";
    case AnswerKind::list:
      return "- point " + std::to_string(i) + ": a line with **bold**, `code` and a few more words\n";
  }
  return {};
}

// Whole parts of a kind until the text is at least `length` long.
inline std::string wholeAnswerOf(AnswerKind kind, std::size_t length) {
  std::string out = kind == AnswerKind::table ? "| Name | Value | Notes |\n|---|---:|---|\n" : "";
  for (int i = 0; out.size() < length; ++i) out += answerPart(kind, i);
  return out;
}

// Text of a kind, cut at exactly `length`.
inline std::string answerOf(AnswerKind kind, std::size_t length) {
  std::string out = wholeAnswerOf(kind, length);
  out.resize(length);
  return out;
}

}  // namespace velmo::bench
