// ScreenCapture (platform side): the top-level windows on screen and the
// pixels of a screen area. The orb's window screenshot (app/orb/
// window_screenshot.h) adds the choice of window and the JPEG on top.
//
// X11 without a compositor keeps no picture of covered windows: a grab shows
// whatever is on screen over the window's area. Callers hide their own
// panels before grabbing. GUI thread.
#pragma once

#include <QImage>
#include <QRect>
#include <cstdint>
#include <string>
#include <vector>

namespace velmo::ScreenCapture {

struct WindowInfo {
  std::uint64_t id = 0;
  std::int64_t processIdentifier = 0;  // 0 when the owner is unknown
  // Frame with the window manager's decorations, in X11 root coordinates.
  QRect frame;
  // A normal app window (not a dock, menu, tooltip, notification or desktop).
  bool normalLayer = true;
  std::string title;
  friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

// Whether windows can be listed and grabbed (an X11 display is there).
bool available();
// The mapped, not minimised top-level windows, front to back.
std::vector<WindowInfo> onScreenWindows();
// The screen's pixels over the area (X11 root coordinates), cut to the
// screens; a null image when nothing of it is on a screen.
QImage grabArea(const QRect& area);

}  // namespace velmo::ScreenCapture
