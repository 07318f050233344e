// Global key grabs on a real X server: presses and releases with the lamps
// in any state, a held key, a combination another client holds, and a key
// the keyboard does not have.
#include <QObject>

#include "platform/global_hotkeys.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "x11/x11_session.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

using Combination = GlobalHotkeys::Combination;

struct Events {
  explicit Events(GlobalHotkeys& hotkeys) {
    QObject::connect(&hotkeys, &GlobalHotkeys::pressed, &hotkeys, [this](int n) { log.push_back("press " + std::to_string(n)); });
    QObject::connect(&hotkeys, &GlobalHotkeys::released, &hotkeys,
                     [this](int n) { log.push_back("release " + std::to_string(n)); });
  }
  std::vector<std::string> log;
};

bool xdotool(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run(argv).status == 0;
}

TEST(GlobalHotkeys, PressAndReleaseWhateverTheLamps) {
  auto hotkeys = makeX11GlobalHotkeys();
  ASSERT_TRUE(hotkeys->isAvailable());
  Events events(*hotkeys);
  ASSERT_EQ(hotkeys->grab(1, {XK_space, GlobalHotkeys::ctrl | GlobalHotkeys::alt}), GlobalHotkeys::grabbed);
  ASSERT_EQ(hotkeys->grab(2, {XK_k, GlobalHotkeys::super | GlobalHotkeys::shift}), GlobalHotkeys::grabbed);

  ASSERT_TRUE(xdotool({"key", "ctrl+alt+space"}));
  ASSERT_TRUE(waitUntil([&] { return events.log.size() == 2; }));
  ASSERT_TRUE(xdotool({"key", "super+shift+k"}));
  ASSERT_TRUE(waitUntil([&] { return events.log.size() == 4; }));
  // With NumLock and CapsLock on, the same keys still arrive.
  ASSERT_TRUE(xdotool({"key", "Num_Lock", "Caps_Lock"}));
  ASSERT_TRUE(xdotool({"key", "ctrl+alt+space"}));
  ASSERT_TRUE(waitUntil([&] { return events.log.size() == 6; }));
  ASSERT_TRUE(xdotool({"key", "Num_Lock", "Caps_Lock"}));
  EXPECT_EQ(events.log, (std::vector<std::string>{"press 1", "release 1", "press 2", "release 2", "press 1",
                                                  "release 1"}));

  // Without the modifiers, or once let go, the key is the app's again.
  hotkeys->ungrab(1);
  ASSERT_TRUE(xdotool({"key", "ctrl+alt+space", "space"}));
  EXPECT_FALSE(waitUntil([&] { return events.log.size() > 6; }, std::chrono::milliseconds(300)));
}

TEST(GlobalHotkeys, AHeldKeyGivesOnePressAndOneRelease) {
  auto hotkeys = makeX11GlobalHotkeys();
  Events events(*hotkeys);
  ASSERT_EQ(hotkeys->grab(7, {XK_j, GlobalHotkeys::ctrl | GlobalHotkeys::alt}), GlobalHotkeys::grabbed);
  ASSERT_TRUE(xdotool({"keydown", "ctrl+alt+j"}));
  ASSERT_TRUE(waitUntil([&] { return !events.log.empty(); }));
  // Held past the auto-repeat delay (0.66 s on Xvfb), repeating meanwhile.
  waitUntil([] { return false; }, std::chrono::milliseconds(1200));
  // The modifiers come up first; the key's own release still counts.
  ASSERT_TRUE(xdotool({"keyup", "ctrl", "alt"}));
  ASSERT_TRUE(xdotool({"keyup", "j"}));
  ASSERT_TRUE(waitUntil([&] { return events.log.size() == 2; }));
  waitUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(events.log, (std::vector<std::string>{"press 7", "release 7"}));
}

TEST(GlobalHotkeys, ACombinationAnotherClientHoldsIsRefused) {
  // Another client takes Ctrl+Alt+K first.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const KeyCode k = XKeysymToKeycode(other, XK_k);
  XGrabKey(other, k, ControlMask | Mod1Mask, DefaultRootWindow(other), True, GrabModeAsync, GrabModeAsync);
  XSync(other, False);

  auto hotkeys = makeX11GlobalHotkeys();
  Events events(*hotkeys);
  EXPECT_EQ(hotkeys->grab(1, {XK_k, GlobalHotkeys::ctrl | GlobalHotkeys::alt}), GlobalHotkeys::taken);
  // Nothing else is disturbed: other combinations are granted, and the
  // same one twice under two numbers of ours is refused too.
  EXPECT_EQ(hotkeys->grab(2, {XK_l, GlobalHotkeys::ctrl | GlobalHotkeys::alt}), GlobalHotkeys::grabbed);
  EXPECT_EQ(hotkeys->grab(3, {XK_l, GlobalHotkeys::ctrl | GlobalHotkeys::alt}), GlobalHotkeys::taken);
  ASSERT_TRUE(xdotool({"key", "ctrl+alt+l"}));
  ASSERT_TRUE(waitUntil([&] { return events.log.size() == 2; }));
  EXPECT_EQ(events.log[0], "press 2");

  // A refused grab keeps none of its lamp variants: once the other client
  // lets go, the combination can be taken whole.
  XUngrabKey(other, k, ControlMask | Mod1Mask, DefaultRootWindow(other));
  XSync(other, False);
  XCloseDisplay(other);
  EXPECT_EQ(hotkeys->grab(1, {XK_k, GlobalHotkeys::ctrl | GlobalHotkeys::alt}), GlobalHotkeys::grabbed);
}

TEST(GlobalHotkeys, AKeyTheKeyboardLacksCannotBeGrabbed) {
  auto hotkeys = makeX11GlobalHotkeys();
  EXPECT_EQ(hotkeys->grab(1, {XK_Thai_kokai, GlobalHotkeys::ctrl}), GlobalHotkeys::noSuchKey);
}

}  // namespace
}  // namespace velmo::test::x11
