// Helpers for the desktop avatar's tests under the headless X session.
#pragma once

#include <QWidget>
#include <QWindow>

#include "app/foundation/screen_coordinates.h"
#include "desktop_helpers.h"
#include "platform/x11_display.h"
// After Qt: Xlib's macros clash with Qt's names.
#include <X11/Xlib.h>

namespace velmo::test::x11 {

// Where X has the avatar window's centre, in root coordinates: where a
// pointer must go to reach it.
inline QPoint xCenter(QWidget* window) {
  Display* d = velmo::x11::display();
  int x = 0, y = 0;
  ::Window child = 0;
  XTranslateCoordinates(d, static_cast<::Window>(window->winId()), DefaultRootWindow(d), 75, 75, &x, &y, &child);
  return {x, y};
}

// Waits until the avatar window shows centred on `placement` (the saved
// centre) for X and for Qt alike. Right after it shows, the window manager
// may still have it where it first mapped it: a click aimed by its early
// geometry lands elsewhere.
inline bool placedAt(QWidget* window, QPointF placement) {
  const QPoint root = ScreenCoordinates::rootFromPlacement(QRectF(placement - QPointF(75, 75), QSizeF(150, 150)),
                                                           ScreenCoordinates::primaryScreenGeometry())
                          .center()
                          .toPoint();
  return waitUntil([&] {
    return window->isVisible() && window->windowHandle()->isExposed() && xCenter(window) == root &&
           window->geometry().center() + QPoint(1, 1) == root;
  });
}

}  // namespace velmo::test::x11
