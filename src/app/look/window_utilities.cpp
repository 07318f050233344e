#include "app/look/window_utilities.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QShortcut>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "app/look/painting.h"

namespace velmo {

WindowDragArea* WindowDragArea::install(QWidget* region, bool showsHand, std::function<void()> onMoved) {
  return new WindowDragArea(region, showsHand, std::move(onMoved));
}

WindowDragArea::WindowDragArea(QWidget* region, bool showsHand, std::function<void()> onMoved)
    : QObject(region), region_(region), showsHand_(showsHand), onMoved_(std::move(onMoved)) {
  region_->installEventFilter(this);
  // Transparent parts of the region take the drag as well.
  region_->setAttribute(Qt::WA_NoMousePropagation, false);
  if (showsHand_) region_->setCursor(Qt::OpenHandCursor);
}

bool WindowDragArea::eventFilter(QObject* watched, QEvent* event) {
  if (watched != region_) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() != Qt::LeftButton) return false;
      pressed_ = true;
      dragging_ = false;
      pressGlobal_ = e->globalPosition().toPoint();
      windowStart_ = region_->window()->pos();
      return true;
    }
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (!pressed_ || !(e->buttons() & Qt::LeftButton)) return false;
      const QPoint delta = e->globalPosition().toPoint() - pressGlobal_;
      if (!dragging_ && delta.manhattanLength() < QApplication::startDragDistance()) return true;
      if (!dragging_) {
        dragging_ = true;
        if (showsHand_) region_->setCursor(Qt::ClosedHandCursor);
      }
      region_->window()->move(windowStart_ + delta);
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() != Qt::LeftButton || !pressed_) return false;
      pressed_ = false;
      if (dragging_) {
        dragging_ = false;
        if (showsHand_) region_->setCursor(Qt::OpenHandCursor);
        if (onMoved_) onMoved_();
      }
      return true;
    }
    default:
      return false;
  }
}

namespace {

// One registration: sees the window's Close event and, when the close goes
// through (the window hides right after), runs the action and removes itself.
class CloseWatcher : public QObject {
 public:
  CloseWatcher(QWidget* window, std::function<void()> action)
      : QObject(window), window_(window), action_(std::move(action)) {
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != window_) return false;
    if (event->type() == QEvent::Close) {
      closing_ = true;
      // A refused close leaves no Hide behind; forget it on the next turn.
      QTimer::singleShot(0, this, [this] { closing_ = false; });
    } else if (event->type() == QEvent::Hide && closing_) {
      closing_ = false;
      window_->removeEventFilter(this);
      auto action = std::move(action_);
      deleteLater();
      if (action) action();
    }
    return false;
  }

 private:
  QPointer<QWidget> window_;
  std::function<void()> action_;
  bool closing_ = false;
};

// Escape that reached the window unused closes it. Key events travel from
// the focused widget up to the window until one takes them, so a field or a
// page that uses Escape keeps it.
class EscapeCloser : public QObject {
 public:
  EscapeCloser(QWidget* window, std::function<bool()> allowed)
      : QObject(window), window_(window), allowed_(std::move(allowed)) {
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != window_ || event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier) return false;
    if (allowed_ && !allowed_()) return false;
    // After this event: the close deletes windows that go when closed.
    QTimer::singleShot(0, window_, [window = window_] {
      if (window) window->close();
    });
    return true;
  }

 private:
  QPointer<QWidget> window_;
  std::function<bool()> allowed_;
};

}  // namespace

void WindowClose::whenClosed(QWidget* window, std::function<void()> action) {
  if (!window) return;
  new CloseWatcher(window, std::move(action));
}

void WindowClose::closeOnKeys(QWidget* window, std::function<bool()> escapeCloses) {
  if (!window) return;
  auto* close = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), window);
  close->setContext(Qt::WindowShortcut);
  QObject::connect(close, &QShortcut::activated, window, [window] { window->close(); });
  new EscapeCloser(window, std::move(escapeCloses));
}

namespace WindowShape {

QRegion card(const QRectF& body, qreal radius, QPointF shadow) {
  QRegion shape(Paint::roundedRect(body, radius).toFillPolygon().toPolygon());
  shape += QRegion(Paint::roundedRect(body.translated(shadow), radius).toFillPolygon().toPolygon());
  return shape;
}

void cut(QWidget* window, const QRegion& shape) {
  // Qt reads an empty mask as none: one pixel outside the window shows
  // nothing instead.
  const QRegion mask = shape.isEmpty() ? QRegion(-1, -1, 1, 1) : shape;
  if (window->mask() != mask) window->setMask(mask);
}

void uncut(QWidget* window) {
  if (!window->mask().isEmpty()) window->clearMask();
}

}  // namespace WindowShape

}  // namespace velmo
