// Qt before Xlib (see x11_display.h).
#include <QTimer>
#include <algorithm>
#include <deque>

#include "platform/keyboard_hold.h"

#include "platform/key_sender.h"
#include "platform/x11_display.h"
#include "platform/x11_extensions.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace velmo {

namespace {

// The hold's own connection, opened with the first hold and kept: its
// events are the held keys and nothing else.
Display* holdDisplay() {
  static Display* connection = []() -> Display* {
    if (x11::display() == nullptr) return nullptr;
    const x11::XTestCalls* xtest = x11::xtest();
    if (xtest == nullptr) return nullptr;
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return nullptr;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (xtest->queryExtension(d, &eventBase, &errorBase, &major, &minor) == 0) {
      XCloseDisplay(d);
      return nullptr;
    }
    return d;
  }();
  return connection;
}

bool isModifierCode(Display* d, unsigned keycode) {
  const KeySym sym = XkbKeycodeToKeysym(d, static_cast<KeyCode>(keycode), 0, 0);
  return sym != NoSymbol && (IsModifierKey(sym) || sym == XK_ISO_Level3_Shift || sym == XK_ISO_Level5_Shift);
}

// Types keys with XTest, each with exactly the modifiers of its state
// (Shift, Ctrl, Alt, AltGr…; Caps Lock and Num Lock are left as they are).
// Modifier keys themselves are skipped: their effect is in the state of the
// keys they went with. Runs while the server is held for this connection
// (see Hold::finish), so what is down now stays down until it is done.
void typeKeys(Display* d, const std::vector<KeyboardHold::Key>& keys) {
  if (keys.empty()) return;
  XModifierKeymap* map = XGetModifierMapping(d);
  if (map == nullptr) return;
  unsigned numLock = 0;
  std::vector<KeyCode> modifierKeys[8];
  for (int modifier = 0; modifier < 8; ++modifier) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      const KeyCode code = map->modifiermap[modifier * map->max_keypermod + k];
      if (code == 0) continue;
      modifierKeys[modifier].push_back(code);
      if (XkbKeycodeToKeysym(d, code, 0, 0) == XK_Num_Lock) numLock = 1u << modifier;
    }
  }
  XFreeModifiermap(map);
  char keymap[32] = {};
  XQueryKeymap(d, keymap);
  const auto isDown = [&keymap](KeyCode code) { return (keymap[code / 8] & (1 << (code % 8))) != 0; };
  // Per modifier: its keys down now (the user's, or a typing program's), and
  // one that is up, to hold for a key that had the modifier.
  std::vector<KeyCode> downKeys[8];
  KeyCode spareKey[8] = {};
  for (int modifier = 0; modifier < 8; ++modifier)
    for (KeyCode code : modifierKeys[modifier]) {
      if (isDown(code))
        downKeys[modifier].push_back(code);
      else if (spareKey[modifier] == 0)
        spareKey[modifier] = code;
    }
  const unsigned adjustable = (ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask) & ~numLock;
  const x11::XTestCalls* xtest = x11::xtest();
  // The modifiers are this process's keys; the key itself is the user's.
  const auto send = [&](KeyCode code, bool down) {
    SentKeyLog::shared().record(code, down);
    xtest->fakeKeyEvent(d, code, down ? True : False, CurrentTime);
  };
  for (const KeyboardHold::Key& key : keys) {
    if (isModifierCode(d, key.keycode)) continue;
    std::vector<KeyCode> pressed;  // for this key, let go after it
    std::vector<KeyCode> lifted;   // down now but not this key's, pressed again after it
    for (int modifier = 0; modifier < 8; ++modifier) {
      const unsigned bit = 1u << modifier;
      if ((adjustable & bit) == 0) continue;
      const bool wanted = (key.state & bit) != 0;
      if (wanted && downKeys[modifier].empty() && spareKey[modifier] != 0)
        pressed.push_back(spareKey[modifier]);
      else if (!wanted)
        lifted.insert(lifted.end(), downKeys[modifier].begin(), downKeys[modifier].end());
    }
    for (KeyCode code : lifted) send(code, false);
    for (KeyCode code : pressed) send(code, true);
    xtest->fakeKeyEvent(d, static_cast<KeyCode>(key.keycode), True, CurrentTime);
    xtest->fakeKeyEvent(d, static_cast<KeyCode>(key.keycode), False, CurrentTime);
    for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) send(*it, false);
    for (KeyCode code : lifted) send(code, true);
  }
}

// The key presses the holds took lately (key code, server time).
std::deque<std::pair<unsigned, unsigned long>>& takenKeys() {
  static std::deque<std::pair<unsigned, unsigned long>> keys;
  return keys;
}
constexpr std::size_t takenKeysKept = 128;

struct Hold : std::enable_shared_from_this<Hold> {
  Display* d = nullptr;
  Window window = 0;
  bool grabbed = true;
  bool ending = false;
  bool finished = false;
  std::vector<KeyboardHold::Key> first;
  std::vector<KeyboardHold::Key> held;
  std::chrono::steady_clock::time_point endAsked;
  std::function<void()> done;

