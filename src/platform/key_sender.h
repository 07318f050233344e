// KeySender: synthetic key presses into whatever window has the keyboard,
// as if the user typed them (XTest). Keys are named by the Mac virtual key
// codes the stored settings use (9 = V, 8 = C, 124 = Right Arrow) and
// modifiers by the stored event-flag bits (Command = Ctrl, Option = Alt,
// Control = Super, Shift = Shift on this system).
//
// The app's own keys must be told apart from the user's by its keyboard
// monitors. X11 events carry no field for a sender's mark, so every event
// this process sends is written down in SentKeyLog; a monitor that sees a
// key asks the log whether it was ours (see SentKeyLog::claim). The mark is
// still the four-character code "VLMO" (KeySender::marker), which the
// global hotkeys use as their signature.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace velmo {

class KeySender {
 public:
  // "VLMO" packed into 32 bits, first letter in the most significant byte.
  static constexpr std::uint32_t marker = (std::uint32_t('V') << 24) | (std::uint32_t('L') << 16) |
                                          (std::uint32_t('M') << 8) | std::uint32_t('O');

  // Modifier bits of the stored event flags.
  static constexpr std::uint64_t maskShift = 0x20000;      // Shift
  static constexpr std::uint64_t maskControl = 0x40000;    // Super here
  static constexpr std::uint64_t maskAlternate = 0x80000;  // Alt
  static constexpr std::uint64_t maskCommand = 0x100000;   // Ctrl here

  // The Mac key codes in use.
  static constexpr int keyV = 9;
  static constexpr int keyC = 8;
  static constexpr int keyRightArrow = 124;
  static constexpr int keyInsert = 114;  // Help on a Mac keyboard

  virtual ~KeySender() = default;

  // Sends the key down and up with exactly the modifiers of `flags` held
  // around it. Modifier keys the user still holds (the hotkey's) are
  // released first, else Ctrl+V would arrive as Ctrl+Alt+V. A key code
  // that names no key on this keyboard sends nothing. Returns whether the
  // key was sent. GUI thread.
  virtual bool send(int keyCode, std::uint64_t flags) = 0;
  // The key `times` times over, as one run of events.
  virtual bool sendRepeated(int keyCode, std::uint64_t flags, int times);
  // Whether Shift, Ctrl, Alt or Super is held down right now.
  virtual bool modifiersHeld() = 0;

  // The sender of the app: XTest unless replaced.
  static KeySender& shared();
  // Puts another sender in place (tests); gives the one it replaces.
  static std::shared_ptr<KeySender> use(std::shared_ptr<KeySender> sender);

  // shared().send(keyCode, flags).
  static bool press(int keyCode, std::uint64_t flags) { return shared().send(keyCode, flags); }
};

// The XTest sender on a private Xlib connection. Without a display it sends
// nothing and reports false.
std::shared_ptr<KeySender> makeX11KeySender();

// A sender that only records what it was asked to send (tests). `onSend`
// lets a test act as the target app (copy the selection on Ctrl+C, say).
class RecordingKeySender : public KeySender {
 public:
  struct Press {
    int keyCode;
    std::uint64_t flags;
    friend bool operator==(const Press&, const Press&) = default;
  };
  bool send(int keyCode, std::uint64_t flags) override;
  bool modifiersHeld() override;

  std::vector<Press> presses;
  // Presses of modifiers left, one taken per modifiersHeld() call.
  int heldForChecks = 0;
  int modifierChecks = 0;
  std::function<void(const Press&)> onSend;
};

// The keys this process sent lately, so keyboard monitors can skip them.
// Safe from any thread.
class SentKeyLog {
 public:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    unsigned keycode;  // X11 keycode
    bool down;         // press (true) or release
    Clock::time_point at;
    bool claimed = false;
  };

  static SentKeyLog& shared();

  // Notes one event just before it is sent.
  void record(unsigned keycode, bool down, Clock::time_point at = Clock::now());
  // Whether a monitor's event of this keycode and direction, seen at `seenAt`,
  // is one of ours: true when an unclaimed entry of the same keycode and
  // direction was sent no later than `seenAt` and at most `window` before
  // it. The oldest such entry is claimed, so each sent event matches one
  // seen event only. Entries older than two seconds are forgotten.
  bool claim(unsigned keycode, bool down, Clock::time_point seenAt = Clock::now(),
             Clock::duration window = std::chrono::milliseconds(1000));
  // What was sent in the last two seconds, oldest first.
  std::vector<Entry> recent(Clock::time_point now = Clock::now());
  void clear();

 private:
  void prune(Clock::time_point now);
  std::mutex mutex_;
  std::deque<Entry> entries_;
};

}  // namespace velmo
