// Qt before Xlib: Xlib's macros (KeyPress, None, Bool…) break Qt headers.
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QSocketNotifier>

#include "platform/global_hotkeys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <mutex>

namespace velmo {

namespace {

// The error of the requests made while a trap is set. Xlib's error handler
// is one per process, so it is put in place around each grab only (the app's
// other X connection counts its errors with a handler of its own).
Display* trapDisplay = nullptr;
int trappedError = 0;

int trapError(Display* d, XErrorEvent* error) {
  if (d == trapDisplay && trappedError == 0) trappedError = error->error_code;
  return 0;
}

class X11GlobalHotkeys : public GlobalHotkeys {
 public:
  X11GlobalHotkeys() {
    // Only beside Qt's own X11 connection: an app on another Qt platform
    // must not grab keys on a desktop it does not show on.
    if (QGuiApplication::instance() == nullptr || QGuiApplication::platformName() != "xcb") return;
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return;
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return;

    Bool supported = False;
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    detectableRepeat_ = supported == True;
    readModifierMasks();

    notifier_ = new QSocketNotifier(ConnectionNumber(display_), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { drain(); });
    // Xlib may already hold events read along with a reply; the socket
    // then has nothing new to say, so the queue is also emptied before the
    // event loop sleeps (without reading the socket: that is the
    // notifier's).
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
      connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
        if (display_ != nullptr && XEventsQueued(display_, QueuedAlready) > 0) drain();
      });
  }

  ~X11GlobalHotkeys() override {
    if (QCoreApplication::instance() == nullptr) {
      // The event loop is gone with the application: the notifier has
      // nothing to unregister from and is left to the end of the process.
      if (notifier_ != nullptr) notifier_->setParent(nullptr);
      notifier_ = nullptr;
    }
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  bool isAvailable() const override { return display_ != nullptr; }

  int grab(int number, const Combination& combination) override {
    ungrab(number);
    if (display_ == nullptr) return unavailable;
    const KeyCode keycode = XKeysymToKeycode(display_, combination.keysym);
    if (keycode == 0) return noSuchKey;
    const unsigned mask = x11Mask(combination.modifiers);
    // X lets a client take the same combination twice; the second of ours
    // is refused as another client's would be.
    for (const auto& [other, grab] : grabs_)
      if (grab.keycode == keycode && grab.mask == mask) return taken;

    const Window root = DefaultRootWindow(display_);
    XSync(display_, False);
    trapDisplay = display_;
    trappedError = 0;
    XErrorHandler previous = XSetErrorHandler(trapError);
    for (unsigned extra : lockVariants())
      XGrabKey(display_, keycode, mask | extra, root, True, GrabModeAsync, GrabModeAsync);
    XSync(display_, False);
    const int error = trappedError;
    if (error != 0) {
      // Some variants may have been granted: none of them is kept, so the
      // key never works with the lamps in one state only.
      for (unsigned extra : lockVariants()) XUngrabKey(display_, keycode, mask | extra, root);
      XSync(display_, False);
    }
    XSetErrorHandler(previous);
    trapDisplay = nullptr;
    if (error != 0) return error;
    grabs_[number] = Grab{keycode, mask};
    return grabbed;
  }

  void ungrab(int number) override {
    auto it = grabs_.find(number);
    if (it == grabs_.end()) return;
    if (display_ != nullptr) {
      const Window root = DefaultRootWindow(display_);
      for (unsigned extra : lockVariants()) XUngrabKey(display_, it->second.keycode, it->second.mask | extra, root);
      XFlush(display_);
    }
    grabs_.erase(it);
  }

 private:
  struct Grab {
    KeyCode keycode = 0;
    unsigned mask = 0;
  };

  std::vector<unsigned> lockVariants() const {
    return {0u, static_cast<unsigned>(LockMask), numLockMask_, static_cast<unsigned>(LockMask) | numLockMask_};
  }

  unsigned x11Mask(unsigned modifiers) const {
    unsigned mask = 0;
    if (modifiers & ctrl) mask |= ControlMask;
    if (modifiers & alt) mask |= altMask_;
    if (modifiers & shift) mask |= ShiftMask;
    if (modifiers & super) mask |= superMask_;
    return mask;
  }

  // Which of Mod1…Mod5 carry NumLock, Alt and Super on this keyboard.
  void readModifierMasks() {
    XModifierKeymap* map = XGetModifierMapping(display_);
    if (map == nullptr) return;
    unsigned numLock = 0, alt = 0, super = 0;
    for (int modifier = Mod1MapIndex; modifier <= Mod5MapIndex; ++modifier) {
      for (int i = 0; i < map->max_keypermod; ++i) {
        const KeyCode code = map->modifiermap[modifier * map->max_keypermod + i];
        if (code == 0) continue;
        const KeySym sym = XkbKeycodeToKeysym(display_, code, 0, 0);
        const unsigned bit = 1u << modifier;
        if (sym == XK_Num_Lock && numLock == 0) numLock = bit;
        if ((sym == XK_Alt_L || sym == XK_Alt_R) && alt == 0) alt = bit;
        if ((sym == XK_Super_L || sym == XK_Super_R) && super == 0) super = bit;
      }
    }
    XFreeModifiermap(map);
    numLockMask_ = numLock != 0 ? numLock : Mod2Mask;
    altMask_ = alt != 0 ? alt : Mod1Mask;
    superMask_ = super != 0 ? super : Mod4Mask;
  }

  std::optional<int> numberFor(KeyCode keycode, unsigned state) const {
    const unsigned relevant = ShiftMask | ControlMask | altMask_ | superMask_;
    for (const auto& [number, grab] : grabs_)
      if (grab.keycode == keycode && grab.mask == (state & relevant)) return number;
    return std::nullopt;
  }

  void drain() {
    if (display_ == nullptr) return;
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == KeyPress) {
        onPress(event.xkey);
      } else if (event.type == KeyRelease) {
        // Without detectable auto-repeat a held key gives a release and a
        // press with the same time: both are dropped.
        if (!detectableRepeat_ && XEventsQueued(display_, QueuedAfterReading) > 0) {
          XEvent next;
          XPeekEvent(display_, &next);
          if (next.type == KeyPress && next.xkey.keycode == event.xkey.keycode && next.xkey.time == event.xkey.time) {
            XNextEvent(display_, &next);
            continue;
          }
        }
        onRelease(event.xkey);
      }
    }
  }

  void onPress(const XKeyEvent& key) {
    // Auto-repeat comes as further presses of a key that is down.
    if (down_.count(key.keycode) != 0) return;
    const auto number = numberFor(static_cast<KeyCode>(key.keycode), key.state);
    if (!number) return;
    down_[key.keycode] = *number;
    emit pressed(*number);
  }

  void onRelease(const XKeyEvent& key) {
    // The release is told apart by its key alone: the modifiers may have
    // come up first, and the events of every key released while the grab
    // lasts come here too.
    auto it = down_.find(key.keycode);
    if (it == down_.end()) return;
    const int number = it->second;
    down_.erase(it);
    emit released(number);
  }

  Display* display_ = nullptr;
  QSocketNotifier* notifier_ = nullptr;
  bool detectableRepeat_ = false;
  unsigned numLockMask_ = Mod2Mask;
  unsigned altMask_ = Mod1Mask;
  unsigned superMask_ = Mod4Mask;
  std::map<int, Grab> grabs_;
  std::map<unsigned, int> down_;  // keycode → number, while the key is down
};

