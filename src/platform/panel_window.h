// PanelWindow: what the window manager must be told about the app's floating
// panels (the orb): that they belong on no taskbar or pager, and that one
// should get the keyboard now although another app was in front when it was
// summoned; and about a fixed window that shows no title (the setup). X11
// only; elsewhere (offscreen tests, Wayland) these do nothing and report
// false.
#pragma once

#include <QPoint>
#include <array>
#include <cstdint>
#include <optional>
#include <functional>
#include <memory>

class QWindow;

namespace velmo::PanelWindow {

// Marks the window, before each time it is shown, as one that stays off the
// taskbar and the pager and shows on every workspace. Call after the native
// window exists (winId()).
bool prepareToShow(QWindow* window);

// Marks the window as a dialog without title text whose frame offers moving
// and closing only: the dialog type, Motif hints without minimising,
// maximising or resizing, and no name (Qt would name it after the app).
// Call after the native window exists and before each time it is shown (Qt
// makes a new native window for a window shown again after a close). Window
// managers decide for themselves: xfwm and mutter drop minimise and maximise
// for such a window; openbox drops maximise (the size is fixed) but keeps
// minimise for every framed window, whatever the hints say.
bool prepareUntitledDialog(QWindow* window);

// Asks the window manager to activate the mapped window as a pager would,
// which window managers honour even when the app was not in front (an
// application's own request may be refused as focus stealing).
bool requestActivation(QWindow* window);

// Where the X server has the window's top left corner now, in root
// coordinates as Qt counts them (one round trip): the truth when a move the
// app asked for may never have been carried out; nothing without X11.
std::optional<QPoint> placeOnServer(const QWindow* window);

// Asks the window manager to put the mapped window's top left corner (the
// window's own, not its frame's) at `topLeft`, as a pager asks: also when
// Qt counts the window as there already, which makes its own move a no-op.
bool requestMove(QWindow* window, QPoint topLeft);

// Lets a shown window that stays above the others (the orb) step behind
// `active`, a window of the app the user has turned to (one opened from
// it): it loses its place above ordinary windows and is put just under
// `active`, for as long as it stays mapped or until keepAbove. Qt puts the
// window above again each time it maps it.
bool stepBehind(QWindow* window, std::uint64_t active);
// Puts the shown window above ordinary windows again.
bool keepAbove(QWindow* window);

// Sends what Qt holds back for the X server now, for work that must reach
// it before a long step that comes ahead of the event loop (which would send
// it only then). False without X11.
bool sendPending();

// Gives the mapped window the keyboard at the X server itself. For a window
// the window manager already counts as active but never gave the keyboard
// to: shown again after it hid while active, it hears no change, and an
// activation request for the active window is a no-op.
bool focusInput(QWindow* window);

// The colour the system tray asks its icons to draw in (the normal colour of
// the tray manager's _NET_SYSTEM_TRAY_COLORS, as 16-bit red, green, blue);
// nothing when the tray states none or there is no X11.
std::optional<std::array<std::uint16_t, 3>> trayForeground();

// The window the window manager counts as active now (_NET_ACTIVE_WINDOW of
// the root; one round trip to the X server), 0 for none or without X11.
std::uint64_t activeWindow();

// The window that has the keyboard now (the X server's input focus; one
// round trip), 0 for none; nothing without X11. The window manager's record
// of it (above) follows a moment later.
std::optional<std::uint64_t> inputFocus();

// Whether `window` has the keyboard by the X server's word; `otherwise`
// without X11. Qt's own record may count a window active for a moment
// while the keyboard is still in another app (as a menu of the app closes,
// or shortly after one of its windows lost the keyboard) and then hear it
// lost, before the window manager ever gave the window the keyboard.
bool hasInputFocus(const QWindow* window, bool otherwise);
// Whether the X server shows the window now (mapped, and its parents too),
// ahead of Qt, which hears of an unmapping a moment later; null without
// X11.
std::optional<bool> isViewable(const QWindow* window);

// Follows the window manager's active window (_NET_ACTIVE_WINDOW of the
// root): `changed` runs on the GUI thread with the newly active window (0
// for none) each time it changes. The watch lasts as long as the returned
// handle; nothing without X11. Qt's own focus tracking misses some changes
// (a panel shown again after it hid itself from a key press never hears it
// lost the keyboard), the window manager's record does not.
//
// The active window is read when its change is handled, so a GUI thread
// that gets to the changes late sees only the latest: a window that was
// active in between is missed. `tookKeyboard`, when given, runs with a
// window of this app each time the X server gives that window the keyboard,
// from the server's own notices, which are kept in order and never missed.
// As those are handled late too, each comes with its place in the app's
// exchange with the server (see exchangePoint): a notice from before a
// window was shown again is about the earlier showing.
std::shared_ptr<void> watchActiveWindow(
    std::function<void(std::uint64_t window)> changed,
    std::function<void(std::uint64_t window, std::uint32_t point)> tookKeyboard = {});

// The app's place in its exchange with the X server now; 0 without X11.
// A notice the server sent before it got this far carries an earlier
// place: cameAfter(notice, point) tells which.
std::uint32_t exchangePoint();
bool cameAfter(std::uint32_t notice, std::uint32_t point);

}  // namespace velmo::PanelWindow
