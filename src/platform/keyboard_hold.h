// KeyboardHold: keeps what the user types away from the app in front for the
// few milliseconds in which this process edits that app's text with keys of
// its own (a typed trigger deleted and its text pasted), then types what was
// held into the app, in the order it was typed. Without it, keys typed
// meanwhile overtake the app's own Backspaces and paste.
//
// Backing: an active keyboard grab (XGrabKeyboard) on the window that has
// the keyboard, on a private Xlib connection. While it lasts, the user's
// keys come to this process; the keys this process sends (KeySender) pass
// through: the grab is let go, the keys are sent and the grab is taken
// again in one stream of requests. Ending waits (briefly) until no key is
// down, lets the grab go and types the held keys with XTest, each with the
// modifiers it was typed with. The typed keys are not marked as this
// process's own: keyboard monitors count them as the user's typing, which
// they are. A grab lasts at most `limit`, whatever its owner does, and the
// X server ends it if the process dies.
//
// The app in front sees a focus change of the "grab" kind on its window at
// the start and end, and one each time keys pass through; GTK and Qt keep
// their focus and caret over it.
//
//   auto hold = KeyboardHold::grab();          // null: no X11, or refused
//   KeySender::press(51, 0);                   // reaches the app through it
//   hold->end([] { /* held keys typed */ });
//
// GUI thread only.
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

  static constexpr std::chrono::milliseconds limit{2500};
  // How long ending waits for the keys that are down to come up, so each
  // held key is typed with the modifiers it had rather than with those the
  // user holds at that moment.
  static constexpr std::chrono::milliseconds releaseWait{300};

  virtual ~KeyboardHold() = default;

  // Keys to type before the held ones when the hold ends: keys the app got
  // before the hold began and that the owner took back out of it.
  virtual void typeFirst(std::vector<Key> keys) = 0;
  // Ends the hold: lets the keyboard go and types the keys given to
  // typeFirst, then the held ones. `done` runs once that is sent (on the GUI
  // thread). A hold destroyed before it ended ends at once.
  virtual void end(std::function<void()> done = {}) = 0;
  // Whether the keyboard is still held (false after end(), after the limit,
  // and when the grab could not be taken again after keys passed through).
  virtual bool holding() const = 0;

  // The X11 hold on the window that has the keyboard; null without an X11
  // desktop or XTest, or when another client holds the keyboard.
  static std::unique_ptr<KeyboardHold> grab();
  // Whether a hold of this process is in force now. While it is, every
  // keyboard grab on the display is this process's own.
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
  // when the hold ends). The grab is on the focused window itself, so the
  // app and keyboard monitors see no focus change that would tell.
  static bool took(unsigned keycode, unsigned long time);
};

}  // namespace velmo
