// Qt before Xlib (see x11_display.h).
#include <QTimer>
#include <algorithm>
#include <bitset>
#include <deque>
#include <mutex>

#include "platform/keyboard_hold.h"

#include "platform/key_sender.h"
#include "platform/keyboard_hold_x11.h"
#include "platform/x11_display.h"
#include "platform/x11_extensions.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace velmo {

namespace {

std::mutex holdLimitsMutex;
KeyboardHold::Limits& holdLimits() {
  static KeyboardHold::Limits limits;
  return limits;
}

// The key presses the holds took lately (key code, server time).
std::mutex takenKeysMutex;
std::deque<std::pair<unsigned, unsigned long>>& takenKeys() {
  static std::deque<std::pair<unsigned, unsigned long>> keys;
  return keys;
}
constexpr std::size_t takenKeysKept = 128;

std::mutex holdRouteMutex;
std::shared_ptr<x11::HoldRoute>& holdRoute() {
  static std::shared_ptr<x11::HoldRoute> route;
  return route;
}
std::shared_ptr<x11::HoldRoute> routeInForce() {
  std::lock_guard lock(holdRouteMutex);
  return holdRoute();
}

// A key whose own press types nothing: a modifier, a lock, a group switch.
// Its effect is in the state of the keys typed with it.
bool typesNothing(Display* d, unsigned keycode) {
  const KeySym sym = XkbKeycodeToKeysym(d, static_cast<KeyCode>(keycode), 0, 0);
  return sym != NoSymbol && (IsModifierKey(sym) || sym == XK_ISO_Level3_Shift || sym == XK_ISO_Level5_Shift);
}

// The keyboard's modifier keys, as the X server maps them.
struct ModifierKeys {
  std::vector<KeyCode> keys[8];
  unsigned numLock = 0;
  // Per modifier, a key that sets it when pressed (not a lock).
  KeyCode setter[8] = {};

  explicit ModifierKeys(Display* d) {
    XModifierKeymap* map = XGetModifierMapping(d);
    if (map == nullptr) return;
    for (int modifier = 0; modifier < 8; ++modifier) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        const KeyCode code = map->modifiermap[modifier * map->max_keypermod + k];
        if (code == 0) continue;
        keys[modifier].push_back(code);
        const KeySym sym = XkbKeycodeToKeysym(d, code, 0, 0);
        if (sym == XK_Num_Lock) numLock = 1u << modifier;
        const bool lock = sym == XK_Caps_Lock || sym == XK_Shift_Lock || sym == XK_Num_Lock || sym == XK_Mode_switch ||
                          (sym >= XK_ISO_Lock && sym <= XK_ISO_Last_Group_Lock && sym != XK_ISO_Level3_Shift &&
                           sym != XK_ISO_Level5_Shift);
        if (!lock && setter[modifier] == 0) setter[modifier] = code;
      }
    }
    XFreeModifiermap(map);
  }
  // The modifiers a key's state is typed with by holding keys: Shift, Ctrl,
  // Alt, AltGr…, not the locks (those are set as locks).
  unsigned held() const {
    return (ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask) & ~numLock;
  }
  unsigned locks() const { return LockMask | numLock; }
};

// The held keys typed again into whatever has the keyboard now, from the
// state the keyboard is in now (see KeyboardHold at the top of the header).
class Retyping {
 public:
  Retyping(Display* d, const x11::XTestCalls* xtest) : d_(d), xtest_(xtest), modifiers_(d) {
    char keymap[32] = {};
    XQueryKeymap(d, keymap);
    for (unsigned code = 0; code < 256; ++code) userDown_[code] = (keymap[code / 8] & (1 << (code % 8))) != 0;
    down_ = userDown_;
    // A lock key the user still holds (Caps Lock pressed after the keys
    // held) puts its lock on every key typed while it is down, whatever the
    // lock is set to: the keys typed before it would come in its case. It is
    // let up for the typing and pressed again at the end (see finish()).
    for (int modifier = 0; modifier < 8; ++modifier) {
      if ((modifiers_.locks() & (1u << modifier)) == 0) continue;
      for (const KeyCode code : modifiers_.keys[modifier]) {
        if (!down_[code]) continue;
        send(code, false, true);
        liftedLocks_ |= 1u << modifier;
      }
    }
    XkbStateRec state{};
    XkbGetState(d, XkbUseCoreKbd, &state);
    lockedNow_ = state.locked_mods & modifiers_.locks();
    lockedGroupNow_ = state.locked_group;
    locks_ = state.mods & modifiers_.locks();
    group_ = state.group;
  }

