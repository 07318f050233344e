// The widgets of a MarkdownView's blocks: a heading, a paragraph or a quote
// (TextBlock), a bulleted or numbered list (ListBlock), a code block with
// its language and copy key (CodeBlock) and a rule (RuleBlock). Each is made
// inside the page its view is filling, and tells the view when its own
// layout settles anew. GUI thread only.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QSize>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/orb/views/markdown_text.h"
#include "app/orb/views/markdown_view.h"
#include "core/markdown.h"

class QAbstractButton;
class QLabel;
class QScrollArea;

namespace velmo {

// One block's widget. When its own layout settles anew (its text was set
// again, its font or colours changed), it tells the view, which measures
// that block again and moves only the blocks after it.
class MarkdownView::Block : public QWidget {
 public:
  // Made inside the page the view is filling.
  explicit Block(MarkdownView* view) : QWidget(view->filling_), view_(view) {}

 protected:
  void notifyView() { view_->blockChanged(this); }

  bool event(QEvent* event) override {
    if (event->type() == QEvent::LayoutRequest) notifyView();
    return QWidget::event(event);
  }

 private:
  MarkdownView* view_;
};

// A heading, a paragraph or a quote (with its bar).
class TextBlock : public MarkdownView::Block {
 public:
  enum class Kind { heading, paragraph, quote };

  TextBlock(Kind kind, int level, MarkdownView* view);
  bool matches(Kind kind, int level) const { return kind_ == kind && (kind != Kind::heading || level_ == level); }
  bool set(const std::string& text) { return text_->setMarkdown(text); }
  MarkdownText* text() const { return text_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {inset_.x(), inset_.y()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  Kind kind_;
  int level_;
  QPoint inset_;
  MarkdownText* text_;
};

// The items stand one under the other, each its marker (a bullet or a
// number, at the top) and 8 points on its text. Placed by hand, not by
// layouts, and measured row by row: a streamed piece in the last item costs
// no layout pass and no walk over the items above it. The rows stand in
// pages of kPageRows, so that painting and the search for opaque children
// walk the pages and then the rows of the pages they meet, not every item
// of a long list.
class ListBlock : public MarkdownView::Block {
 public:
  static constexpr int kMarkSpacing = 8;
  static constexpr std::size_t kPageRows = 32;

  ListBlock(bool numbered, MarkdownView* view);
  bool isNumbered() const { return numbered_; }
  MarkdownText* lastText() const { return rows_.empty() ? nullptr : rows_.back().text; }

  // Whether set() with these would change nothing; items before `from` are
  // those last set.
  bool shows(std::int64_t start, const std::vector<std::string>& items, std::size_t from) const;
  // Items before `from` are those last set: they are not looked at again.
  bool set(std::int64_t start, const std::vector<std::string>& items, std::size_t from = 0);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, 0}; }

  // Hanging from the top, the list's last page repaints only the new strip
  // at its bottom as it grows, not the items above.
  void setHeld(bool held);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  class Page;
  class ThemedNumber;

  struct Row {
    QWidget* mark = nullptr;
    QLabel* number = nullptr;
    MarkdownText* text = nullptr;
    QSize markSize;  // as a layout gives it: its hint within its bounds
  };

  // The rows of a page measured anew by themselves (their font or colours
  // changed): the list measures them again and moves what follows.
  void pageChanged(QWidget* page);
  // The marker's size as a layout gives it: its hint within its bounds (a
  // bullet has a fixed size and no hint). Kept with the row: a number's
  // hint is measured anew on every call.
  static void measureMark(Row& row);
  static int rowHeight(const Row& row, int width);
  // Measures the rows from `first` on at the list's width and puts them
  // and their pages in their places; the rows before keep theirs.
  void arrange(std::size_t first);
  Row makeRow(std::size_t index);
  void number(std::size_t i);
  void holdLastPage();

  bool numbered_;
  std::int64_t start_ = 1;
  bool held_ = false;
  std::vector<Row> rows_;
  std::vector<QWidget*> pages_;  // row i stands in page i / kPageRows
  // Each row's height and top at laidWidth_.
  int laidWidth_ = -1;
  std::vector<int> measured_;
  std::vector<int> tops_;
  int total_ = 0;
  mutable std::pair<int, int> other_{-1, 0};  // the last height asked for at another width
};

class CodeBlock : public MarkdownView::Block {
 public:
  explicit CodeBlock(MarkdownView* view);

  bool shows(const std::optional<std::string>& language, const std::string& code) const;
  bool set(const std::optional<std::string>& language, const std::string& code);
  // Lines wider than the block show a sideways scroll bar under them, and
  // the block grows by it (else they scroll by a sideways wheel only).
  void setScrollBar(bool shown);
  bool hasScrollBar() const { return scrollBar_; }
  QScrollArea* scroller() const { return scroll_; }
  bool hasHeightForWidth() const override { return scrollBar_; }
  int heightForWidth(int width) const override;
  MarkdownText* code() const { return code_; }
  QAbstractButton* copyKey() const { return copy_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The scroll bar's height at a width of the block, 0 without one.
  int barHeight(int width) const;
  // Sizes the code's view for a width of the block; true when it changed.
  bool fit(int width);
  void recolor();

  // Around the code inside the scrolled box.
  static constexpr QMargins kCodeInset{12, 4, 12, 12};

  QLabel* language_;
  QAbstractButton* copy_;
  QWidget* box_;
  MarkdownText* code_;
  QScrollArea* scroll_;
  bool scrollBar_ = false;
  bool recoloring_ = false;
};

class RuleBlock : public MarkdownView::Block {
 public:
  explicit RuleBlock(MarkdownView* view);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Guesses of heights at a width from the text alone, for what has no widget
// (nothing is laid out): each line as many lines as its characters fill at
// the font's usual width per character.
namespace MarkdownGuess {

int block(const MarkdownBlock& block, int width);
// A whole answer's, read line by line (fences kept apart) without the block
// parser.
int text(std::string_view markdown, int width);

}  // namespace MarkdownGuess

}  // namespace velmo
