// The real pointer in the desktop tests: where X has a window and the
// pointer, and bringing the pointer onto a widget so that Qt has seen it
// there before a button goes down.
#pragma once

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <optional>
#include <string>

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

// Where the X server has a window now (root coordinates), as xdotool sees it.
inline QPoint serverPosition(unsigned long window) {
  return shellPoint(run({"xdotool", "getwindowgeometry", "--shell", std::to_string(window)}).output.bytes());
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
  const bool over = waitUntil([&] {
    const QPoint at = widget->mapToGlobal(local.value_or(widget->rect().center()));
    if (at != aimed) {
      aimed = at;
      movePointer(aimed);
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
                                       << " (X: " << server.x() << "," << server.y() << ")";
}

}  // namespace velmo::test::x11
