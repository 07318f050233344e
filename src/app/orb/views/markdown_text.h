// MarkdownText: one block's inline Markdown as a read-only, selectable text
// that lays out and paints its own document (see the class).
#pragma once

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QTextDocument>
#include <QWidget>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/look/theme.h"
#include "app/orb/views/emoji_objects.h"
#include "app/orb/views/markdown_inline.h"

namespace velmo {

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
  // Laid out at the text's width, as it is painted.
  QTextDocument* document() const;
  QString toPlainText() const;
  bool isSelectable() const { return selectable_; }
  // The selected text, as a copy gives it.
  QString selectedText() const;
  bool hasSelection() const { return anchor_ != position_; }
  void selectAll();
  // Puts the selection on the clipboard, as text and as rich text.
  void copy() const;
  // The link target under a point, empty where there is none.
  QString anchorAt(const QPoint& point) const;

  // How many times the document laid out its text: at a new width, or for
  // text set or added (each lays out the paragraphs it touched whole).
  int layouts() const { return layouts_; }

  bool hasHeightForWidth() const override { return !verbatim_; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  QVariant loadResource(int type, const QUrl& name);

 protected:
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;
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
  // The width the text was given, or -1 before it was given one; and the
  // document laid out at it again after heightForWidth() left it at another.
  int shownWidth() const;
  void layOutShown() const;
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
  // Whether the document is being laid out at a width only to measure it,
  // or back at the shown one: nothing shown changes.
  mutable bool measuring_ = false;
  int layouts_ = 0;
  // Where the document's emoji stand, found when first asked after a change.
  mutable std::optional<std::vector<EmojiObjects::Place>> places_;
  QFont font_;
  const ThemeColor* color_;
  qreal opacity_;
  // The ink the document's runs were given (none before the first render).
  QColor ink_;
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

}  // namespace velmo
