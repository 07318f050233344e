// The app's own Xlib connection for the desktop layers (workspace, keys,
// screen capture), kept apart from Qt's xcb connection. Opened on first use
// and kept for the run. GUI thread only.
//
// X errors on any Xlib connection of the process (a window that vanished
// between two requests, say) are counted instead of ending the process, as
// Xlib's default handler would.
//
// A connection lost (the X server gone, as at a logout that ends the display
// first) ends the process however: Xlib's default ends it with exit() from
// whichever thread noticed, and the destructors that runs on that thread can
// wait for the thread itself. With whenConnectionLost, `last` runs first,
// once, on the thread that noticed (other threads that notice wait for it),
// and the process then ends at once.
#pragma once

// Qt before Xlib: Xlib's macros (KeyPress, None, Bool…) break Qt headers
// read after it. Files that include this one include their Qt headers first.
#include <QRect>
#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmo::x11 {

// The connection; nullptr when there is no X display or the app does not
// run on Qt's X11 platform (offscreen tests, Wayland).
Display* display();

// Errors seen so far on any connection (compare before and after a request,
// after XSync).
unsigned long errorCount();

// See above; for every Xlib connection of the process, also those opened
// later. Call it once, as the app starts.
void whenConnectionLost(void (*last)());

Atom atom(Display* d, const char* name);

// Whole property values; nothing when the window or the property is missing
// or of another type.
std::optional<std::vector<unsigned long>> cardinals(Display* d, Window w, const char* property, Atom type);
std::optional<std::string> utf8Property(Display* d, Window w, const char* property);

// _NET_ACTIVE_WINDOW of the root window; nothing when none is active.
std::optional<Window> activeWindow(Display* d);
// The process behind a window: _NET_WM_PID, else the X server's record of
// the client (X-Resource); nothing when neither tells.
std::optional<std::int64_t> windowProcess(Display* d, Window w);
// _NET_WM_NAME, else WM_NAME.
std::optional<std::string> windowTitle(Display* d, Window w);
// WM_CLASS: instance and class.
std::pair<std::string, std::string> windowClass(Display* d, Window w);
// The frame with the window manager's decorations (_NET_FRAME_EXTENTS) in
// root coordinates; nothing when the window is gone.
std::optional<QRect> frameRect(Display* d, Window w);
// Whether the window still exists.
bool windowExists(Display* d, Window w);

}  // namespace velmo::x11
