// What the keyboard-first quick panels (the clipboard history and the
// command palette) share: the header with a symbol and the search field, the
// hairline dividers, the scrolling column of rows, and the row itself, which
// draws the selection (ink at 8 % on a rounded rectangle of radius 9) and
// turns the mouse into callbacks. Each panel paints its rows' content. GUI
// thread.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace velmo {

// The size of the quick panels' small texts: status lines, hints, captions.
constexpr qreal kCaptionSize = 10;

// A 1-point rule of ink at 40 % of the edge's 25 %.
class QuickDivider : public QWidget {
 public:
  QuickDivider();

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The header row: the symbol in the secondary colour and a frameless field
// (18 pt light) that takes the rest, 10 points apart, 16 points of padding.
struct QuickHeader {
  QWidget* widget = nullptr;
  QLabel* symbol = nullptr;
  QLineEdit* field = nullptr;
};
QuickHeader makeQuickHeader(const QString& placeholder, const QString& fieldName);

// A vertically scrolling column for rows (8 points of padding, 2 between
// rows) through which the card shows; `rows` receives the column's layout.
QScrollArea* makeQuickList(QVBoxLayout*& rows);

// One row of a quick list. Its whole rectangle takes the mouse: a click
// (press and release inside) calls `clicked`, the pointer coming in calls
// `hovered`, the context menu key or right button calls `menu`.
class QuickRow : public QWidget {
 public:
  static constexpr int kPadH = 10;
  static constexpr int kPadV = 7;
  static constexpr qreal kRadius = 9;

  std::function<void()> clicked;
  std::function<void()> hovered;
  std::function<void(QPoint global)> menu;

  QuickRow();
  void setSelected(bool selected);
  bool isSelected() const { return selected_; }

 protected:
  // Paints the content over the selection.
  virtual void paintContent(QPainter& painter) = 0;

  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  bool selected_ = false;
};

}  // namespace velmo
