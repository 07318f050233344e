// Qt before Xlib: Xlib's macros (KeyPress, None, Bool…) break Qt headers.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>

#include "platform/global_hotkeys.h"
#include "platform/keyboard_hold.h"
#include "platform/keyboard_hold_x11.h"
#include "platform/x11_display.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace velmo {

namespace {

using Clock = std::chrono::steady_clock;
// How often a hold asked to go on looks whether the keyboard left this app.
constexpr std::chrono::milliseconds focusPoll{10};

// The error of the requests made while a trap is set. Xlib's error handler
// is one per process, so it is put in place around each grab only (the app's
// other X connection counts its errors with a handler of its own).
std::atomic<Display*> trapDisplay{nullptr};
std::atomic<int> trappedError{0};

int trapError(Display* d, XErrorEvent* error) {
  int none = 0;
  if (d == trapDisplay.load()) trappedError.compare_exchange_strong(none, error->error_code);
  return 0;
}

// The connection is read on a thread of its own, which alone uses it: a key
// press takes the keyboard there at once, however busy the GUI thread is
// (the first key typed after the shortcut follows it within milliseconds).
// The GUI thread hands its requests over and waits for their outcome; the
// presses and releases come back to it as queued calls.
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
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    Bool supported = False;
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    detectableRepeat_ = supported == True;
    readModifierMasks();
    XFlush(display_);
    // From here on the connection is the reader's alone.
    reader_ = std::jthread([this](std::stop_token stop) { read(stop); });
  }

  ~X11GlobalHotkeys() override {
    if (reader_.joinable()) {
      reader_.request_stop();
      wakeReader();
      reader_.join();
    }
    if (display_ != nullptr) XCloseDisplay(display_);
    if (wake_ >= 0) ::close(wake_);
  }

  bool isAvailable() const override { return display_ != nullptr; }

  int grab(int number, const Combination& combination) override {
    ungrab(number);
    if (display_ == nullptr) return unavailable;
    return onReader([&] { return grabNow(number, combination); });
  }

  void ungrab(int number) override {
    if (display_ == nullptr) return;
    onReader([&] { ungrabNow(number); });
  }

  void setHoldsKeyboard(int number, bool hold) override {
    if (display_ == nullptr) return;
    onReader([&] {
      if (hold) {
        holds_.insert(number);
      } else {
        holds_.erase(number);
      }
    });
  }

  void releaseKeyboard(std::uint64_t window) override {
    if (display_ == nullptr || !holding_) return;
    const auto ask = [this, window] {
      if (!holding_) return;
      releaseWanted_ = true;
      releaseInto_ = static_cast<Window>(window);
      // For the window that gets the keyboard after one of ours goes (the
      // orb closing): a grab on that one would end as it goes, and the keys
      // typed until the next window has the keyboard would go astray. The
      // root holds them meanwhile.
      if (releaseInto_ == None && hold_->window() != DefaultRootWindow(display_)) {
        const auto process = x11::windowProcess(display_, hold_->window());
        if (process && *process == static_cast<std::int64_t>(::getpid())) hold_->moveTo(DefaultRootWindow(display_));
      }
      settle();
    };
    // Before the window that goes is gone.
    if (window == 0) {
      onReader(ask);
    } else {
      post(ask);
    }
  }

  bool isHoldingKeyboard() const override { return holding_; }

 private:
  // Sends the app's own keys to the app in front past the hold.
  bool passHold(const KeyboardHold::KeyEvents& events, const std::vector<unsigned>& liftable) {
    return onReader([&] {
      if (!holding_) return false;
      // The app in front is gone, or another client holds the keyboard:
      // what came meanwhile goes on.
      if (!hold_->sendPast(events, liftable)) endHold();
      return true;
    });
  }

  struct Grab {
    KeyCode keycode = 0;
    unsigned mask = 0;
  };

  // --- Requests from the GUI thread ---------------------------------------------

  // Runs `work` on the reader and waits for its outcome.
  template <class Work>
  auto onReader(Work work) -> decltype(work()) {
    using Result = decltype(work());
    std::packaged_task<Result()> task(std::move(work));
    std::future<Result> outcome = task.get_future();
    post([&task] { task(); });
    return outcome.get();
  }

  void post(std::function<void()> job) {
    {
      std::lock_guard lock(jobsMutex_);
      jobs_.push_back(std::move(job));
    }
    wakeReader();
  }

  void wakeReader() {
    const std::uint64_t one = 1;
    if (wake_ >= 0) [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
  }

  // --- The reader ------------------------------------------------------------------

  void read(std::stop_token stop) {
    while (!stop.stop_requested()) {
      runJobs();
      // Xlib may hold events read along with a reply: they come first.
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        take(event);
      }
      int timeout = -1;
      if (holding_ && down_.empty() && holdEnds_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*holdEnds_ - Clock::now());
        if (left.count() <= 0) {
          endHold();
          continue;
        }
        timeout = static_cast<int>(left.count()) + 1;
        // Waiting for the keyboard to leave this app's windows.
        if (releaseWanted_) {
          settle();
          if (!holding_) continue;
          timeout = std::min(timeout, static_cast<int>(focusPoll.count()));
        }
      }
      pollfd watched[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_, POLLIN, 0}};
      {
        std::lock_guard lock(jobsMutex_);
        if (!jobs_.empty()) continue;
      }
      if (::poll(watched, 2, timeout) > 0 && (watched[1].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] auto got = ::read(wake_, &count, sizeof count);
      }
    }
    if (holding_) endHold();
  }

  void runJobs() {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(jobsMutex_);
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  int grabNow(int number, const Combination& combination) {
    const KeyCode keycode = XKeysymToKeycode(display_, combination.keysym);
    if (keycode == 0) return noSuchKey;
    const unsigned mask = x11Mask(combination.modifiers);
    // X lets a client take the same combination twice; the second of ours
    // is refused as another client's would be.
    for (const auto& [other, grab] : grabs_)
      if (grab.keycode == keycode && grab.mask == mask) return taken;

    const Window root = DefaultRootWindow(display_);
    XSync(display_, False);
    trappedError = 0;
    trapDisplay = display_;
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

  void ungrabNow(int number) {
    holds_.erase(number);
    auto it = grabs_.find(number);
    if (it == grabs_.end()) return;
    const Window root = DefaultRootWindow(display_);
    for (unsigned extra : lockVariants()) XUngrabKey(display_, it->second.keycode, it->second.mask | extra, root);
    XFlush(display_);
    grabs_.erase(it);
  }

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

  // One event of the connection: a grabbed key, or a key typed while the
  // keyboard is held.
  void take(XEvent& event) {
    if (event.type == KeyPress) {
      if (!onPress(event.xkey) && holding_) hold_->keep(event.xkey);
    } else if (event.type == KeyRelease) {
      // Without detectable auto-repeat a held key gives a release and a
      // press with the same time: a grabbed key's are dropped.
      if (!detectableRepeat_ && XEventsQueued(display_, QueuedAfterReading) > 0) {
        XEvent next;
        XPeekEvent(display_, &next);
        if (next.type == KeyPress && next.xkey.keycode == event.xkey.keycode && next.xkey.time == event.xkey.time) {
          XNextEvent(display_, &next);
          if (down_.count(next.xkey.keycode) == 0 && holding_) {
            hold_->keep(event.xkey);
            hold_->keep(next.xkey);
          }
          return;
        }
      }
      if (!onRelease(event.xkey) && holding_) hold_->keep(event.xkey);
    }
  }

  // Whether the press was a grabbed key's (or its repeat).
  bool onPress(const XKeyEvent& key) {
    // Auto-repeat comes as further presses of a key that is down.
    if (down_.count(key.keycode) != 0) return true;
    const auto number = numberFor(static_cast<KeyCode>(key.keycode), key.state);
    if (!number) return false;
    down_[key.keycode] = *number;
    // Taken before anyone hears of the press: the keys typed next come
    // here from now on.
    if (holds_.count(*number) != 0 && !holding_) startHold();
    tell(*number, true);
    return true;
  }

  // Whether the release was a grabbed key's.
  bool onRelease(const XKeyEvent& key) {
    // The release is told apart by its key alone: the modifiers may have
    // come up first, and the events of every key released while the grab
    // lasts come here too.
    auto it = down_.find(key.keycode);
    if (it == down_.end()) return false;
    const int number = it->second;
    down_.erase(it);
    tell(number, false);
    if (holding_ && !ending_ && down_.empty()) {
      holdEnds_ = Clock::now() + KeyboardHold::limits().opening;
      settle();
    }
    return true;
  }

  void tell(int number, bool pressed) {
    QMetaObject::invokeMethod(
        this,
        [this, number, pressed] {
          if (pressed) {
            emit this->pressed(number);
          } else {
            emit released(number);
          }
        },
        Qt::QueuedConnection);
  }

  void startHold() {
    auto hold = std::make_unique<x11::HeldKeyboard>(display_);
    // Another client holding the keyboard (an open menu) keeps it.
    if (!hold->take()) return;
    auto route = std::make_shared<x11::HoldRoute>();
    route->sendPast = [this](const KeyboardHold::KeyEvents& events, const std::vector<unsigned>& liftable) {
      return passHold(events, liftable);
    };
    route->catchUp = [this] { onReader([this] { readNow(); }); };
    // A trigger's hold took over meanwhile.
    if (!x11::routeThrough(route)) {
      hold->letGo(None, {}, {});
      return;
    }
    hold_ = std::move(hold);
    route_ = std::move(route);
    holding_ = true;
    releaseWanted_ = false;
    releaseInto_ = None;
    holdEnds_.reset();
    leftOwnWindowAt_.reset();
  }

  // Ends the hold once its keys are up and it was asked to: at once into a
  // window of this app, else once the keyboard has left this app's windows
  // (the orb that would have had the keys is going; typed into it, they
  // would go with it). A moment with no window at all is waited out too, for
  // the window manager to give the keyboard to the next one.
  void settle() {
    if (!holding_ || ending_ || !down_.empty() || !releaseWanted_) return;
    if (releaseInto_ == None) {
      Window focus = None;
      int revert = 0;
      XGetInputFocus(display_, &focus, &revert);
      const bool none = focus == None || focus == PointerRoot || focus == DefaultRootWindow(display_);
      const auto process = none ? std::nullopt : x11::windowProcess(display_, focus);
      if (process && *process == static_cast<std::int64_t>(::getpid())) return;
      if (none) {
        if (!leftOwnWindowAt_) leftOwnWindowAt_ = Clock::now();
        if (Clock::now() - *leftOwnWindowAt_ < KeyboardHold::limits().refocus) return;
      }
    }
    endHold();
  }

  // What came to the connection up to now.
  void readNow() {
    XSync(display_, False);
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      take(event);
    }
  }

  void endHold() {
    if (!holding_ || ending_) return;
    ending_ = true;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    const bool handOver = releaseInto_ != None && focus == releaseInto_;
    x11::endRoute(route_);
    route_.reset();
    hold_->letGo(handOver ? focus : None, {}, [this] {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        take(event);
      }
    });
    hold_.reset();
    holding_ = false;
    ending_ = false;
    releaseWanted_ = false;
    releaseInto_ = None;
    holdEnds_.reset();
    leftOwnWindowAt_.reset();
  }

  Display* display_ = nullptr;
  int wake_ = -1;
  bool detectableRepeat_ = false;
  unsigned numLockMask_ = Mod2Mask;
  unsigned altMask_ = Mod1Mask;
  unsigned superMask_ = Mod4Mask;

  std::mutex jobsMutex_;
  std::deque<std::function<void()>> jobs_;

  // The reader's own.
  std::map<int, Grab> grabs_;
  std::map<unsigned, int> down_;  // keycode → number, while the key is down
  std::set<int> holds_;           // numbers whose press holds the keyboard
  std::atomic<bool> holding_{false};
  std::unique_ptr<x11::HeldKeyboard> hold_;  // while holding_
  std::shared_ptr<x11::HoldRoute> route_;
  bool releaseWanted_ = false;
  Window releaseInto_ = None;  // the window of ours the keys are for
  bool ending_ = false;
  // When a hold nobody released ends, once the grabbed keys are up.
  std::optional<Clock::time_point> holdEnds_;
  // When the keyboard, asked to go on, left this app's windows for none.
  std::optional<Clock::time_point> leftOwnWindowAt_;

  std::jthread reader_;  // last: stopped before what it uses goes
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

