// The inline parse of one block's Markdown text (strong, emphasis, code
// spans, links, strike-through) into styled runs, by md4c. Raw HTML is taken
// as text and pictures as their alt text; what would start a block of its
// own at a line start stays text (the block parser already decided the
// blocks), and line breaks, blank lines and indentation stay. A text that
// grows can be parsed in stretches of lines, each going on from where the
// lines before it left off.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

// One styled run of inline text.
struct InlineRun {
  QString text;
  bool strong = false;
  bool emphasis = false;
  bool code = false;
  bool strike = false;
  QString link;  // the target as written, empty when the run is no link
  friend bool operator==(const InlineRun&, const InlineRun&) = default;
};

// Where the inline parse of a block's text stands at the end of a line: the
// last run it showed and the source after that run not shown yet (with the
// line feed), from which the parse of the lines after it goes on.
struct InlineSeam {
  std::optional<InlineRun> last;
  std::string rest;
  bool started = false;  // something was shown
};

// What the parse of a stretch of lines gives.
struct InlineStretch {
  std::vector<InlineRun> runs;
  InlineSeam seam;    // where the next line goes on from
  bool open = false;  // a mark is left that later lines could pair with
  bool failed = false;
};

// The inline parse of a stretch of a block's lines that goes on from the
// lines before it (`before`, empty for the first): its runs begin with the
// last run before it, which the stretch may extend.
InlineStretch parseInline(std::string_view markdown, const InlineSeam& before);

}  // namespace velmo
