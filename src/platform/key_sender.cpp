#include "platform/key_sender.h"

#include <algorithm>

#include "platform/keyboard_hold.h"
#include "platform/mac_key_codes.h"
#include "platform/x11_display.h"

#include "platform/x11_extensions.h"

#include <X11/keysym.h>

namespace velmo {

namespace {

// The modifier keys a user may still hold from a hotkey.
constexpr KeySym modifierKeys[] = {XK_Shift_L, XK_Shift_R,   XK_Control_L, XK_Control_R, XK_Alt_L,
                                   XK_Alt_R,   XK_Super_L,   XK_Super_R,   XK_Meta_L,    XK_Meta_R,
                                   XK_ISO_Level3_Shift};

class X11KeySender : public KeySender {
 public:
  bool send(int keyCode, std::uint64_t flags) override { return sendRepeated(keyCode, flags, 1); }

  bool sendRepeated(int keyCode, std::uint64_t flags, int times) override {
    Display* d = x11::display();
    if (d == nullptr || !hasXTest(d)) return false;
    const auto sym = MacKeyCodes::keysym(keyCode);
    if (!sym) return false;
    const KeyCode key = XKeysymToKeycode(d, *sym);
    if (key == 0) return false;

    // Modifiers the user still holds would change the key (Ctrl+Alt+V
    // pastes nothing): they are let go around it and pressed again after,
    // so a held Shift still holds for the keys typed next.
    std::vector<unsigned> liftable;
    for (KeySym modifier : modifierKeys)
      if (const KeyCode code = XKeysymToKeycode(d, modifier)) liftable.push_back(code);

    KeyboardHold::KeyEvents events;
    std::vector<KeyCode> held;
    const std::pair<std::uint64_t, KeySym> wanted[] = {
        {maskCommand, XK_Control_L}, {maskAlternate, XK_Alt_L}, {maskControl, XK_Super_L}, {maskShift, XK_Shift_L}};
    for (const auto& [mask, modifier] : wanted) {
      if ((flags & mask) == 0) continue;
      if (const KeyCode code = XKeysymToKeycode(d, modifier)) held.push_back(code);
    }
    for (int i = 0; i < times; ++i) {
      for (KeyCode code : held) events.emplace_back(code, true);
      events.emplace_back(key, true);
      events.emplace_back(key, false);
      for (auto it = held.rbegin(); it != held.rend(); ++it) events.emplace_back(*it, false);
    }
    // While this process holds the keyboard (an expansion, or the user's
    // keys held for the orb), its own keys pass through that hold.
    if (KeyboardHold::sendThrough(events, liftable)) return true;
    // The server serves this connection alone meanwhile: another client's
    // key can't slip in between.
    XGrabServer(d);
    char keys[32] = {};
    XQueryKeymap(d, keys);
    for (const auto& [code, down] : KeyboardHold::lifting(events, liftable, keys)) post(d, static_cast<KeyCode>(code), down);
    XUngrabServer(d);
    XFlush(d);
    return true;
  }

  bool modifiersHeld() override {
    Display* d = x11::display();
    if (d == nullptr) return false;
    char keys[32] = {};
    XQueryKeymap(d, keys);
    for (KeySym modifier : modifierKeys) {
      const KeyCode code = XKeysymToKeycode(d, modifier);
      if (code != 0 && (keys[code / 8] & (1 << (code % 8)))) return true;
    }
    return false;
  }

 private:
  static bool hasXTest(Display* d) {
    static const bool present = [d] {
      const x11::XTestCalls* xtest = x11::xtest();
      int eventBase = 0, errorBase = 0, major = 0, minor = 0;
      return xtest != nullptr && xtest->queryExtension(d, &eventBase, &errorBase, &major, &minor) != 0;
    }();
    return present;
  }

  static void post(Display* d, KeyCode code, bool down) {
    SentKeyLog::shared().record(code, down);
    x11::xtest()->fakeKeyEvent(d, code, down ? True : False, CurrentTime);
  }
};

std::mutex senderMutex;
std::shared_ptr<KeySender>& sharedSender() {
  static std::shared_ptr<KeySender> slot = makeX11KeySender();
  return slot;
}

constexpr auto keepFor = std::chrono::seconds(2);

}  // namespace

std::shared_ptr<KeySender> makeX11KeySender() { return std::make_shared<X11KeySender>(); }

KeySender& KeySender::shared() {
  std::lock_guard lock(senderMutex);
  return *sharedSender();
}

std::shared_ptr<KeySender> KeySender::use(std::shared_ptr<KeySender> sender) {
  std::lock_guard lock(senderMutex);
  auto previous = sharedSender();
  sharedSender() = std::move(sender);
  return previous;
}

bool RecordingKeySender::send(int keyCode, std::uint64_t flags) {
  presses.push_back({keyCode, flags});
  if (onSend) onSend(presses.back());
  return true;
}

bool KeySender::sendRepeated(int keyCode, std::uint64_t flags, int times) {
  for (int i = 0; i < times; ++i)
    if (!send(keyCode, flags)) return false;
  return true;
}

bool RecordingKeySender::modifiersHeld() {
  ++modifierChecks;
  if (heldForChecks > 0) {
    --heldForChecks;
    return true;
  }
  return false;
}

SentKeyLog& SentKeyLog::shared() {
  static SentKeyLog log;
  return log;
}

void SentKeyLog::record(unsigned keycode, bool down, Clock::time_point at) {
  std::lock_guard lock(mutex_);
  prune(at);
  entries_.push_back({keycode, down, at, false});
}

bool SentKeyLog::claim(unsigned keycode, bool down, Clock::time_point seenAt, Clock::duration window) {
  std::lock_guard lock(mutex_);
  prune(std::max(seenAt, Clock::now()));
  for (Entry& entry : entries_) {
    if (entry.claimed || entry.keycode != keycode || entry.down != down) continue;
    if (entry.at > seenAt || seenAt - entry.at > window) continue;
    entry.claimed = true;
    return true;
  }
  return false;
}

std::vector<SentKeyLog::Entry> SentKeyLog::recent(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  prune(now);
  return {entries_.begin(), entries_.end()};
}

void SentKeyLog::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

void SentKeyLog::prune(Clock::time_point now) {
  while (!entries_.empty() && now - entries_.front().at > keepFor) entries_.pop_front();
}

}  // namespace velmo
