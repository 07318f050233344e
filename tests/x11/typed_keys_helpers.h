// Shared steps of the desktop tests of typed keys and typed triggers: typing
// as the user (xdotool), a record of every key the layer delivered, and a
// client of the test's own that holds the keyboard grab.
#pragma once

#include <gtest/gtest.h>

#include <QWindow>
#include <memory>
#include <string>
#include <vector>

#include "platform/accessibility_reader.h"
#include "platform/typed_keys.h"
#include "x11/x11_session.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace velmo::test::x11 {

// Types as the user would (xdotool, through XTest) into the active window.
inline void xdotool(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "xdotool");
  const auto result = run(arguments);
  ASSERT_EQ(result.status, 0) << arguments.at(1) << ": " << result.output.bytes() << result.startError;
}

// Gives the fixture's password field the keyboard and waits until the
// accessibility focus events said so. The app hears that someone listens
// to its focus events a moment after the listener starts: until then the
// focus is moved again.
inline bool focusPasswordField(QtFixture& fixture) {
  return waitUntil(
      [&] {
        fixture.command("focus line");
        fixture.command("focus password");
        return waitUntil([] { return AccessibilityReader::shared().isSecureInputActive(); }, 1s);
      },
      30s);
}

// Every key and click TypedKeys delivers while it lives.
class KeyLog {
 public:
  KeyLog() {
    subscription_ = TypedKeys::shared().listen([this](const TypedKeys::Key& key) { keys.push_back(key); },
                                               [this](int button) { buttons.push_back(button); });
  }
  bool listening() const { return subscription_ != nullptr; }

  // Waits until a press of `keysym` arrived (modifiers keep their symbol
  // also where other keys are withheld).
  bool awaitPress(unsigned long keysym, std::chrono::milliseconds limit = 10s) {
    return waitUntil(
        [&] {
          for (const auto& key : keys)
            if (key.down && key.keysym == keysym) return true;
          return false;
        },
        limit);
  }
  // Waits until `count` presses arrived in all.
  bool awaitPresses(std::size_t count, std::chrono::milliseconds limit = 10s) {
    return waitUntil([&] { return presses().size() >= count; }, limit);
  }
  std::vector<TypedKeys::Key> presses() const {
    std::vector<TypedKeys::Key> result;
    for (const auto& key : keys)
      if (key.down) result.push_back(key);
    return result;
  }
  // The text of the presses of keys that are no modifiers, joined.
  std::string typedText() const {
    std::string text;
    for (const auto& key : keys)
      if (key.down && !key.isModifier) text += key.text;
    return text;
  }
  void clear() {
    keys.clear();
    buttons.clear();
  }

  std::vector<TypedKeys::Key> keys;
  std::vector<int> buttons;

 private:
  std::unique_ptr<TypedKeys::Subscription> subscription_;
};

// Another client holding the keyboard, as a lock screen or a password
// prompt does: grabbed on the root window, or on a window of its own.
class KeyboardGrab {
 public:
  enum class On { root, ownWindow };

  explicit KeyboardGrab(On on) {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return;
    window_ = DefaultRootWindow(display_);
    if (on == On::ownWindow) {
      XSetWindowAttributes attributes{};
      attributes.override_redirect = True;
      window_ = XCreateWindow(display_, DefaultRootWindow(display_), 10, 10, 120, 60, 0, CopyFromParent, InputOutput,
                              CopyFromParent, CWOverrideRedirect, &attributes);
      ownWindow_ = true;
      XMapRaised(display_, window_);
      XSync(display_, False);
    }
    // A window that was just mapped may not be viewable at once.
    grabbed_ = waitUntil(
        [&] {
          return XGrabKeyboard(display_, window_, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
        },
        5s);
    XSync(display_, False);
  }
  ~KeyboardGrab() {
    release();
    if (display_ == nullptr) return;
    if (ownWindow_) XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  KeyboardGrab(const KeyboardGrab&) = delete;
  KeyboardGrab& operator=(const KeyboardGrab&) = delete;

  bool grabbed() const { return grabbed_; }
  void release() {
    if (!grabbed_) return;
    XUngrabKeyboard(display_, CurrentTime);
    XSync(display_, False);
    grabbed_ = false;
  }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
  bool ownWindow_ = false;
  bool grabbed_ = false;
};

}  // namespace velmo::test::x11