std::mutex hotkeysMutex;
std::shared_ptr<GlobalHotkeys>& sharedHotkeys() {
  static std::shared_ptr<GlobalHotkeys> slot;
  return slot;
}

}  // namespace

std::shared_ptr<GlobalHotkeys> makeX11GlobalHotkeys() { return std::make_shared<X11GlobalHotkeys>(); }

GlobalHotkeys& GlobalHotkeys::shared() {
  std::lock_guard lock(hotkeysMutex);
  if (!sharedHotkeys()) sharedHotkeys() = makeX11GlobalHotkeys();
  return *sharedHotkeys();
}

std::shared_ptr<GlobalHotkeys> GlobalHotkeys::use(std::shared_ptr<GlobalHotkeys> hotkeys) {
  std::lock_guard lock(hotkeysMutex);
  auto previous = sharedHotkeys();
  sharedHotkeys() = std::move(hotkeys);
  return previous;
}

int InMemoryGlobalHotkeys::grab(int number, const Combination& combination) {
  ungrab(number);
  if (!available) return unavailable;
  if (combination.keysym == 0) return noSuchKey;
  if (heldElsewhere.count(combination) != 0) return taken;
  for (const auto& [other, held] : grabs_)
    if (held == combination) return taken;
  grabs_[number] = combination;
  return grabbed;
}

void InMemoryGlobalHotkeys::ungrab(int number) { grabs_.erase(number); }

bool InMemoryGlobalHotkeys::press(const Combination& combination) {
  if (down_.count(combination) != 0) return true;
  for (const auto& [number, held] : grabs_) {
    if (held == combination) {
      down_[combination] = number;
      emit pressed(number);
      return true;
    }
  }
  return false;
}

bool InMemoryGlobalHotkeys::release(const Combination& combination) {
  auto it = down_.find(combination);
  if (it == down_.end()) return false;
  const int number = it->second;
  down_.erase(it);
  emit released(number);
  return true;
}

}  // namespace velmo
