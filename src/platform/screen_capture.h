// ScreenCapture (platform side): the top-level windows on screen and the
// pixels of a screen area. The orb's window screenshot (app/orb/
// window_screenshot.h) adds the choice of window and the JPEG on top.
//
// X11 without a compositor keeps no picture of covered windows: a grab shows
// whatever is on screen over the window's area, so callers grab before their
// own panels show. Everything here is in device pixels (X11 root
// coordinates). The free functions use the app's connection (GUI thread);
// a Connection serves one worker thread.
#pragma once

#include <QImage>
#include <QRect>
#include <cstdint>
#include <memory>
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
// The screen's pixels over the area (X11 root coordinates); parts outside
// the screen are black; a null image when nothing of it is on the screen.
QImage grabArea(const QRect& area);

// A connection to the app's X display of its own, for one worker thread.
// Open only when available() said so on the GUI thread.
class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool isOpen() const;
  std::vector<WindowInfo> onScreenWindows();
  QImage grabArea(const QRect& area);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velmo::ScreenCapture
