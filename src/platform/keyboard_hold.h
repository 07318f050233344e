// KeyboardHold: keeps what the user types away from the app in front while
// this process works on that app with keys of its own, and lets it through
// afterwards, whole and in order. Two owners hold the keyboard, with this
// one component:
//   - the typed-trigger monitor, for the moments in which it edits the app's
//     text (a trigger deleted and its text pasted): keys typed meanwhile come
//     after the text instead of overtaking the Backspaces and the paste;
//   - the open shortcut (GlobalHotkeys), from its press until the orb it
//     opens has the keyboard: what is typed meanwhile goes into the orb, not
//     into the app underneath.
//
// Backing: an active keyboard grab (XGrabKeyboard) on the window that has
// the keyboard, so that app keeps its focus, caret and selection while every
// key event comes to the holder, presses and releases with their state. The
// keys this process sends itself (KeySender) pass through: the grab is let
// go, the keys are sent and the grab is taken again with the X server serving
// the holder alone, so no key of the user's slips in between.
//
// Letting go hands the held keys to a window of this process that has the
// keyboard, as they came (the toolkit reads each key's state), or types them
// again with XTest into whatever has the keyboard: every press and release in
// its order, each press with the modifiers, Caps Lock, Num Lock and layout
// group it was typed with. A key the user still holds is let up before its
// press is typed again (the server takes no second press of a key that is
// down), so it is typed once and comes up with the user's own release; a key
// held into autorepeat repeats as it did. Nothing waits for the user's keys
// to come up. The typed keys are not marked as this process's own: keyboard
// monitors count them as the user's typing, which they are.
//
// Every hold ends by its limit (Limits), whatever its owner does, and the X
// server ends it if the process dies.
//
//   auto hold = KeyboardHold::grab();          // null: no X11, or refused
//   KeySender::press(51, 0);                   // reaches the app through it
//   hold->end([] { /* held keys typed */ });
//
// GUI thread, but for what is marked otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace velmo {

class KeyboardHold {
 public:
  // One key press: the X11 key code and the core state it went with
  // (modifiers and layout group, as in an X key event).
  struct Key {
    unsigned keycode = 0;
    unsigned state = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };

  // How long the keyboard may be held. The app keeps the defaults; tests set
  // their own.
  struct Limits {
    // A trigger's hold, from its start: the user's keys never wait longer.
    std::chrono::milliseconds hold{2500};
    // The app in front must show it is answering within this, from the
    // hold's start, for its owner to go on: what is sent to an app that
    // hangs is taken up only when it wakes, after the keys the hold lets go
    // at its limit. The rest of `hold` is left for the work itself.
    std::chrono::milliseconds answer{1700};
    // A shortcut's hold, once its keys are up, while the window it opens is
    // on its way: reading the context of an app that answers slowly takes
    // seconds, and the keys typed meanwhile belong to that window. It ends as
    // soon as the window has the keyboard.
    std::chrono::milliseconds opening{10000};
    // Asked to go on to the app under a window of this process that goes
    // (the orb closed), how long a shortcut's hold waits, once no window has
    // the keyboard, for the window manager to give it to the next one.
    std::chrono::milliseconds refocus{300};
  };
  static Limits limits();  // any thread
  static void setLimits(const Limits& limits);  // any thread

  virtual ~KeyboardHold() = default;

  // Keys to type before the held ones when the hold ends: keys the app got
  // before the hold began and that the owner took back out of it.
  virtual void typeFirst(std::vector<Key> keys) = 0;
  // Calls `answered` once (GUI thread): true as soon as the app in front has
  // shown it is answering (or when it cannot be asked), false when it did
  // not within the answer limit.
  virtual void whenAnswering(std::function<void(bool answered)> answered) { answered(true); }
  // Ends the hold: lets the keyboard go and types the keys given to
  // typeFirst, then the held ones. `done` runs once that is sent (on the GUI
  // thread). A hold destroyed before it ended ends at once.
  virtual void end(std::function<void()> done = {}) = 0;
  // Whether the keyboard is still held (false after end(), after the limit,
  // and when the grab could not be taken again after keys passed through).
  virtual bool holding() const = 0;

  // The X11 hold on the window that has the keyboard; null without an X11
  // desktop or XTest, while another hold of this process is in force, or when
  // another client holds the keyboard.
  static std::unique_ptr<KeyboardHold> grab();

  // --- The hold in force, whichever owner took it -----------------------------

  // Whether a hold of this process is in force now. While it is, every
  // keyboard grab on the display is this process's own. Any thread.
  static bool active();
  using KeyEvents = std::vector<std::pair<unsigned, bool>>;  // key code, press or release
  // Sends key events to the app in front through the hold in force: true
  // when there is one and they were sent. Keys of `liftable` that are down
  // as they are sent are let go before them and pressed again after, with
  // no other client's keys in between. KeySender's route while a hold lasts.
  static bool sendThrough(const KeyEvents& events, const std::vector<unsigned>& liftable = {});
  // `events` with the keys of `liftable` that are down in `keymap` (an X
  // key map: a bit a key code) let go before them and pressed again after.
  static KeyEvents lifting(const KeyEvents& events, const std::vector<unsigned>& liftable, const char (&keymap)[32]);
  // Whether the key press with this key code and X server time came to a
  // hold of this process rather than to the app (it is typed into the app
  // when the hold ends, and seen again then). A keyboard monitor asks it of
  // every key: what came to the hold never reached the app.
  static bool took(unsigned keycode, unsigned long time);
};

}  // namespace velmo