void GlobalHotkeys::releaseHeldKeyboard(std::uint64_t window) {
  std::shared_ptr<GlobalHotkeys> layer;
  {
    std::lock_guard lock(hotkeysMutex);
    layer = sharedHotkeys();
  }
  if (layer) layer->releaseKeyboard(window);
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

void InMemoryGlobalHotkeys::ungrab(int number) {
  grabs_.erase(number);
  holds_.erase(number);
}

void InMemoryGlobalHotkeys::setHoldsKeyboard(int number, bool hold) {
  if (hold) {
    holds_.insert(number);
  } else {
    holds_.erase(number);
  }
}

void InMemoryGlobalHotkeys::releaseKeyboard(std::uint64_t) {
  if (!holding_) return;
  releaseWanted_ = true;
  if (down_.empty()) holding_ = releaseWanted_ = false;
}

bool InMemoryGlobalHotkeys::press(const Combination& combination) {
  if (down_.count(combination) != 0) return true;
  for (const auto& [number, held] : grabs_) {
    if (held == combination) {
      down_[combination] = number;
      if (holds_.count(number) != 0 && !holding_) {
        holding_ = true;
        releaseWanted_ = false;
      }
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
  if (holding_ && releaseWanted_ && down_.empty()) holding_ = releaseWanted_ = false;
  return true;
}

}  // namespace velmo
