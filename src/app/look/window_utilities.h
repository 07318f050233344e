// Window utilities for the app's own windows.
//
// WindowDragArea::install turns a widget into a handle that drags the
// borderless window it sits in: a left-button press and move moves the
// window with the pointer, and when the button is released after a move,
// `onMoved` runs once. Clicks on child controls (buttons, fields) stay theirs.
// With `showsHand` the pointer is an open hand over the region (a closed hand
// while dragging).
//
//   WindowDragArea::install(titleBar, /*showsHand=*/true, [this] { savePosition(); });
//
// WindowClose::whenClosed runs an action once, on the main thread, when a
// window closes (a close that the window refuses does not count, nor does
// hiding it without closing).
//
//   WindowClose::whenClosed(settingsWindow, [this] { settingsWindow_ = nullptr; });
//
// WindowPlace::keepWhileMapping holds a window the app places itself (a
// panel, the orb) where the app put it while the window manager takes it in,
// from each showing until it is on screen.
//
//   WindowPlace::keepWhileMapping(panel);  // once its native window exists
//
// WindowPlace::followScreens brings every shown window of the app back inside
// the screens' available areas whenever the screens change (a resolution set
// smaller, a monitor unplugged, a panel's strut added): an ordinary window is
// fitted to its screen's area as WindowFrame::fit does; a window that places
// itself says so with placesItself and is left to its own rule, which
// whenScreensChange runs.
//
//   WindowPlace::placesItself(orbPanel);
//   WindowPlace::whenScreensChange(this, [this] { keepOnScreen(); });
//
// WindowClose::closeOnKeys gives an ordinary window the closing keys of a
// Linux desktop: Ctrl+W closes it, and so does Escape when nothing inside the
// window took the key (a field's popup, a list, a page that goes back on
// Escape) and `escapeCloses` agrees. Dialogs of the window keep their own.
//
//   WindowClose::closeOnKeys(legalWindow);
//
// WindowFront::bring shows one of the app's windows because the user asked
// for it (a tray item, a link, a button): un-minimised, inside the screen's
// free area, shown, raised and given the keyboard, also when another app is
// in front. Every window the
// tray or a link opens goes through it.
//
//   WindowFront::bring(settingsWindow);
//
// WindowShape cuts a frameless, translucent window to what it paints (a card
// and its solid shadow, say): on a desktop without a compositor the clear
// parts of such a window show black. Every window of ours with a clear edge
// goes through it.
//
//   WindowShape::cut(panel, WindowShape::card(pill, 12, QPointF(4, 4)));
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QRegion>
#include <chrono>
#include <functional>

class QWidget;

namespace velmo {

class WindowDragArea : public QObject {
  Q_OBJECT

 public:
  // The area lives as long as `region`.
  static WindowDragArea* install(QWidget* region, bool showsHand, std::function<void()> onMoved = {});

  bool isDragging() const { return dragging_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  WindowDragArea(QWidget* region, bool showsHand, std::function<void()> onMoved);

  QWidget* region_;
  bool showsHand_;
  std::function<void()> onMoved_;
  bool pressed_ = false;
  bool dragging_ = false;
  QPoint pressGlobal_;
  QPoint windowStart_;
};

class WindowClose {
 public:
  WindowClose() = delete;
  // Registers a one-shot action; each call is independent of the others.
  static void whenClosed(QWidget* window, std::function<void()> action);
  // Lives as long as the window.
  static void closeOnKeys(QWidget* window, std::function<bool()> escapeCloses = {});
};

namespace WindowPlace {

// Qt reads a window's place back from the X server when it handles the notice
// of its own last move, which may come after the window manager has wrapped
// the just-mapped window in a frame it has not placed yet: Qt then takes the
// frame's passing place (the screen's corner) for the window's, and the
// window's next resize moves it there for good. While the window maps, a
// place reported other than the one the app gave is put right again (a few
// times at most, so a window manager that insists keeps the last word).
// Windows the app never placed are left to the window manager. Call once
// the native window exists (winId()); a second call adds nothing.
void keepWhileMapping(QWidget* window);

// Starts following the screens (once; later calls do nothing).
void followScreens();
// Leaves the window out when the screens change: it has a rule of its own
// (or covers the screen while it shows).
void placesItself(QWidget* window);
// Runs `action` once the screens changed: on the turn of the event loop
// after a change was heard (several changes at once make one call), before
// the other windows are fitted. As long as `context` lives. Starts following
// the screens.
void whenScreensChange(QObject* context, std::function<void()> action);

// How long a fitted window's place is checked on the X server after the
// screens change: `checks` times, the first `firstPause` after the fitting,
// each pause twice the one before. The app keeps its own; a test that must
// see the checks end sets a shorter run.
void setPlaceChecks(std::chrono::milliseconds firstPause, int checks);

}  // namespace WindowPlace

namespace WindowFront {

// Takes the window out of the minimised state, keeping it maximised or
// full screen if it was; the next show maps it as it was before.
void unminimise(QWidget* window);
// Un-minimises the window (keeping it maximised or full screen if it was),
// shows and raises it, and asks the window manager for it as activate().
void bring(QWidget* window);
// Asks the window manager to make the shown window the active one, as a
// pager asks (an app's own request may be refused as focus stealing: the
// app was not in front when another app's link came), once the window is
// mapped; then gives it the keyboard if the window manager counts it as
// active already (a window shown again after it hid while active hears of
// no change). True when the window manager counted it as active already.
bool activate(QWidget* window);
// Gives the keyboard to a window the window manager counts as active:
// X's input focus when another window of the app still holds it, else Qt's
// own activation (widgets that the hiding deactivated).
void takeKeyboard(QWidget* window);

}  // namespace WindowFront

namespace WindowShape {

// A rounded card and its shadow, the card moved by `shadow`.
QRegion card(const QRectF& body, qreal radius, QPointF shadow);
// Cuts the window to `shape` (window coordinates). An empty shape leaves
// nothing of the window on screen.
void cut(QWidget* window, const QRegion& shape);
// The whole window again.
void uncut(QWidget* window);

}  // namespace WindowShape

}  // namespace velmo
