// The real pointer in the desktop tests: where X has a window and the
// pointer, bringing the pointer onto a widget so that Qt has seen it there
// before a button goes down, and what input a window got.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QInputEvent>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <optional>
#include <string>
#include <vector>

#include "core/text.h"
#include "x11/x11_session.h"

namespace velmo::test::x11 {

// The X= and Y= lines of xdotool's --shell output.
inline QPoint shellPoint(const std::string& out) {
  QPoint p(-1, -1);
  for (const std::string& line : text::split(out, "\n")) {
    if (line.rfind("X=", 0) == 0) p.setX(std::stoi(line.substr(2)));
    if (line.rfind("Y=", 0) == 0) p.setY(std::stoi(line.substr(2)));
  }
  return p;
}

// Where the X server has a window now (root coordinates), as xwininfo reads
// it. (xdotool's getwindowgeometry counts the offset in a window manager's
// frame twice: a framed window would never be where Qt has it.)
inline QPoint serverPosition(unsigned long window) {
  QPoint p(-1, -1);
  for (const std::string& line : text::split(run({"xwininfo", "-id", std::to_string(window)}).output.bytes(), "\n")) {
    const std::size_t x = line.find("Absolute upper-left X:");
    const std::size_t y = line.find("Absolute upper-left Y:");
    if (x != std::string::npos) p.setX(std::stoi(line.substr(x + 22)));
    if (y != std::string::npos) p.setY(std::stoi(line.substr(y + 22)));
  }
  return p;
}

// Where the X server has the pointer now (root coordinates).
inline QPoint pointerPosition() { return shellPoint(run({"xdotool", "getmouselocation", "--shell"}).output.bytes()); }

inline void movePointer(QPoint to) { run({"xdotool", "mousemove", std::to_string(to.x()), std::to_string(to.y())}); }

// Brings the pointer onto `widget` (its middle, or `local` in it) and waits until Qt has it
// there. The pointer first leaves the widget's window for the screen's
// corner farthest from it: a window that opened or grew under the resting
// pointer was never entered, and only the crossing into it tells Qt for
// certain which widget is under the pointer. A window still on its way into
// place (the window manager may map it elsewhere first) is followed: the
// pointer is aimed again wherever the widget is now, never sent the same
// way twice.
// A widget's class and name, for messages.
inline std::string describe(const QWidget* widget) {
  if (widget == nullptr) return "nothing";
  return std::string(widget->metaObject()->className()) + " \"" + widget->objectName().toStdString() + "\"";
}

inline ::testing::AssertionResult pointAt(QWidget* widget, std::optional<QPoint> local = std::nullopt) {
  QWidget* window = widget->window();
  const QRect screen = (window->screen() ? window->screen() : QGuiApplication::primaryScreen())->geometry();
  const QPoint centre = window->frameGeometry().center();
  QPoint outside;
  for (const QPoint corner : {screen.topLeft(), screen.topRight(), screen.bottomLeft(), screen.bottomRight()}) {
    const QPoint inset = corner + QPoint(corner.x() == screen.left() ? 2 : -2, corner.y() == screen.top() ? 2 : -2);
    if (outside.isNull() || (inset - centre).manhattanLength() > (outside - centre).manhattanLength()) outside = inset;
  }
  movePointer(outside);
  if (!waitUntil([&] { return !window->underMouse() && pointerPosition() == outside; })) {
    return ::testing::AssertionFailure() << "the pointer did not leave the window";
  }
  QPoint aimed(-1, -1);
  QElapsedTimer resting;
  resting.start();
  const bool over = waitUntil([&] {
    const QPoint at = widget->mapToGlobal(local.value_or(widget->rect().center()));
    if (at != aimed) {
      aimed = at;
      movePointer(aimed);
      resting.restart();
    } else if (!widget->underMouse() && resting.elapsed() > 250) {
      // A widget laid out into place under the resting pointer is entered
      // only once the pointer moves, as a hand on the mouse does. The
      // pointer stays a pixel over until Qt has had the move: sent there
      // and back at once, both moves reach Qt as the last one, where the
      // pointer already was, and nothing is entered.
      movePointer(aimed + QPoint(1, 0));
      waitUntil([&] { return widget->underMouse(); }, std::chrono::milliseconds(500));
      movePointer(aimed);
      resting.restart();
    }
    return widget->underMouse() && pointerPosition() == aimed &&
           serverPosition(window->winId()) == window->geometry().topLeft();
  });
  if (over) return ::testing::AssertionSuccess();
  const QPoint pointer = pointerPosition();
  const QPoint server = serverPosition(window->winId());
  return ::testing::AssertionFailure() << "the pointer never came over the widget: aimed at " << aimed.x() << ","
                                       << aimed.y() << ", pointer at " << pointer.x() << "," << pointer.y()
                                       << ", window at " << window->geometry().x() << "," << window->geometry().y()
                                       << " (X: " << server.x() << "," << server.y() << ")"
                                       << "; Qt finds " << describe(QApplication::widgetAt(aimed)) << " there, "
                                       << describe(widget) << (widget->isVisible() ? " shown" : " hidden")
                                       << (widget->isEnabled() ? "" : " disabled") << ", grabbing the mouse: "
                                       << describe(QWidget::mouseGrabber()) << ", popup: "
                                       << describe(QApplication::activePopupWidget());
}

// Presses and keys as a window got them: the time of each press (mouse or
// key, the X server's milliseconds) and how many came up again.
class InputLog : public QObject {
 public:
  explicit InputLog(QWindow* window) : window_(window) { window->installEventFilter(this); }
  ~InputLog() override {
    if (window_) window_->removeEventFilter(this);
  }
  void clear() {
    presses.clear();
    releases = 0;
  }
  // The longest time from the first press to another one.
  unsigned long spread() const { return presses.empty() ? 0 : presses.back() - presses.front(); }

  std::vector<unsigned long> presses;
  int releases = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::KeyPress:
        presses.push_back(static_cast<QInputEvent*>(event)->timestamp());
        break;
      case QEvent::MouseButtonRelease:
      case QEvent::KeyRelease:
        ++releases;
        break;
      default:
        break;
    }
    return false;
  }

 private:
  QPointer<QWindow> window_;
};

}  // namespace velmo::test::x11