  // The key presses that came to the grab so far.
  void collect() {
    XSync(d, False);
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type != KeyPress) continue;
      held.push_back({event.xkey.keycode, event.xkey.state});
      takenKeys().emplace_back(event.xkey.keycode, event.xkey.time);
      if (takenKeys().size() > takenKeysKept) takenKeys().pop_front();
    }
  }

  bool keysDown() const {
    char keys[32] = {};
    XQueryKeymap(d, keys);
    for (char byte : keys)
      if (byte != 0) return true;
    return false;
  }

  bool takeGrab() {
    const unsigned long errorsBefore = x11::errorCount();
    // Xlib reports a request that failed as a successful grab: the error
    // count tells.
    const int status = XGrabKeyboard(d, window, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    XSync(d, False);
    return status == GrabSuccess && x11::errorCount() == errorsBefore;
  }

  void passThrough(const KeyboardHold::KeyEvents& events, const std::vector<unsigned>& liftable) {
    const x11::XTestCalls* xtest = x11::xtest();
    // The server serves this connection alone meanwhile: another client's
    // key (a typing program's, a Shift let go) can't slip in between.
    XGrabServer(d);
    char keymap[32] = {};
    if (!liftable.empty()) XQueryKeymap(d, keymap);
    if (grabbed) XUngrabKeyboard(d, CurrentTime);
    for (const auto& [keycode, down] : KeyboardHold::lifting(events, liftable, keymap)) {
      SentKeyLog::shared().record(keycode, down);
      xtest->fakeKeyEvent(d, static_cast<KeyCode>(keycode), down ? True : False, CurrentTime);
    }
    if (grabbed) grabbed = takeGrab();
    XUngrabServer(d);
  }

  void finish();

  void poll() {
    if (finished) return;
    if (!keysDown() || std::chrono::steady_clock::now() - endAsked >= KeyboardHold::releaseWait) {
      finish();
      return;
    }
    QTimer::singleShot(std::chrono::milliseconds(5), [self = shared_from_this()] { self->poll(); });
  }
};

Hold* current = nullptr;

void Hold::finish() {
  if (finished) return;
  finished = true;
  if (current == this) current = nullptr;
  // Let go and type what was held with the server serving this connection
  // alone: a key typed meanwhile (by a quick hand's program, or a Shift let
  // go) would otherwise land between the held keys, or change their case.
  XGrabServer(d);
  collect();
  if (grabbed) XUngrabKeyboard(d, CurrentTime);
  grabbed = false;
  std::vector<KeyboardHold::Key> keys = std::move(first);
  keys.insert(keys.end(), held.begin(), held.end());
  held.clear();
  typeKeys(d, keys);
  collect();
  typeKeys(d, held);
  held.clear();
  XUngrabServer(d);
  XFlush(d);
  if (auto call = std::move(done)) call();
}

class X11Hold final : public KeyboardHold {
 public:
  explicit X11Hold(std::shared_ptr<Hold> hold) : hold_(std::move(hold)) {}
  ~X11Hold() override {
    if (!hold_->ending) hold_->finish();
  }

  void typeFirst(std::vector<Key> keys) override {
    hold_->first.insert(hold_->first.end(), keys.begin(), keys.end());
  }
  void end(std::function<void()> done) override {
    if (hold_->finished) {
      if (done) done();
      return;
    }
    if (hold_->ending) return;
    // `done` may end this object's owner, and this object with it.
    const std::shared_ptr<Hold> hold = hold_;
    hold->ending = true;
    hold->done = std::move(done);
    hold->endAsked = std::chrono::steady_clock::now();
    hold->poll();
  }
  bool holding() const override { return !hold_->finished && hold_->grabbed; }

 private:
  std::shared_ptr<Hold> hold_;
};

}  // namespace

std::unique_ptr<KeyboardHold> KeyboardHold::grab() {
  if (current != nullptr) return nullptr;
  Display* d = holdDisplay();
  if (d == nullptr) return nullptr;
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  auto hold = std::make_shared<Hold>();
  hold->d = d;
  // On the focused window itself the app keeps its focus over the grab.
  hold->window = (focus == None || focus == PointerRoot) ? DefaultRootWindow(d) : focus;
  // Anything left from an earlier hold is not this one's.
  XSync(d, True);
  if (!hold->takeGrab()) return nullptr;
  current = hold.get();
  // The limit holds whatever the owner does.
  QTimer::singleShot(limit, [weak = std::weak_ptr<Hold>(hold)] {
    if (auto alive = weak.lock()) alive->finish();
  });
  return std::make_unique<X11Hold>(std::move(hold));
}

bool KeyboardHold::active() { return current != nullptr; }

bool KeyboardHold::took(unsigned keycode, unsigned long time) {
  // What came to the hold up to now.
  if (current != nullptr) current->collect();
  const auto& keys = takenKeys();
  return std::find(keys.begin(), keys.end(), std::pair<unsigned, unsigned long>(keycode, time)) != keys.end();
}

bool KeyboardHold::sendThrough(const KeyEvents& events, const std::vector<unsigned>& liftable) {
  if (current == nullptr) return false;
  current->passThrough(events, liftable);
  XFlush(current->d);
  return true;
}

KeyboardHold::KeyEvents KeyboardHold::lifting(const KeyEvents& events, const std::vector<unsigned>& liftable,
                                              const char (&keymap)[32]) {
  std::vector<unsigned> lifted;
  for (unsigned code : liftable)
    if (code < 256 && (keymap[code / 8] & (1 << (code % 8))) != 0 &&
        std::find(lifted.begin(), lifted.end(), code) == lifted.end())
      lifted.push_back(code);
  KeyEvents out;
  out.reserve(events.size() + 2 * lifted.size());
  for (unsigned code : lifted) out.emplace_back(code, false);
  out.insert(out.end(), events.begin(), events.end());
  for (unsigned code : lifted) out.emplace_back(code, true);
  return out;
}

}  // namespace velmo
