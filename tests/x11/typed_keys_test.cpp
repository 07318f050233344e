// Typed keys in the headless X session: keys typed with XTest into the Qt
// fixture, read back as text with the keyboard's own state, our own keys
// told from the user's, and nothing of a password field or of keys another
// client holds.
#include <gtest/gtest.h>

#include "desktop_helpers.h"
#include "platform/accessibility_reader.h"
#include "platform/key_sender.h"
#include "typed_keys_helpers.h"

// Xlib after Qt: its macros break Qt headers read after it.
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

// The accessibility focus events are followed before any fixture app starts:
// an app that is starting while the listener registers may miss it and
// never send its focus events.
class DesktopTypedKeys : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(waitUntil([] { return AccessibilityReader::shared().isTrusted(); })); }
};

QtFixture::Options lineFixture(const std::string& title) {
  QtFixture::Options options;
  options.title = title;
  options.text = "";
  options.focus = "line";
  return options;
}

// Types the keys, then presses the right Ctrl key (from a client of the
// test's own: xdotool would add the left one) as an end mark, and gives
// the presses seen before the mark.
std::vector<TypedKeys::Key> pressesOf(KeyLog& log, std::vector<std::string> keys) {
  log.clear();
  keys.insert(keys.begin(), "key");
  xdotool(keys);
  Display* d = XOpenDisplay(nullptr);
  const KeyCode mark = XKeysymToKeycode(d, XK_Control_R);
  XTestFakeKeyEvent(d, mark, True, CurrentTime);
  XTestFakeKeyEvent(d, mark, False, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
  EXPECT_TRUE(waitUntil([&] {
    for (const auto& key : log.keys)
      if (key.keycode == mark && !key.down) return true;
    return false;
  }));
  std::vector<TypedKeys::Key> presses;
  for (const auto& key : log.presses()) {
    if (key.keycode == mark) break;
    presses.push_back(key);
  }
  return presses;
}

std::string textOf(const std::vector<TypedKeys::Key>& presses) {
  std::string text;
  for (const auto& key : presses)
    if (!key.isModifier) text += key.text;
  return text;
}

TEST_F(DesktopTypedKeys, KeysComeWithTheirTextAndModifiers) {
  QtFixture fixture(lineFixture("Typed Keys"));
  KeyLog log;
  ASSERT_TRUE(log.listening());

  struct Case {
    std::vector<std::string> keys;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{"a", "b", "1"}, "ab1"},
      {{"shift+a", "shift+8"}, "A*"},
      {{"KP_Multiply", "KP_Add"}, "*+"},
      {{"Caps_Lock", "a", "Caps_Lock", "a"}, "Aa"},
      {{"space", "slash", "shift+slash"}, " /?"},
      {{"Return", "BackSpace", "Left", "Tab", "Delete"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys.front());
    EXPECT_EQ(textOf(pressesOf(log, c.keys)), c.text);
  }

  // Modifiers are keys of their own and are held while the others go.
  const auto presses = pressesOf(log, {"ctrl+a", "super+b", "alt+c", "shift+d"});
  ASSERT_EQ(presses.size(), 8u);
  EXPECT_TRUE(presses[0].isModifier);
  EXPECT_EQ(presses[0].keysym, static_cast<unsigned long>(XK_Control_L));
  EXPECT_EQ(presses[1].keysym, static_cast<unsigned long>(XK_a));
  EXPECT_EQ(presses[1].modifiers, TypedKeys::control);
  EXPECT_EQ(presses[3].modifiers, TypedKeys::super);
  EXPECT_EQ(presses[5].modifiers, TypedKeys::alt);
  EXPECT_EQ(presses[7].modifiers, TypedKeys::shift);
  EXPECT_EQ(presses[7].text, "D");
  for (const auto& key : presses) {
    EXPECT_FALSE(key.synthetic) << "xdotool's keys are the user's";
    EXPECT_FALSE(key.withheld());
    EXPECT_FALSE(key.toOwnWindow);
  }
  // Every press has its release.
  for (std::size_t i = 0; i < log.keys.size(); ++i) {
    if (!log.keys[i].down) continue;
    bool released = false;
    for (std::size_t j = i + 1; j < log.keys.size() && !released; ++j)
      released = !log.keys[j].down && log.keys[j].keycode == log.keys[i].keycode;
    EXPECT_TRUE(released) << "key " << log.keys[i].keycode;
  }
}

TEST_F(DesktopTypedKeys, TextFollowsTheKeyboardLayout) {
  QtFixture fixture(lineFixture("Layouts"));
  KeyLog log;
  ASSERT_TRUE(log.listening());
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const KeyCode yKey = XKeysymToKeycode(d, XK_y);
  // The key in the place of the US "y", pressed by a client of the test's
  // own (xdotool would switch layout groups itself).
  const auto pressY = [&] {
    log.clear();
    XTestFakeKeyEvent(d, yKey, True, CurrentTime);
    XTestFakeKeyEvent(d, yKey, False, CurrentTime);
    XSync(d, False);
    EXPECT_TRUE(log.awaitPresses(1));
    return log.typedText();
  };

  // A layout change (a new key map), then a second group switched to.
  ASSERT_EQ(run({"setxkbmap", "de"}).status, 0);
  EXPECT_EQ(pressY(), "z");
  ASSERT_EQ(run({"setxkbmap", "-layout", "us,de"}).status, 0);
  EXPECT_EQ(pressY(), "y");
  XkbLockGroup(d, XkbUseCoreKbd, 1);
  XSync(d, False);
  EXPECT_EQ(pressY(), "z");
  XkbLockGroup(d, XkbUseCoreKbd, 0);
  XSync(d, False);
  EXPECT_EQ(pressY(), "y");
  XCloseDisplay(d);
}

TEST_F(DesktopTypedKeys, OurOwnKeysAreToldFromTheUsers) {
  QtFixture fixture(lineFixture("Own Keys"));
  KeyLog log;
  ASSERT_TRUE(log.listening());
  SentKeyLog::shared().clear();
  // "a" from this process, then "a" from xdotool: both through XTest.
  ASSERT_TRUE(KeySender::press(0, 0));
  xdotool({"key", "a"});
  ASSERT_TRUE(log.awaitPresses(2));
  const auto presses = log.presses();
  EXPECT_TRUE(presses[0].synthetic);
  EXPECT_EQ(presses[0].text, "a");
  EXPECT_FALSE(presses[1].synthetic);
  EXPECT_TRUE(waitUntil([&] { return fixture.state().stringOr("line") == "aa"; }, 5s));
}

TEST_F(DesktopTypedKeys, PasswordFieldsGiveNothingAway) {
  QtFixture fixture(lineFixture("Secret Keys"));
  KeyLog log;
  ASSERT_TRUE(log.listening());
  ASSERT_TRUE(focusPasswordField(fixture));

  const auto presses = pressesOf(log, {"s", "shift+e", "c"});
  ASSERT_EQ(presses.size(), 4u);
  for (const auto& key : presses) {
    EXPECT_TRUE(key.secure);
    EXPECT_TRUE(key.text.empty());
  }
  EXPECT_EQ(presses[0].keysym, 0ul) << "no symbol of a key typed there";
  EXPECT_EQ(presses[1].keysym, static_cast<unsigned long>(XK_Shift_L)) << "modifiers keep theirs";
  EXPECT_EQ(presses[2].keysym, 0ul);
  // The field takes the keys in its own time, after this process saw them.
  EXPECT_TRUE(waitUntil([&] { return fixture.state().stringOr("password") == "sEc"; }, 5s))
      << "the keys reached the field: " << fixture.state().stringOr("password");

  fixture.command("focus line");
  ASSERT_TRUE(waitUntil([] { return !AccessibilityReader::shared().isSecureInputActive(); }, 20s));
  EXPECT_EQ(textOf(pressesOf(log, {"o", "k"})), "ok");
}

TEST_F(DesktopTypedKeys, KeysHeldByAnotherClientGiveNothingAway) {
  for (const auto on : {KeyboardGrab::On::root, KeyboardGrab::On::ownWindow}) {
    SCOPED_TRACE(on == KeyboardGrab::On::root ? "grab on the root window" : "grab on a window of its own");
    QtFixture fixture(lineFixture("Grabbed Keys"));
    KeyLog log;
    ASSERT_TRUE(log.listening());
    EXPECT_FALSE(TypedKeys::shared().isKeyboardGrabbed());
    KeyboardGrab grab(on);
    ASSERT_TRUE(grab.grabbed());
    ASSERT_TRUE(waitUntil([] { return TypedKeys::shared().isKeyboardGrabbed(); }, 10s));

    const auto presses = pressesOf(log, {"p", "w"});
    ASSERT_EQ(presses.size(), 2u);
    for (const auto& key : presses) {
      EXPECT_TRUE(key.grabbed);
      EXPECT_EQ(key.keysym, 0ul);
      EXPECT_TRUE(key.text.empty());
    }
    grab.release();
    ASSERT_TRUE(waitUntil([] { return !TypedKeys::shared().isKeyboardGrabbed(); }, 10s));
    EXPECT_EQ(textOf(pressesOf(log, {"o", "k"})), "ok");
  }
}

TEST_F(DesktopTypedKeys, ClicksAndListening) {
  QtFixture fixture(lineFixture("Clicks"));
  {
    KeyLog log;
    ASSERT_TRUE(log.listening());
    EXPECT_TRUE(TypedKeys::shared().isListening());
    xdotool({"click", "1"});
    xdotool({"click", "3"});
    ASSERT_TRUE(waitUntil([&] { return log.buttons.size() >= 2; }));
    EXPECT_EQ(log.buttons, (std::vector<int>{1, 3}));
  }
  EXPECT_FALSE(TypedKeys::shared().isListening()) << "the last listener gone, the connection closes";
  KeyLog again;
  EXPECT_TRUE(again.listening());
}

}  // namespace
}  // namespace velmo::test::x11
