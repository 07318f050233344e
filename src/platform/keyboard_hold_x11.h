// The X11 work of a keyboard hold (see keyboard_hold.h), on a connection of
// its owner's: KeyboardHold::grab() uses it on a connection of its own on the
// GUI thread, the global hotkeys on their reader's connection, where the
// shortcut's own grab is turned into the hold at its press. Used only on the
// thread that reads the connection; the owner hands it the key events that
// come there while the keyboard is held (keep) and registers the hold in
// force (HoldRoute) for the senders and listeners of other threads.
//
// Include it after Qt's headers (it reads Xlib).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "platform/keyboard_hold.h"
#include "platform/x11_display.h"

namespace velmo::x11 {

class HeldKeyboard {
 public:
  explicit HeldKeyboard(Display* d) : d_(d) {}

  // Takes the keyboard on the window that has the focus (the root when none
  // has it, or when that window can't hold it), letting this connection's
  // own grab go first (a grabbed key's), with the server serving this
  // connection alone meanwhile: no key reaches the app in between. False
  // when another client holds the keyboard.
  bool take();
  // Holds it on another window from now on, with no key slipping through in
  // between: a grab ends by itself when its window goes.
  bool moveTo(Window window);
  bool isHeld() const { return held_; }
  // The window it was taken on (the app's focused window).
  Window window() const { return window_; }
  std::chrono::steady_clock::time_point since() const { return since_; }

  // A key event that came to the connection while the keyboard is held, in
  // the order they come. A press counts as taken (KeyboardHold::took).
  void keep(const XKeyEvent& key);
  bool empty() const { return keys_.empty(); }

  // This process's own key events to the app, past the hold: the grab let
  // go, the keys sent and the grab taken again, with the server serving this
  // connection alone. False when the grab could not be taken again.
  bool sendPast(const KeyboardHold::KeyEvents& events, const std::vector<unsigned>& liftable);

  // Lets the keyboard go with the server serving this connection alone, and
  // the held keys on: handed to `handTo` as they came when it is a window of
  // this process that has the keyboard, else typed again into whatever has
  // it, `first` ahead of them. `readRest` reads what came to the connection
  // up to the grab's end (the owner passes its key events to keep()). Hands
  // over what it holds before letting go, so no key typed meanwhile gets
  // ahead of them in that window.
  void letGo(Window handTo, const std::vector<KeyboardHold::Key>& first, const std::function<void()>& readRest);

 private:
  void hand(Window window);
  void typeAgain(const std::vector<KeyboardHold::Key>& first);
  bool grabFocus(Window window);

  Display* d_;
  Window window_ = 0;
  bool held_ = false;
  std::chrono::steady_clock::time_point since_;
  std::vector<XKeyEvent> keys_;
  // Keys handed over down (their release follows in the window).
  std::vector<unsigned> handedDown_;
};

// What other threads reach of the hold in force.
struct HoldRoute {
  // Sends this process's own keys to the app past the hold.
  std::function<bool(const KeyboardHold::KeyEvents& events, const std::vector<unsigned>& liftable)> sendPast;
  // Reads the keys that came to the hold up to now.
  std::function<void()> catchUp;
};
// Puts `route` in force; false when another hold is. Any thread.
bool routeThrough(const std::shared_ptr<HoldRoute>& route);
// Ends `route` if it is the one in force.
void endRoute(const std::shared_ptr<HoldRoute>& route);

}  // namespace velmo::x11
