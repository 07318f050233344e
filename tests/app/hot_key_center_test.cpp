// The hotkey centre over grabs in memory: numbering, refusals, suspension
// and what a press is delivered as.
#include "app/shell/hot_key_center.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <X11/keysym.h>

#include <set>
#include <string>
#include <vector>

namespace velmo {
namespace VELMO_UNITY_ID {

using Kind = Shortcut::Action::Kind;
using Combination = GlobalHotkeys::Combination;

Shortcut shortcut(std::uint32_t code, std::uint32_t modifiers, Kind kind = Kind::open) {
  return Shortcut::make(code, modifiers, Shortcut::Action::of(kind));
}

void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

struct Fixture {
  InMemoryGlobalHotkeys hotkeys;
  HotKeyCenter center{hotkeys};
  std::vector<std::string> events;

  Fixture() {
    center.onPress = [this](const Shortcut& s) { events.push_back("press " + s.label()); };
    center.onRelease = [this](const Shortcut& s) { events.push_back("release " + s.label()); };
  }
};

TEST(HotKeyCenter, CombinationsAsThisDesktopNamesThem) {
  EXPECT_EQ(HotKeyCenter::combination(Shortcut::defaultOpen()), (Combination{XK_space, GlobalHotkeys::alt}));
  EXPECT_EQ(HotKeyCenter::combination(Shortcut::defaultGrabText()),
            (Combination{XK_1, GlobalHotkeys::ctrl | GlobalHotkeys::shift}));
  EXPECT_EQ(HotKeyCenter::combination(Shortcut::defaultStickyNotes()),
            (Combination{XK_n, GlobalHotkeys::super | GlobalHotkeys::alt}));
  EXPECT_EQ(HotKeyCenter::combination(shortcut(10, Shortcut::command)), std::nullopt);
}

TEST(HotKeyCenter, RegistersInListOrderAndRenumbersAfterAChange) {
  Fixture f;
  const Shortcut a = shortcut(49, Shortcut::option);
  const Shortcut b = shortcut(18, 0x300, Kind::grabText);
  const Shortcut c = shortcut(45, 0x1800, Kind::stickyNotes);
  f.center.registerShortcuts({a, b, c});
  ASSERT_EQ(f.center.registered().size(), 3u);
  EXPECT_EQ(f.center.registered().at(1), a);
  EXPECT_EQ(f.center.registered().at(2), b);
  EXPECT_EQ(f.center.registered().at(3), c);
  EXPECT_EQ(f.hotkeys.grabs().at(1), *HotKeyCenter::combination(a));

  f.center.registerShortcuts({b, c});
  ASSERT_EQ(f.hotkeys.grabs().size(), 2u);
  EXPECT_EQ(f.center.registered().at(1), b);
  EXPECT_EQ(f.center.registered().at(2), c);
  EXPECT_EQ(f.hotkeys.grabs().at(1), *HotKeyCenter::combination(b));
  // The key of the removed shortcut no longer reaches the app.
  EXPECT_FALSE(f.hotkeys.press(*HotKeyCenter::combination(a)));
}

// Only the open shortcut holds the keyboard for the orb it opens, in
// whatever place of the list it stands, and only while it is registered.
TEST(HotKeyCenter, TheOpenShortcutHoldsTheKeyboard) {
  Fixture f;
  const Shortcut palette = shortcut(35, Shortcut::command, Kind::palette);
  const Shortcut open = shortcut(49, Shortcut::option);
  f.center.registerShortcuts({palette, open});
  EXPECT_EQ(f.hotkeys.holds(), std::set<int>{2});
  EXPECT_TRUE(f.hotkeys.press(*HotKeyCenter::combination(open)));
  EXPECT_TRUE(f.hotkeys.isHoldingKeyboard());
  // Let go while the key is down: the hold ends once it is up.
  f.hotkeys.releaseKeyboard();
  EXPECT_TRUE(f.hotkeys.isHoldingKeyboard());
  EXPECT_TRUE(f.hotkeys.release(*HotKeyCenter::combination(open)));
  EXPECT_FALSE(f.hotkeys.isHoldingKeyboard());
  // The palette's key holds nothing.
  EXPECT_TRUE(f.hotkeys.press(*HotKeyCenter::combination(palette)));
  EXPECT_FALSE(f.hotkeys.isHoldingKeyboard());

  f.center.registerShortcuts({palette});
  EXPECT_TRUE(f.hotkeys.holds().empty());
}

TEST(HotKeyCenter, ARefusedShortcutIsReportedAndTheOthersStillWork) {
  Fixture f;
  const Shortcut open = shortcut(49, Shortcut::option);
  const Shortcut twin = shortcut(49, Shortcut::option, Kind::search);
  const Shortcut taken = shortcut(18, 0x300, Kind::grabText);
  const Shortcut noKey = shortcut(10, Shortcut::command, Kind::palette);
  const Shortcut notes = shortcut(45, 0x1800, Kind::stickyNotes);
  f.hotkeys.heldElsewhere.insert(*HotKeyCenter::combination(taken));
  QSignalSpy failedChanged(&f.center, &HotKeyCenter::failedChanged);

  f.center.registerShortcuts({open, twin, taken, noKey, notes});
  EXPECT_EQ(f.center.failed(), (std::set<std::string>{twin.id, taken.id, noKey.id}));
  EXPECT_EQ(f.center.failureStatus().at(twin.id), GlobalHotkeys::taken);
  EXPECT_EQ(f.center.failureStatus().at(taken.id), GlobalHotkeys::taken);
  EXPECT_EQ(f.center.failureStatus().at(noKey.id), GlobalHotkeys::noSuchKey);
  EXPECT_EQ(failedChanged.count(), 1);
  ASSERT_EQ(f.center.registered().size(), 2u);
  EXPECT_EQ(f.center.registered().at(1), open);
  EXPECT_EQ(f.center.registered().at(5), notes);

  // The first of the twins keeps working.
  ASSERT_TRUE(f.hotkeys.press(*HotKeyCenter::combination(open)));
  settle();
  EXPECT_EQ(f.events, (std::vector<std::string>{"press Alt+Space"}));

  // An empty list unregisters everything and clears the failures.
  f.center.registerShortcuts({});
  EXPECT_TRUE(f.center.failed().empty());
  EXPECT_TRUE(f.hotkeys.grabs().empty());
  EXPECT_EQ(failedChanged.count(), 2);
}

// A second copy of the app still exiting, or a program that takes the key
// for a moment, holds it when this one registers: it is grabbed once let go.
TEST(HotKeyCenter, AShortcutAnotherClientHeldIsGrabbedOnceItIsLetGo) {
  Fixture f;
  f.center.firstRetryDelay = std::chrono::milliseconds(5);
  const Shortcut open = Shortcut::defaultOpen();
  const Shortcut twin = shortcut(49, Shortcut::option, Kind::search);
  const Shortcut noKey = shortcut(10, Shortcut::command, Kind::palette);
  const Combination keys = *HotKeyCenter::combination(open);
  f.hotkeys.heldElsewhere.insert(keys);
  QSignalSpy failedChanged(&f.center, &HotKeyCenter::failedChanged);
  f.center.registerShortcuts({open, twin, noKey});
  EXPECT_EQ(f.center.failed(), (std::set<std::string>{open.id, twin.id, noKey.id}));

  // Still held through a few tries, then let go.
  QTest::qWait(30);
  EXPECT_TRUE(f.center.registered().empty());
  f.hotkeys.heldElsewhere.clear();
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.center.registered().count(1) != 0; }, 20000));
  EXPECT_EQ(f.center.registered().at(1), open);
  // The twin stays refused while the first holds the key; no key stays no key.
  EXPECT_EQ(f.center.failed(), (std::set<std::string>{twin.id, noKey.id}));
  EXPECT_EQ(failedChanged.count(), 2);
  ASSERT_TRUE(f.hotkeys.press(keys));
  settle();
  EXPECT_EQ(f.events, (std::vector<std::string>{"press Alt+Space"}));

  // A new list stops the tries of the old one.
  f.hotkeys.heldElsewhere.insert(keys);
  f.center.registerShortcuts({open});
  f.center.registerShortcuts({});
  f.hotkeys.heldElsewhere.clear();
  QTest::qWait(50);
  EXPECT_TRUE(f.hotkeys.grabs().empty());
}

