// PanelWindow: what the window manager must be told about the app's floating
// panels (the orb): that they belong on no taskbar or pager, and that one
// should get the keyboard now although another app was in front when it was
// summoned. X11 only; elsewhere (offscreen tests, Wayland) these do nothing
// and report false.
#pragma once

class QWindow;

namespace velmo::PanelWindow {

// Marks the window, before each time it is shown, as one that stays off the
// taskbar and the pager and shows on every workspace. Call after the native
// window exists (winId()).
bool prepareToShow(QWindow* window);

// Asks the window manager to activate the mapped window as a pager would,
// which window managers honour even when the app was not in front (an
// application's own request may be refused as focus stealing).
bool requestActivation(QWindow* window);

}  // namespace velmo::PanelWindow
