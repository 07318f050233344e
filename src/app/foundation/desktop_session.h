// DesktopSession: what kind of desktop session the app runs in. On Wayland
// the app runs on XWayland, since its floating panels, key grabs, synthetic
// keys and window captures need X11.
#pragma once

namespace velmo::DesktopSession {

// The session is a Wayland one (XDG_SESSION_TYPE, else WAYLAND_DISPLAY).
bool isWayland();
// On Wayland, asks Qt for its X11 platform unless QT_QPA_PLATFORM says
// otherwise. Before the QApplication is made.
void preferX11();

}  // namespace velmo::DesktopSession