TEST(HotKeyCenter, WithoutADisplayEveryShortcutFails) {
  Fixture f;
  f.hotkeys.available = false;
  f.center.registerShortcuts({Shortcut::defaultOpen(), Shortcut::defaultGrabText()});
  EXPECT_EQ(f.center.failed().size(), 2u);
  EXPECT_EQ(f.center.failureStatus().at(Shortcut::defaultOpen().id), GlobalHotkeys::unavailable);
}

TEST(HotKeyCenter, WhileSuspendedTheListIsKeptAndRegisteredOnResume) {
  Fixture f;
  const Shortcut a = shortcut(49, Shortcut::option);
  const Shortcut b = shortcut(19, 0x300, Kind::askScreen);
  f.center.registerShortcuts({a});

  // The recorder suspends: everything is let go, the list stays.
  f.center.isSuspended = true;
  f.center.unregisterAll();
  EXPECT_TRUE(f.hotkeys.grabs().empty());
  EXPECT_EQ(f.center.shortcuts(), (std::vector<Shortcut>{a}));
  f.center.registerShortcuts({a, b});
  EXPECT_TRUE(f.hotkeys.grabs().empty());
  EXPECT_TRUE(f.center.registered().empty());
  EXPECT_FALSE(f.hotkeys.press(*HotKeyCenter::combination(a)));

  // The resume registers exactly the newest list.
  f.center.isSuspended = false;
  f.center.registerShortcuts(f.center.shortcuts());
  ASSERT_EQ(f.center.registered().size(), 2u);
  EXPECT_EQ(f.center.registered().at(2), b);
}

