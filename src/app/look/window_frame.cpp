#include "app/look/window_frame.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>

#include "platform/user_defaults.h"

namespace velmo::WindowFrame {

namespace {

// The frame the window manager last drew around a window of ours; nothing
// until one was framed.
QMargins gFrame;

QMargins frameOf(const QWidget* window) {
  // A window without a title bar is its own frame.
  if ((window->windowFlags() & (Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint)) ||
      window->windowType() == Qt::ToolTip)
    return {};
  const QRect frame = window->frameGeometry();
  const QRect inner = window->geometry();
  const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                         frame.bottom() - inner.bottom());
  if (!margins.isNull()) gFrame = margins;
  return margins.isNull() ? gFrame : margins;
}

QRect availableArea(const QWidget* window) {
  const QScreen* screen = window->isVisible() || window->testAttribute(Qt::WA_Moved)
                              ? QGuiApplication::screenAt(window->frameGeometry().center())
                              : nullptr;
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect();
}

// The window's size inside `room`. A window whose minimum is larger than
// the room takes the room as its minimum: what it shows scrolls or gives
// way, and its title bar and its bottom stay on the screen.
QSize fitted(QWidget* window, QSize room) {
  const QSize minimum = window->minimumSize();
  if (!room.isEmpty() && (minimum.width() > room.width() || minimum.height() > room.height()))
    window->setMinimumSize(minimum.boundedTo(room));
  return window->size().boundedTo(room).expandedTo(window->minimumSize()).boundedTo(window->maximumSize());
}

// The frame's left or top edge that keeps [start, start + length) inside
// [low, high): as near the wish as it can, at `low` when it is longer.
int within(int wish, int length, int low, int high) { return std::max(low, std::min(wish, high - length)); }

void place(QWidget* window, bool centred) {
  const QRect area = availableArea(window);
  if (area.isEmpty()) return;
  const QMargins frame = frameOf(window);
  const QSize size = fitted(window, area.size().shrunkBy(frame));
  if (size != window->size()) window->resize(size);
  const QSize outer = size.grownBy(frame);
  QPoint wish = window->frameGeometry().topLeft();
  if (centred) wish = area.center() - QPoint(outer.width() / 2, outer.height() / 2);
  const QPoint at(within(wish.x(), outer.width(), area.left(), area.right() + 1),
                  within(wish.y(), outer.height(), area.top(), area.bottom() + 1));
  if (centred || at != window->frameGeometry().topLeft()) window->move(at);
}

// Fits the window again once the window manager has mapped and framed it,
// now that its frame is known.
class FitOnceFramed : public QObject {
 public:
  explicit FitOnceFramed(QWidget* window) : QObject(window), window_(window) {
    setObjectName(QStringLiteral("velmoFitOnceFramed"));
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!window_) return false;
    if (watched == window_ && event->type() == QEvent::Show && window_->windowHandle() != nullptr) {
      window_->windowHandle()->installEventFilter(this);
    } else if (watched == window_->windowHandle() && event->type() == QEvent::Expose &&
               window_->windowHandle()->isExposed()) {
      // After Qt has taken in the frame it was mapped in.
      QTimer::singleShot(0, window_, [window = window_] {
        if (window && window->isVisible() && !window->isMaximized() && !window->isFullScreen()) fit(window);
      });
      window_->removeEventFilter(this);
      window_->windowHandle()->removeEventFilter(this);
      deleteLater();
    }
    return false;
  }

 private:
  QPointer<QWidget> window_;
};

void fitOnceFramed(QWidget* window) {
  if (window->findChild<QObject*>(QStringLiteral("velmoFitOnceFramed"), Qt::FindDirectChildrenOnly)) return;
  new FitOnceFramed(window);
}

class FrameKeeper : public QObject {
 public:
  FrameKeeper(QWidget* window, QString name) : QObject(window), window_(window), name_(std::move(name)) {
    timer_.setSingleShot(true);
    timer_.setInterval(400);
    connect(&timer_, &QTimer::timeout, this, [this] { save(); });
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != window_) return false;
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
        if (window_->isVisible()) timer_.start();
        break;
      case QEvent::Close:
      case QEvent::Hide:
        if (timer_.isActive() || event->type() == QEvent::Close) {
          timer_.stop();
          save();
        }
        break;
      default:
        break;
    }
    return false;
  }

 private:
  void save() {
    if (!window_ || !window_->isVisible()) return;
    UserDefaults::standard().set(key(name_).toStdString(), DefaultsValue::data(window_->saveGeometry().toStdString()));
  }

  QPointer<QWidget> window_;
  QString name_;
  QTimer timer_;
};

}  // namespace

QString key(const QString& name) { return QStringLiteral("windowFrame ") + name; }

bool hasSavedFrame(const QString& name) {
  const auto bytes = UserDefaults::standard().data(key(name).toStdString());
  return bytes && !bytes->empty();
}

void autosave(QWidget* window, const QString& name) {
  bool restored = false;
  if (const auto bytes = UserDefaults::standard().data(key(name).toStdString())) {
    restored = window->restoreGeometry(QByteArray::fromStdString(*bytes));
  }
  // A frame saved on a larger screen (or another one) comes back inside this
  // one.
  if (restored && !window->isMaximized() && !window->isFullScreen()) {
    fit(window);
  } else if (!restored) {
    centre(window);
  }
  new FrameKeeper(window, name);
}

void centre(QWidget* window) {
  place(window, true);
  fitOnceFramed(window);
}

void fit(QWidget* window) {
  place(window, false);
  if (!window->isVisible()) fitOnceFramed(window);
}

bool fitsAt(const QWidget* window, QPoint topLeft) {
  const QRect frame = QRect(topLeft, window->size()).marginsAdded(frameOf(window));
  const QScreen* screen = QGuiApplication::screenAt(frame.center());
  return screen != nullptr && screen->availableGeometry().contains(frame);
}

}  // namespace velmo::WindowFrame