  // A key typed before the hold: down and up.
  void tap(const KeyboardHold::Key& key) {
    if (typesNothing(d_, key.keycode)) return;
    press(key.keycode, key.state);
    send(key.keycode, false, false);
  }
  void replay(const XKeyEvent& key) {
    if (typesNothing(d_, key.keycode)) return;
    if (key.type == KeyPress) {
      press(key.keycode, key.state);
    } else if (down_[key.keycode]) {
      send(key.keycode, false, false);
    }
  }
  // Leaves the keyboard as the user holds it: their modifiers down, ours
  // up, no key down that they let go, the locks and group as they set them.
  void finish() {
    // Letting a lock key up set or undid its lock; the lock goes back to what
    // it was before the user's press, and the press made again below leaves
    // the keyboard as their hand holds it: keys typed while it is still down
    // take its lock, and their release sets the lock as it would have.
    XkbLockModifiers(d_, XkbUseCoreKbd, modifiers_.locks(), lockedNow_ ^ liftedLocks_);
    XkbLockGroup(d_, XkbUseCoreKbd, lockedGroupNow_);
    for (unsigned code = 8; code < 256; ++code) {
      if (typesNothing(d_, code)) {
        if (userDown_[code] != down_[code]) send(code, userDown_[code], true);
      } else if (down_[code] && !userDown_[code]) {
        send(code, false, true);
      }
    }
  }

 private:
  void press(unsigned keycode, unsigned state) {
    holdState(state);
    // The server takes no second press of a key that is down.
    if (down_[keycode]) send(keycode, false, true);
    send(keycode, true, false);
  }
  // Puts the keyboard in the state a key was typed with.
  void holdState(unsigned state) {
    if (const unsigned locks = state & modifiers_.locks(); locks != locks_) {
      XkbLockModifiers(d_, XkbUseCoreKbd, modifiers_.locks(), locks);
      locks_ = locks;
    }
    if (const int group = XkbGroupForCoreState(state); group != group_) {
      XkbLockGroup(d_, XkbUseCoreKbd, static_cast<unsigned>(group));
      group_ = group;
    }
    for (int modifier = 0; modifier < 8; ++modifier) {
      const unsigned bit = 1u << modifier;
      if ((modifiers_.held() & bit) == 0) continue;
      const auto& keys = modifiers_.keys[modifier];
      const bool has = std::any_of(keys.begin(), keys.end(), [this](KeyCode code) { return down_[code]; });
      if ((state & bit) != 0 && !has && modifiers_.setter[modifier] != 0) {
        send(modifiers_.setter[modifier], true, true);
      } else if ((state & bit) == 0 && has) {
        for (KeyCode code : keys)
          if (down_[code]) send(code, false, true);
      }
    }
  }
  // `ours`: a modifier held or a key let up for the typing, which keyboard
  // monitors skip; the user's own keys count as their typing (they saw them
  // held, as taken).
  void send(unsigned keycode, bool down, bool ours) {
    if (ours) SentKeyLog::shared().record(keycode, down);
    xtest_->fakeKeyEvent(d_, static_cast<KeyCode>(keycode), down ? True : False, CurrentTime);
    down_[keycode] = down;
  }

  Display* d_;
  const x11::XTestCalls* xtest_;
  ModifierKeys modifiers_;
  std::bitset<256> userDown_;  // as the user holds the keys now
  std::bitset<256> down_;      // as the server has them while typing
  unsigned lockedNow_ = 0;
  unsigned liftedLocks_ = 0;  // the locks whose held keys were let up
  unsigned lockedGroupNow_ = 0;
  unsigned locks_ = 0;
  int group_ = 0;
};

}  // namespace

