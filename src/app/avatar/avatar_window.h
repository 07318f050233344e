// AvatarWindow: the desktop avatar's floating 150 × 150 window. It shows an
// AvatarView and takes the pointer only within 32 points of its centre: a
// press and release there is a click unless the pointer moved more than 3
// points, which makes it a drag that moves the window by hand; a right
// click asks for the context menu; files and text dropped on it become one
// text. It never takes the keyboard. What happens then is up to the
// callbacks. GUI thread.
#pragma once

#include <QPoint>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "app/avatar/avatar_view.h"

class QMimeData;

namespace velmo {

class AvatarModel;

class AvatarWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kHitRadius = 32;
  static constexpr double kDragSlop = 3;

  explicit AvatarWindow(AvatarModel* model, AvatarView::Sources sources = {}, QWidget* parent = nullptr);

  std::function<void()> onClick;
  std::function<void(const std::string& text)> onDrop;
  std::function<void(bool)> onHover;
  std::function<void(bool)> onDropTarget;
  std::function<void()> onDragged;
  // The window moved (by a drag or otherwise); its new top-left in root
  // coordinates.
  std::function<void()> onMoved;
  // A right click at a root position.
  std::function<void(QPoint)> onMenu;

  // Whether a point in the window's own coordinates belongs to the avatar.
  static bool inCircle(QPointF local);
  // The text a drop gives: "Files:" and one local file path a line, else the
  // plain text when not empty; nothing: refused.
  static std::optional<std::string> dropText(const QMimeData& data);

  AvatarView* view() const { return view_; }
  void setVisible(bool visible) override;

  // Whether a compositor blends the window's clear pixels with what is
  // below. Without one the window is cut to its pixels of half opacity or
  // more, frame by frame.
  void setComposited(bool composited);
  bool isComposited() const { return composited_; }
  // Without a compositor: shows no pixel at all (opacity does nothing
  // there), or the avatar again.
  void setCutAway(bool cut);
  // Cuts the window to what it shows now (nothing with a compositor).
  void updateShape();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // Shown again when the window manager left it minimised (as it does to
  // every other window when the user leaves "show desktop" for one) while
  // the user is in the app: it has no taskbar entry to be brought back by.
  void comeBackFromMinimised();

  AvatarView* view_;
  std::optional<QPointF> pressAt_;  // root position of a press that may still be a click
  std::optional<QPointF> dragFrom_;  // root position the current window drag started at
  QPoint dragOrigin_;
  bool dropTarget_ = false;
  bool composited_ = false;
  bool cutAway_ = false;
  bool shapeSetByHand_ = false;
};

}  // namespace velmo
