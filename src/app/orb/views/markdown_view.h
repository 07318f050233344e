// MarkdownView: a model answer given as Markdown, drawn as a column of
// selectable plain-text views, one per block (headings, paragraphs, lists,
// quotes, code blocks with a copy key, rules). The blocks come from the core
// block parser; the styling inside a block (strong, emphasis, code spans,
// links, strike-through) from md4c, laid down as character formats.
//
// Model text is never read as HTML: HTML in an answer is shown as its text,
// pictures show their alt text and nothing is ever fetched; links go to
// SafeLinks only.
//
// setText() with text that goes on from the last reads only what was added
// and the last line again (the block parser reads one line at a time); a
// fence not yet closed already shows as code. A block whose content did not
// change keeps its widget, its measured height and its place (blocks are
// matched by position), and a list refills only its items from the first
// changed one; a block's inline parse goes on from its last line that
// nothing after it can change. So a streaming answer costs about the
// piece's own work, even inside a long table or list. Each block's text is
// inline Markdown only: line-start markers in it are text.
//
// A view in a scrolled list can be told which of its lines show
// (setShownLines()): from then on only the blocks that meet them have
// widgets, and the others stand as a guess of their height from their text
// until they are shown. A long answer then costs about what shows of it.
// GUI thread only.
#pragma once

#include <QFont>
#include <QPointer>
#include <QSize>
#include <QWidget>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/orb/views/markdown_inline.h"
#include "app/orb/views/markdown_text.h"
#include "core/markdown.h"

namespace velmo {

class MarkdownView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kBlockSpacing = 8;
  static constexpr int kListSpacing = 4;
  static constexpr qreal kBodySize = 13;
  static constexpr qreal kCodeSize = 12.5;
  static constexpr qreal kCodeLabelSize = 10.5;
  // How far from the shown lines a block keeps its widget (see
  // setShownLines()).
  static constexpr int kKeptAround = 2000;
  // When a block meeting the shown lines is not made yet, the blocks this
  // far beyond them are made with it (a screenful of the orb).
  static constexpr int kMadeAhead = 400;
  // Blocks beyond kKeptAround are let go once one of them stands this much
  // further out, all together.
  static constexpr int kLetGoSlack = 600;

  explicit MarkdownView(QWidget* parent = nullptr);

  void setText(std::string_view text);
  const std::string& text() const { return stream_.text(); }
  // From now on only the blocks that meet these lines of the view (in its
  // own coordinates) are made, with those kMadeAhead beyond them, and a
  // block more than kKeptAround points from them lets go of its widget
  // (keeping its height) unless text in it is selected, a batch at a time
  // (kLetGoSlack). Before the first call every block is made; a range with
  // `bottom` above `top` makes none. True when it made a block (the blocks
  // below it moved).
  bool setShownLines(int top, int bottom);
  // A guess of the height of a Markdown text at a width, from its lines
  // alone (for a text not made into a view).
  static int guessedHeight(std::string_view markdown, int width);
  // Code blocks whose lines are wider than the view show a sideways scroll
  // bar (the orb's scroll only by a sideways wheel). For the blocks made
  // after the call.
  void setCodeScrollBars(bool shown) { codeScrollBars_ = shown; }

  // The inline parse of one run of text: md4c with strike-through, raw HTML
  // taken as text; what would start a block of its own at a line start
  // stays text, and line breaks, blank lines and indentation stay. Plain
  // text when it fails.
  static std::vector<InlineRun> inlineRuns(std::string_view markdown);
  // The font of a heading of a level.
  static QFont headingFont(int level);

  const std::vector<MarkdownBlock>& blocks() const { return stream_.blocks(); }
  // The widget of the block at an index (tests, the benchmark); nullptr
  // for a block not made yet (see setShownLines()).
  QWidget* blockWidget(std::size_t index) const { return index < widgets_.size() ? widgets_[index] : nullptr; }
  // How many block widgets have been made or refilled since the view was
  // made (tests of the reuse rule).
  int blockUpdates() const { return updates_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // The widget of one block; it reports its own new layouts to the view.
  class Block;

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* makeBlock(const MarkdownBlock& block, std::size_t index);
  // Makes the blocks not made yet that meet the shown lines.
  bool makeShown();
  // Lets go of the widgets of the blocks far from the shown lines.
  void letGoFar();
  // The height of the block at an index at a width: measured when it is
  // made, else guessed.
  int heightAt(std::size_t index, int width) const;
  // Puts a block's new content into its widget of the same kind; items of a
  // list before `item` are as they were. False when it showed it already.
  bool refill(QWidget* widget, const MarkdownBlock& next, std::size_t item);
  static int blockHeight(QWidget* block, int width);
  // Puts the blocks from an index on down in their places, each as tall as
  // measured; only a change of the total height is passed up.
  void place(std::size_t from);
  void blockChanged(Block* block);
  void forget(QWidget* block);
  // Lets the block at `last`, the last one, its page and its growing text
  // hang from the top, and no others.
  void holdTail(std::size_t last);
  void measureChanged();

  // The text and its blocks, read on piece by piece as the text grows.
  MarkdownParser::Stream stream_;
  bool codeScrollBars_ = false;
  // The blocks stand in a column laid out here, not by a QLayout: a block
  // that did not change keeps its measured height and its place, so a
  // growing answer measures and moves only its changed tail.
  static constexpr std::size_t kPageBlocks = 32;
  std::vector<QWidget*> widgets_;
  std::vector<int> shapes_;  // what each widget was made for (see shapeOf())
  std::vector<QWidget*> pages_;  // block i stands in page i / kPageBlocks
  QWidget* filling_ = nullptr;   // the page a block being made goes into
  QWidget* staticPage_ = nullptr;   // the page and block that hang from the top
  QWidget* staticBlock_ = nullptr;
  QPointer<MarkdownText> staticText_;  // the text that grows, in the last block
  std::vector<int> heights_;  // at laidWidth_, guessed for a block not made
  std::optional<std::pair<int, int>> shown_;  // the lines shown; none: all
  std::vector<int> tops_;
  int laidWidth_ = -1;
  int total_ = 0;
  std::vector<Block*> changed_;  // blocks whose own layout settled anew
  mutable std::pair<int, int> otherWidth_{-1, 0};  // the last height asked for at another width
  int updates_ = 0;
};

}  // namespace velmo