TEST(HotKeyCenter, PressesAndReleasesOfEveryShortcutAreDelivered) {
  Fixture f;
  const Shortcut open = shortcut(49, Shortcut::option);
  const Shortcut search = shortcut(3, Shortcut::command, Kind::search);
  f.center.registerShortcuts({open, search});
  const Combination keys = *HotKeyCenter::combination(search);
  ASSERT_TRUE(f.hotkeys.press(keys));
  // A repeat of a key that is down is no new press.
  ASSERT_TRUE(f.hotkeys.press(keys));
  ASSERT_TRUE(f.hotkeys.release(keys));
  settle();
  EXPECT_EQ(f.events, (std::vector<std::string>{"press Ctrl+F", "release Ctrl+F"}));
}

TEST(HotKeyCenter, AnEventIsLookedUpWhenItsQueuedCallRuns) {
  Fixture f;
  const Shortcut first = shortcut(49, Shortcut::option);
  const Shortcut second = shortcut(3, Shortcut::command, Kind::search);
  f.center.registerShortcuts({first});
  ASSERT_TRUE(f.hotkeys.press(*HotKeyCenter::combination(first)));
  // Before the queued call runs, number 1 changes hands.
  f.center.registerShortcuts({second});
  settle();
  EXPECT_EQ(f.events, (std::vector<std::string>{"press Ctrl+F"}));

  // With no shortcut under its number the event is dropped.
  f.events.clear();
  ASSERT_TRUE(f.hotkeys.press(*HotKeyCenter::combination(second)));
  f.center.registerShortcuts({});
  settle();
  EXPECT_TRUE(f.events.empty());
}

}  // namespace
}  // namespace velmo
