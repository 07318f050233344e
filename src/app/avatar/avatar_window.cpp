#include "app/avatar/avatar_window.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <cmath>

#include <QPainter>

#include "app/avatar/visible_pixels.h"
#include "app/look/window_utilities.h"
#include "platform/panel_window.h"
#include "platform/window_shape.h"
#include "platform/x11_display.h"
// After Xlib.
#include "platform/x11_extensions.h"

namespace velmo {

namespace {

void setDropTarget(bool& state, bool on, const std::function<void(bool)>& report) {
  if (state == on) return;
  state = on;
  if (report) report(on);
}

// The input shape: the hit circle as one rectangle per row, so presses and
// drops outside it reach the window below.
void shapeInputToCircle(QWidget* window) {
  Display* d = x11::display();
  const x11::XextCalls* xext = x11::xext();
  if (!d || xext == nullptr) return;
  std::vector<XRectangle> rows;
  const double c = AvatarView::kSide / 2, r = AvatarWindow::kHitRadius;
  for (int y = static_cast<int>(c - r); y < static_cast<int>(c + r); ++y) {
    const double dy = y + 0.5 - c;
    const double half = std::sqrt(std::max(0.0, r * r - dy * dy));
    const int x0 = static_cast<int>(std::ceil(c - half - 0.5)), x1 = static_cast<int>(std::floor(c + half - 0.5));
    if (x1 < x0) continue;
    rows.push_back(XRectangle{static_cast<short>(x0), static_cast<short>(y), static_cast<unsigned short>(x1 - x0 + 1),
                              1});
  }
  xext->shapeCombineRectangles(d, static_cast<::Window>(window->winId()), ShapeInput, 0, 0, rows.data(),
                               static_cast<int>(rows.size()), ShapeSet, YXBanded);
  XFlush(d);
}

}  // namespace

AvatarWindow::AvatarWindow(AvatarModel* model, AvatarView::Sources sources, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      view_(new AvatarView(model, std::move(sources), nullptr, nullptr, nullptr, this)) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(static_cast<int>(AvatarView::kSide), static_cast<int>(AvatarView::kSide));
  view_->setAttribute(Qt::WA_TransparentForMouseEvents);
  setAcceptDrops(true);
  composited_ = WindowShape::compositorRunning();
  view_->setFullStrength(!composited_);
  connect(view_, &AvatarView::framePainted, this, &AvatarWindow::updateShape);
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) comeBackFromMinimised();
  });
}

void AvatarWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && isMinimized()) {
    // After the window manager is done with the change it is making.
    QTimer::singleShot(0, this, &AvatarWindow::comeBackFromMinimised);
  }
}

void AvatarWindow::comeBackFromMinimised() {
  // While the user is elsewhere (the desktop shown, another app) it stays
  // put away with the rest.
  if (!isVisible() || !isMinimized() || QGuiApplication::applicationState() != Qt::ApplicationActive) return;
  setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
}

void AvatarWindow::setComposited(bool composited) {
  if (composited_ == composited) return;
  composited_ = composited;
  view_->setFullStrength(!composited);
  updateShape();
}

void AvatarWindow::setCutAway(bool cut) {
  if (cutAway_ == cut) return;
  cutAway_ = cut;
  updateShape();
}

void AvatarWindow::updateShape() {
  if (composited_) {
    WindowShape::uncut(this);
    return;
  }
  if (cutAway_) {
    // A shape of no rectangles, set through X: Qt reads an empty region as
    // no mask at all.
    WindowShape::setEmpty(winId(), true);
    shapeSetByHand_ = true;
    return;
  }
  // Qt keeps the mask it last set; after a shape set by hand it must send
  // its own again even when unchanged.
  if (shapeSetByHand_) clearMask();
  shapeSetByHand_ = false;
  WindowShape::cut(this, visiblePixels(view_->fullStrengthPicture()));
}

bool AvatarWindow::inCircle(QPointF local) {
  const double c = AvatarView::kSide / 2;
  return std::hypot(local.x() - c, local.y() - c) <= kHitRadius;
}

std::optional<std::string> AvatarWindow::dropText(const QMimeData& data) {
  std::string files;
  for (const QUrl& url : data.urls()) {
    if (!url.isLocalFile()) continue;
    files += (files.empty() ? "Files:\n" : "\n") + url.toLocalFile().toStdString();
  }
  if (!files.empty()) return files;
  if (data.hasText() && !data.text().isEmpty()) return data.text().toStdString();
  return std::nullopt;
}

void AvatarWindow::mousePressEvent(QMouseEvent* event) {
  if (!inCircle(event->position())) return event->ignore();
  if (event->button() == Qt::RightButton) {
    if (onMenu) onMenu(event->globalPosition().toPoint());
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  pressAt_ = event->globalPosition();
  dragFrom_.reset();
}

void AvatarWindow::mouseMoveEvent(QMouseEvent* event) {
  const QPointF at = event->globalPosition();
  if (pressAt_) {
    const QPointF d = at - *pressAt_;
    if (std::hypot(d.x(), d.y()) <= kDragSlop) return;
    dragFrom_ = *pressAt_;
    dragOrigin_ = pos();
    pressAt_.reset();
    if (onDragged) onDragged();
  }
  if (dragFrom_) move(dragOrigin_ + (at - *dragFrom_).toPoint());
}

void AvatarWindow::mouseReleaseEvent(QMouseEvent* event) {
  const bool click = pressAt_.has_value() && event->button() == Qt::LeftButton;
  pressAt_.reset();
  dragFrom_.reset();
  if (click && onClick) onClick();
}

void AvatarWindow::enterEvent(QEnterEvent*) {
  if (onHover) onHover(true);
}

void AvatarWindow::leaveEvent(QEvent*) {
  if (onHover) onHover(false);
}

void AvatarWindow::dragEnterEvent(QDragEnterEvent* event) {
  setDropTarget(dropTarget_, true, onDropTarget);
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void AvatarWindow::dragMoveEvent(QDragMoveEvent* event) {
  if (inCircle(event->position())) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void AvatarWindow::dragLeaveEvent(QDragLeaveEvent*) { setDropTarget(dropTarget_, false, onDropTarget); }

void AvatarWindow::dropEvent(QDropEvent* event) {
  setDropTarget(dropTarget_, false, onDropTarget);
  const auto text = inCircle(event->position()) ? dropText(*event->mimeData()) : std::nullopt;
  if (!text) return event->ignore();
  if (onDrop) onDrop(*text);
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void AvatarWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  if (onMoved) onMoved();
}

void AvatarWindow::setVisible(bool visible) {
  if (visible) {
    winId();
    WindowPlace::keepWhileMapping(this);
    // The avatar follows the screens by its own rules.
    WindowPlace::placesItself(this);
    PanelWindow::prepareToShow(windowHandle());
    // Set at every show: the window manager copies the shape to its frame
    // when it maps the window.
    shapeInputToCircle(this);
    updateShape();
  }
  QWidget::setVisible(visible);
}

}  // namespace velmo
