// The screens in the desktop tests: the X server's output set to another
// size, split into two monitors, a desktop panel that reserves a strip of
// the screen, and whether a window stands framed inside an area.
#pragma once

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <string>

#include "pointer_helpers.h"
#include "x11/x11_session.h"

// After Qt's headers: Xlib's macros (KeyPress, None…) clash with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velmo::test::x11 {

inline std::string str(int value) { return std::to_string(value); }

// The one output of the X server at a mode of this size (made the first
// time), as `xrandr --output screen --mode` sets it; true once Qt has it.
inline bool setMode(int width, int height) {
  const std::string name = str(width) + "x" + str(height);
  // The mode may be made already: these two then fail, harmlessly.
  run({"xrandr", "--newmode", name, "0", str(width), "0", "0", "0", str(height), "0", "0", "0"});
  run({"xrandr", "--addmode", "screen", name});
  if (run({"xrandr", "--output", "screen", "--mode", name}).status != 0) return false;
  return waitUntil([&] { return QGuiApplication::primaryScreen()->geometry().size() == QSize(width, height); }, 20s);
}

// Two monitors side by side on the one output, each half of it.
inline bool splitInTwo() {
  if (run({"xrandr", "--setmonitor", "left", "800/211x1000/264+0+0", "screen"}).status != 0) return false;
  if (run({"xrandr", "--setmonitor", "right", "800/211x1000/264+800+0", "none"}).status != 0) return false;
  return waitUntil([] { return QGuiApplication::screens().size() == 2; }, 20s);
}

// Whether the window manager has framed the window where Qt has it, wholly
// inside the area. A frameless panel is its own frame.
inline bool framedInside(const QWidget* window, const QRect& area) {
  const bool framed = !(window->windowFlags() & Qt::FramelessWindowHint);
  const QRect frame = window->frameGeometry();
  if ((framed && frame == window->geometry()) || serverPosition(window->winId()) != window->geometry().topLeft())
    return false;
  return area.contains(frame);
}

inline std::string describe(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

// A desktop panel along the top or the bottom edge: a dock window that
// reserves its strip of the screen (_NET_WM_STRUT_PARTIAL), which the window
// manager takes out of the work area (_NET_WORKAREA).
class DesktopPanel {
 public:
  enum class Edge { top, bottom };
  static constexpr int kHeight = 28;

  explicit DesktopPanel(Edge edge) : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    const int screen = DefaultScreen(display_);
    const int width = DisplayWidth(display_, screen);
    const int height = DisplayHeight(display_, screen);
    const bool top = edge == Edge::top;
    XSetWindowAttributes attributes{};
    attributes.background_pixel = 0x303030;
    window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, top ? 0 : height - kHeight, unsigned(width),
                            kHeight, 0, CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &attributes);
    Atom dock = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&dock), 1);
    // left, right, top, bottom, then the start and end of each strip.
    long strut[12] = {};
    strut[top ? 2 : 3] = kHeight;
    strut[top ? 8 : 10] = 0;
    strut[top ? 9 : 11] = width - 1;
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(strut), 12);
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_STRUT", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(strut), 4);
    // Where it was made: unasked, the window manager centres it.
    XSizeHints hints{};
    hints.flags = USPosition | PPosition;
    hints.x = 0;
    hints.y = top ? 0 : height - kHeight;
    XSetWMNormalHints(display_, window_, &hints);
    XMapWindow(display_, window_);
    XFlush(display_);
  }
  ~DesktopPanel() {
    if (display_ == nullptr) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  DesktopPanel(const DesktopPanel&) = delete;
  DesktopPanel& operator=(const DesktopPanel&) = delete;

 private:
  Display* display_;
  ::Window window_ = 0;
};

}  // namespace velmo::test::x11
