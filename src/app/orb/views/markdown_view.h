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
// inline Markdown only: line-start markers in it are text. GUI thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <QTextDocument>
#include <QTextCharFormat>
#include <QWidget>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/look/theme.h"
#include "app/orb/views/emoji_objects.h"
#include "core/markdown.h"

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

// A read-only, selectable run of inline Markdown that is exactly as tall as
// its text. It lays out and paints its document itself, with no scroll area
// or viewport around it: an answer is many of these, and each streamed piece
// repaints the ones on screen. Mouse selection (by character, by word after
// a double click), a copy of the selection (also to the X primary
// selection), a context menu, link hover and tool tips, and the text for
// assistive technology come from here. Loads no resource; a click on a link
// goes to SafeLinks.
class MarkdownText : public QWidget {
  Q_OBJECT

 public:
  MarkdownText(const QFont& font, const ThemeColor& color, qreal opacity, bool selectable, QWidget* parent = nullptr);

  // True when the text's height at the width it is laid out at changed (or
  // it is not laid out yet): only then do the layouts around it need to
  // measure again.
  bool setMarkdown(std::string_view markdown);
  const std::string& markdown() const { return source_; }
  // From now on the text is shown verbatim (no inline parse) on lines that
  // never wrap, and the view is as wide as its longest line: a code block.
  // Its holder sizes it (setMarkdown() says when its size changed). Set
  // before the first text.
  void setVerbatim();
  bool isVerbatim() const { return verbatim_; }

  // Emoji stand in the document as one object character each (see
  // EmojiObjects); the texts given here have them as their characters.
  QTextDocument* document() const { return document_; }
  QString toPlainText() const;
  bool isSelectable() const { return selectable_; }
  // The selected text, as a copy gives it.
  QString selectedText() const;
  void selectAll();
  // Puts the selection on the clipboard, as text and as rich text.
  void copy() const;
  // The link target under a point, empty where there is none.
  QString anchorAt(const QPoint& point) const;

  bool hasHeightForWidth() const override { return !verbatim_; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  QVariant loadResource(int type, const QUrl& name);

 protected:
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  friend class MarkdownTextAccessible;
  static void installAccessibleText();
  bool render(std::size_t grownFrom = std::string::npos);
  // The inline runs from the first one not fixed yet on, fixing the lines
  // completed since when it can. False when the parse failed.
  bool parseFrom(std::vector<InlineRun>& runs);
  std::optional<QString> plainTail(std::size_t grownFrom) const;
  bool settled(int before, int laid, QSize verbatimBefore);
  int positionAt(const QPointF& point) const;
  // Offsets in the text as toPlainText() gives it from document positions,
  // and back (an offset inside an emoji gives the emoji's position).
  int textOffset(int position) const;
  int documentPosition(int offset) const;
  const std::vector<EmojiObjects::Place>& emojiPlaces() const;
  void setSelection(int anchor, int position);
  void setClipboardSelection() const;

  QTextDocument* document_;
  std::string source_;
  std::vector<InlineRun> runs_;  // as the document shows them
  // The text's first lines, which nothing after them can change (no mark in
  // them is left open, and their last line ends as no line break does): a
  // piece parses only the lines after them, a table or a long list item
  // only its last row.
  struct Fixed {
    std::size_t end = 0;   // source bytes, up to and with a line feed
    std::size_t runs = 0;  // the runs they gave; the last may grow into what follows
    int chars = 0;         // document characters before that last run
    InlineSeam seam;
    std::size_t tried = 0;  // the line end last tried as `end`
  };
  Fixed fixed_;
  // The last few heights asked for, by width.
  mutable std::array<std::pair<int, int>, 3> heights_{{{-1, 0}, {-1, 0}, {-1, 0}}};
  mutable std::size_t nextHeight_ = 0;
  // Where the document's emoji stand, found when first asked after a change.
  mutable std::optional<std::vector<EmojiObjects::Place>> places_;
  QFont font_;
  const ThemeColor* color_;
  qreal opacity_;
  bool selectable_;
  bool verbatim_ = false;
  // The selection, as document positions; equal when there is none.
  int anchor_ = 0;
  int position_ = 0;
  // A press in progress: where, on which link, whether it selects by word
  // and whether it has moved into a drag.
  bool pressed_ = false;
  bool byWord_ = false;
  bool dragged_ = false;
  QPoint pressedAt_;
  QString pressedLink_;
  int wordStart_ = 0, wordEnd_ = 0;
};

class MarkdownView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kBlockSpacing = 8;
  static constexpr int kListSpacing = 4;
  static constexpr qreal kBodySize = 13;
  static constexpr qreal kCodeSize = 12.5;
  static constexpr qreal kCodeLabelSize = 10.5;

  explicit MarkdownView(QWidget* parent = nullptr);

  void setText(std::string_view text);
  const std::string& text() const { return stream_.text(); }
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
  // The widget of the block at an index (tests, the benchmark).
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
  std::vector<int> heights_;  // measured at laidWidth_
  std::vector<int> tops_;
  int laidWidth_ = -1;
  int total_ = 0;
  std::vector<Block*> changed_;  // blocks whose own layout settled anew
  mutable std::pair<int, int> otherWidth_{-1, 0};  // the last height asked for at another width
  int updates_ = 0;
};

}  // namespace velmo
