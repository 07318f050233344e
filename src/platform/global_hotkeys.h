// GlobalHotkeys: key combinations that reach the app whatever window has
// the keyboard, with their presses and releases.
//
// On X11 each combination is a passive key grab on the root window, taken on
// a connection of its own (Qt's stays untouched), once for every state of
// NumLock and CapsLock so that the lamps don't matter. A combination another
// client holds already is refused by the X server (BadAccess): the grab
// reports it and nothing else is disturbed. Auto-repeat is made detectable,
// so a held key gives one press and, when it comes up, one release; a press
// of a key that is already down is dropped.
//
// A combination may also hold the keyboard (setHoldsKeyboard): what the
// user types right after its press, while the window it opens is still on
// its way, is kept from the app in front and handed to that window once it
// has the keyboard (releaseKeyboard), in the order it came. The hold is a
// KeyboardHold taken at the press on the window that has the focus, so that
// app keeps its focus (and its selection can still be read) while nothing
// typed reaches it; this app's own keys pass it (KeyboardHold::sendThrough).
//
// GUI thread only. Without an X11 display (offscreen tests, a pure Wayland
// session) every grab fails with `unavailable`.
#pragma once

#include <QObject>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace velmo {

class GlobalHotkeys : public QObject {
  Q_OBJECT

 public:
  // Modifier bits of a combination.
  enum Modifier : unsigned { ctrl = 1u << 0, alt = 1u << 1, shift = 1u << 2, super = 1u << 3 };

  struct Combination {
    unsigned long keysym = 0;  // the X11 key symbol of the key
    unsigned modifiers = 0;    // Modifier bits
    friend bool operator==(const Combination&, const Combination&) = default;
    friend auto operator<=>(const Combination&, const Combination&) = default;
  };

  // Outcomes of grab(): 0 when grabbed; otherwise the X protocol's error
  // code (10, BadAccess: another client holds it, or another number of ours
  // does) or one of the negative codes below.
  static constexpr int grabbed = 0;
  static constexpr int taken = 10;        // X's BadAccess
  static constexpr int noSuchKey = -1;    // no key of the keyboard gives the symbol
  static constexpr int unavailable = -2;  // no X11 display

  using QObject::QObject;
  ~GlobalHotkeys() override = default;

  // Grabs the combination under `number` (a number already in use is let
  // go first). Returns one of the outcomes above.
  virtual int grab(int number, const Combination& combination) = 0;
  // Lets the combination of `number` go; harmless for an unknown number. A
  // key of it that is down still reports its release.
  virtual void ungrab(int number) = 0;
  // Whether there is a display to grab on.
  virtual bool isAvailable() const = 0;

  // Whether a press of the grab `number` holds the keyboard: from the press
  // on, the keys typed go nowhere until releaseKeyboard().
  virtual void setHoldsKeyboard(int number, bool hold) = 0;
  // Ends the hold once every grabbed key is up (a key still held would
  // otherwise come up unseen) and the keys typed meanwhile on. With a
  // `window`: at once, handed to it as they came (their times and modifiers
  // kept) when that window of this app has the keyboard, else typed again
  // into whatever has it. Without: once no window of this app has the
  // keyboard any more (the orb that had them is going), typed again into
  // whatever has it then. Harmless without a hold. A hold nobody releases
  // ends by KeyboardHold::limits().opening after its keys came up.
  virtual void releaseKeyboard(std::uint64_t window = 0) = 0;
  virtual bool isHoldingKeyboard() const = 0;

  // releaseKeyboard() on the shared layer, if there is one.
  static void releaseHeldKeyboard(std::uint64_t window = 0);

  // The layer of the app: X11 unless replaced.
  static GlobalHotkeys& shared();
  // Puts another layer in place (tests); gives the one it replaces.
  static std::shared_ptr<GlobalHotkeys> use(std::shared_ptr<GlobalHotkeys> hotkeys);

 signals:
  // The key of the grab `number` went down, or came up.
  void pressed(int number);
  void released(int number);
};

// The X11 layer (a new one; shared() makes one on first use).
std::shared_ptr<GlobalHotkeys> makeX11GlobalHotkeys();

// Grabs in memory, for tests: combinations in `heldElsewhere` are refused as
// another client's, and press()/release() act as the user's keys would.
class InMemoryGlobalHotkeys : public GlobalHotkeys {
  Q_OBJECT

 public:
  std::set<Combination> heldElsewhere;
  bool available = true;

  int grab(int number, const Combination& combination) override;
  void ungrab(int number) override;
  bool isAvailable() const override { return available; }
  void setHoldsKeyboard(int number, bool hold) override;
  void releaseKeyboard(std::uint64_t window = 0) override;
  bool isHoldingKeyboard() const override { return holding_; }
  // The numbers whose press holds the keyboard.
  const std::set<int>& holds() const { return holds_; }

  // The grabs in place, by number.
  const std::map<int, Combination>& grabs() const { return grabs_; }
  // Emits pressed() for the grab of the combination, as X would (a second
  // press before the release is dropped); false when nothing holds it.
  bool press(const Combination& combination);
  bool release(const Combination& combination);

 private:
  std::map<int, Combination> grabs_;
  std::map<Combination, int> down_;
  std::set<int> holds_;
  bool holding_ = false;
  bool releaseWanted_ = false;
};

}  // namespace velmo
