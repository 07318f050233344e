// WindowShape: X11 window shapes (SHAPE extension) and whether a compositing
// manager runs. Without a compositor a window's translucent pixels show as
// opaque, so a window that must vanish sets a bounding shape of no
// rectangles instead of turning transparent. X11 only; elsewhere these do
// nothing and report false. GUI thread (the app's Xlib connection).
#pragma once

#include <cstdint>

namespace velmo::WindowShape {

// Whether a client owns _NET_WM_CM_S<screen> of the default screen.
bool compositorRunning();
// Sets the window's bounding shape to nothing (the window shows no pixel)
// or back to its whole rectangle.
bool setEmpty(std::uintptr_t window, bool empty);

}  // namespace velmo::WindowShape