// --- Limits and the hold in force -------------------------------------------------

KeyboardHold::Limits KeyboardHold::limits() {
  std::lock_guard lock(holdLimitsMutex);
  return holdLimits();
}

void KeyboardHold::setLimits(const Limits& limits) {
  std::lock_guard lock(holdLimitsMutex);
  holdLimits() = limits;
}

bool KeyboardHold::active() { return routeInForce() != nullptr; }

bool KeyboardHold::took(unsigned keycode, unsigned long time) {
  // What came to the hold up to now.
  if (const auto route = routeInForce(); route && route->catchUp) route->catchUp();
  std::lock_guard lock(takenKeysMutex);
  const auto& keys = takenKeys();
  return std::find(keys.begin(), keys.end(), std::pair<unsigned, unsigned long>(keycode, time)) != keys.end();
}

bool KeyboardHold::sendThrough(const KeyEvents& events, const std::vector<unsigned>& liftable) {
  const auto route = routeInForce();
  return route && route->sendPast && route->sendPast(events, liftable);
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

namespace x11 {

bool routeThrough(const std::shared_ptr<HoldRoute>& route) {
  std::lock_guard lock(holdRouteMutex);
  if (holdRoute()) return false;
  holdRoute() = route;
  return true;
}

void endRoute(const std::shared_ptr<HoldRoute>& route) {
  std::lock_guard lock(holdRouteMutex);
  if (holdRoute() == route) holdRoute().reset();
}

// --- The hold on a connection -------------------------------------------------------

bool HeldKeyboard::grabFocus(Window window) {
  const unsigned long errorsBefore = errorCount();
  const int status = XGrabKeyboard(d_, window, False, GrabModeAsync, GrabModeAsync, CurrentTime);
  XSync(d_, False);
  // Xlib reports a request that failed (a window gone meanwhile) as a
  // successful grab: the error count tells.
  return status == GrabSuccess && errorCount() == errorsBefore;
}

bool HeldKeyboard::moveTo(Window window) {
  XGrabServer(d_);
  XUngrabKeyboard(d_, CurrentTime);
  held_ = grabFocus(window);
  if (held_) window_ = window;
  XUngrabServer(d_);
  XFlush(d_);
  return held_;
}

bool HeldKeyboard::take() {
  XGrabServer(d_);
  // A grabbed key's own grab ends with its release even when taken over:
  // it is let go first.
  XUngrabKeyboard(d_, CurrentTime);
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d_, &focus, &revert);
  const Window root = DefaultRootWindow(d_);
  if (focus == None || focus == PointerRoot) focus = root;
  // On the focused window itself its app keeps its focus, selection and
  // caret; a window that is not shown (or went meanwhile) can't hold it.
  bool taken = grabFocus(focus);
  if (!taken && focus != root) taken = grabFocus(focus = root);
  XUngrabServer(d_);
  XFlush(d_);
  held_ = taken;
  if (taken) {
    window_ = focus;
    since_ = std::chrono::steady_clock::now();
  }
  return taken;
}

void HeldKeyboard::keep(const XKeyEvent& key) {
  keys_.push_back(key);
  if (key.type != KeyPress) return;
  std::lock_guard lock(takenKeysMutex);
  takenKeys().emplace_back(key.keycode, key.time);
  if (takenKeys().size() > takenKeysKept) takenKeys().pop_front();
}

bool HeldKeyboard::sendPast(const KeyboardHold::KeyEvents& events, const std::vector<unsigned>& liftable) {
  const XTestCalls* calls = xtest();
  if (calls == nullptr || calls->fakeKeyEvent == nullptr) return false;
  // The server serves this connection alone meanwhile: another client's key
  // (a typing program's, a Shift let go) can't slip in between.
  XGrabServer(d_);
  char keymap[32] = {};
  if (!liftable.empty()) XQueryKeymap(d_, keymap);
  if (held_) XUngrabKeyboard(d_, CurrentTime);
  for (const auto& [keycode, down] : KeyboardHold::lifting(events, liftable, keymap)) {
    SentKeyLog::shared().record(keycode, down);
    calls->fakeKeyEvent(d_, static_cast<KeyCode>(keycode), down ? True : False, CurrentTime);
  }
  if (held_) held_ = grabFocus(window_);
  XUngrabServer(d_);
  XFlush(d_);
  return held_;
}

void HeldKeyboard::letGo(Window handTo, const std::vector<KeyboardHold::Key>& first,
                         const std::function<void()>& readRest) {
  // With the server serving this connection alone, a key typed meanwhile
  // (by a quick hand's program, or a Shift let go) can't land between the
  // held keys or change their case.
  XGrabServer(d_);
  if (readRest) readRest();
  if (handTo != None) hand(handTo);
  XUngrabKeyboard(d_, CurrentTime);
  held_ = false;
  XSync(d_, False);
  // What came before the grab ended is here now.
  if (readRest) readRest();
  if (handTo != None) {
    hand(handTo);
  } else {
    typeAgain(first);
  }
  handedDown_.clear();
  XUngrabServer(d_);
  XFlush(d_);
}

// Hands the held keys to a window of this process as they came: the server
// passes them on with their times and modifiers, and a key still down comes
// up there by itself. Releases of keys that went down before the hold are
// left out.
void HeldKeyboard::hand(Window window) {
  for (XKeyEvent key : keys_) {
    const auto found = std::find(handedDown_.begin(), handedDown_.end(), key.keycode);
    if (key.type == KeyPress) {
      if (found == handedDown_.end()) handedDown_.push_back(key.keycode);
    } else {
      if (found == handedDown_.end()) continue;
      handedDown_.erase(found);
    }
    key.window = window;
    key.subwindow = None;
    XEvent event;
    event.xkey = key;
    XSendEvent(d_, window, False, key.type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
  }
  keys_.clear();
  XFlush(d_);
}

void HeldKeyboard::typeAgain(const std::vector<KeyboardHold::Key>& first) {
  const XTestCalls* calls = xtest();
  if ((first.empty() && keys_.empty()) || calls == nullptr || calls->fakeKeyEvent == nullptr) {
    keys_.clear();
    return;
  }
  Retyping typing(d_, calls);
  for (const KeyboardHold::Key& key : first) typing.tap(key);
  for (const XKeyEvent& key : keys_) typing.replay(key);
  typing.finish();
  keys_.clear();
}

}  // namespace x11

// --- The trigger monitor's hold, on a connection of its own --------------------

namespace {

// The hold's own connection, opened with the first hold and kept: its
// events are the held keys (and the answers to its pings) and nothing else.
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

// Whether the window takes the window manager's pings (_NET_WM_PING).
bool answersPings(Display* d, Window window) {
  Atom* protocols = nullptr;
  int count = 0;
  if (XGetWMProtocols(d, window, &protocols, &count) == 0) return false;
  const Atom ping = x11::atom(d, "_NET_WM_PING");
  const bool found = std::find(protocols, protocols + count, ping) != protocols + count;
  XFree(protocols);
  return found;
}

struct Hold : std::enable_shared_from_this<Hold> {
  explicit Hold(Display* d) : d(d), keyboard(d) {}

  Display* d;
  x11::HeldKeyboard keyboard;
  std::shared_ptr<x11::HoldRoute> route;
  bool ending = false;
  bool finished = false;
  std::vector<KeyboardHold::Key> first;
  std::function<void()> done;
  // The ping out to the app in front, and whether it answered.
  Window pinged = None;
  unsigned long pingToken = 0;
  bool answered = false;

  // The key events that came to the grab so far, and an answer to a ping.
  void collect() {
    XSync(d, False);
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == KeyPress || event.type == KeyRelease) {
        keyboard.keep(event.xkey);
      } else if (event.type == ClientMessage && pinged != None &&
                 static_cast<Atom>(event.xclient.data.l[0]) == x11::atom(d, "_NET_WM_PING") &&
                 static_cast<unsigned long>(event.xclient.data.l[1]) == pingToken &&
                 static_cast<Window>(event.xclient.data.l[2]) == pinged) {
        answered = true;
      }
    }
  }

  // Asks the app in front for a sign of life: the window manager's ping,
  // which Qt and GTK answer from their event loop. An app that can't be
  // asked counts as answering.
  bool ping() {
    const std::optional<Window> window = x11::activeWindow(d);
    if (!window || !answersPings(d, *window)) return false;
    pinged = *window;
    answered = false;
    pingToken = static_cast<unsigned long>(std::chrono::steady_clock::now().time_since_epoch().count()) & 0x7fffffff;
    // The answer goes to the root window, to those who follow its children
    // (GTK sends it so) or the root itself (Qt).
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask | StructureNotifyMask);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = pinged;
    event.xclient.message_type = x11::atom(d, "WM_PROTOCOLS");
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(x11::atom(d, "_NET_WM_PING"));
    event.xclient.data.l[1] = static_cast<long>(pingToken);
    event.xclient.data.l[2] = static_cast<long>(pinged);
    XSendEvent(d, pinged, False, NoEventMask, &event);
    XFlush(d);
    return true;
  }

  void awaitAnswer(std::function<void(bool)> answeredThen) {
    collect();
    const bool late = std::chrono::steady_clock::now() - keyboard.since() >= KeyboardHold::limits().answer;
    if (answered || late || finished) {
      XSelectInput(d, DefaultRootWindow(d), NoEventMask);
      collect();
      pinged = None;
      answeredThen(answered);
      return;
    }
    QTimer::singleShot(std::chrono::milliseconds(10),
                       [self = shared_from_this(), then = std::move(answeredThen)]() mutable {
                         self->awaitAnswer(std::move(then));
                       });
  }

  void finish() {
    if (finished) return;
    finished = true;
    x11::endRoute(route);
    keyboard.letGo(None, first, [this] { collect(); });
    first.clear();
    if (auto call = std::move(done)) call();
  }
};

class X11Hold final : public KeyboardHold {
 public:
  explicit X11Hold(std::shared_ptr<Hold> hold) : hold_(std::move(hold)) {}
  ~X11Hold() override {
    if (!hold_->ending) hold_->finish();
  }

  void typeFirst(std::vector<Key> keys) override {
    hold_->first.insert(hold_->first.end(), keys.begin(), keys.end());
  }
  void whenAnswering(std::function<void(bool)> answered) override {
    if (hold_->finished || !hold_->ping()) {
      answered(!hold_->finished);
      return;
    }
    hold_->awaitAnswer(std::move(answered));
  }
  void end(std::function<void()> done) override {
    if (hold_->finished) {
      if (done) done();
      return;
    }
    if (hold_->ending) return;
    hold_->ending = true;
    hold_->done = std::move(done);
    // `done` may end this object's owner, and this object with it.
    const std::shared_ptr<Hold> hold = hold_;
    hold->finish();
  }
  bool holding() const override { return !hold_->finished && hold_->keyboard.isHeld(); }

 private:
  std::shared_ptr<Hold> hold_;
};

}  // namespace

std::unique_ptr<KeyboardHold> KeyboardHold::grab() {
  if (active()) return nullptr;
  Display* d = holdDisplay();
  if (d == nullptr) return nullptr;
  auto hold = std::make_shared<Hold>(d);
  // Anything left from an earlier hold is not this one's.
  XSync(d, True);
  if (!hold->keyboard.take()) return nullptr;
  hold->route = std::make_shared<x11::HoldRoute>();
  const std::weak_ptr<Hold> weak = hold;
  hold->route->sendPast = [weak](const KeyEvents& events, const std::vector<unsigned>& liftable) {
    const auto alive = weak.lock();
    return alive && !alive->finished && (alive->keyboard.sendPast(events, liftable), true);
  };
  hold->route->catchUp = [weak] {
    if (const auto alive = weak.lock(); alive && !alive->finished) alive->collect();
  };
  if (!x11::routeThrough(hold->route)) {
    hold->keyboard.letGo(None, {}, {});
    return nullptr;
  }
  // The limit holds whatever the owner does.
  QTimer::singleShot(limits().hold, [weak] {
    if (auto alive = weak.lock()) alive->finish();
  });
  return std::make_unique<X11Hold>(std::move(hold));
}

}  // namespace velmo
