// The shortcut recorder in the headless X session, with the real global
// hotkeys: a chord pressed on the keyboard is recorded, a registered hotkey
// does not fire meanwhile, Escape cancels, and a chord another shortcut
// holds is refused by the hotkey centre afterwards.
#include <gtest/gtest.h>

#include <QVBoxLayout>
#include <QWidget>

#include "app/shell/hot_key_center.h"
#include "app/shell/shortcut_recorder.h"
#include "desktop_helpers.h"
#include "typed_keys_helpers.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

using Kind = Shortcut::Action::Kind;

struct Desk {
  HotKeyCenter centre{GlobalHotkeys::shared()};
  Shortcut open = Shortcut::make(49, Shortcut::option, Shortcut::Action::open());                // Alt+Space
  Shortcut grab = Shortcut::make(18, Shortcut::command | Shortcut::shift, Shortcut::Action::of(Kind::grabText));
  std::vector<Shortcut> list{open, grab};
  std::vector<std::string> pressed;
  QWidget window;
  ShortcutRecorder* recorder = nullptr;

  Desk() {
    centre.onPress = [this](const Shortcut& s) { pressed.push_back(s.label()); };
    centre.registerShortcuts(list);
    recorder = new ShortcutRecorder(grab, centre, ShortcutRecorder::keyCodeOfKey);
    // Bound to the list as the settings are.
    QObject::connect(recorder, &ShortcutRecorder::shortcutChanged, [this](const Shortcut& changed) {
      for (Shortcut& s : list)
        if (s.id == changed.id) s = changed;
      centre.registerShortcuts(list);
    });
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(recorder);
    window.setWindowTitle("Recorder");
    window.resize(240, 80);
    window.show();
  }
  ~Desk() { centre.registerShortcuts({}); }

  // Waits until the window shows, then until it has the keyboard.
  bool active() {
    const auto id = static_cast<Window>(window.winId());
    if (!waitUntil([&] { return findWindow("Recorder") == id; }, 20s)) return false;
    return waitUntil([&] { return activate(id); }, 30s);
  }
  // A click on the recorder (the window may still be moving into place, so
  // not with the pointer).
  void click() { recorder->click(); }
};

TEST(DesktopShortcutRecorder, RecordsAChordFromTheKeyboard) {
  Desk desk;
  ASSERT_TRUE(desk.centre.failed().empty());
  ASSERT_TRUE(desk.active());
  // The hotkeys work before.
  xdotool({"key", "alt+space"});
  ASSERT_TRUE(waitUntil([&] { return desk.pressed.size() == 1; }));

  desk.click();
  ASSERT_TRUE(waitUntil([&] { return desk.recorder->isRecording(); }));
  xdotool({"key", "k"});
  ASSERT_TRUE(waitUntil([&] { return desk.recorder->hint().has_value(); }));
  EXPECT_EQ(*desk.recorder->hint(), QStringLiteral("Add Ctrl, Alt or Super"));
  xdotool({"key", "ctrl+shift+k"});
  ASSERT_TRUE(waitUntil([&] { return !desk.recorder->isRecording(); }));
  EXPECT_EQ(desk.recorder->shortcut().keyCode, 40u);
  EXPECT_EQ(desk.recorder->shortcut().modifiers, std::uint32_t{Shortcut::command | Shortcut::shift});
  EXPECT_EQ(desk.recorder->shortcut().label(), "Ctrl+Shift+K");
  EXPECT_TRUE(desk.centre.failed().empty());

  // The new combination is a hotkey now, the old one is not.
  xdotool({"key", "ctrl+shift+k"});
  ASSERT_TRUE(waitUntil([&] { return desk.pressed.size() == 2; }));
  EXPECT_EQ(desk.pressed.back(), "Ctrl+Shift+K");
}

TEST(DesktopShortcutRecorder, EscapeCancels) {
  Desk desk;
  ASSERT_TRUE(desk.active());
  desk.click();
  ASSERT_TRUE(waitUntil([&] { return desk.recorder->isRecording(); }));
  xdotool({"key", "Escape"});
  ASSERT_TRUE(waitUntil([&] { return !desk.recorder->isRecording(); }));
  EXPECT_EQ(desk.recorder->shortcut(), desk.grab);
  EXPECT_FALSE(desk.centre.isSuspended);
  EXPECT_EQ(desk.centre.registered().size(), 2u);
}

TEST(DesktopShortcutRecorder, AChordInUseIsRecordedThenRefused) {
  Desk desk;
  ASSERT_TRUE(desk.active());
  desk.click();
  ASSERT_TRUE(waitUntil([&] { return desk.recorder->isRecording(); }));
  // The open shortcut's chord: it reaches the recorder instead of firing.
  ::testing::internal::CaptureStderr();
  xdotool({"key", "alt+space"});
  const bool recorded = waitUntil([&] { return !desk.recorder->isRecording(); });
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(recorded);
  EXPECT_TRUE(desk.pressed.empty()) << "no hotkey fired while recording";
  EXPECT_EQ(desk.recorder->shortcut().label(), "Alt+Space");
  // Both shortcuts now want Alt+Space: the second is refused.
  EXPECT_EQ(desk.centre.failed(), std::set<std::string>{desk.grab.id});
  EXPECT_NE(log.find("Velmo: couldn't register Alt+Space (10); another app may use it.\n"), std::string::npos) << log;
  xdotool({"key", "alt+space"});
  ASSERT_TRUE(waitUntil([&] { return desk.pressed.size() == 1; }));
  EXPECT_EQ(desk.pressed.front(), "Alt+Space");
}

}  // namespace
}  // namespace velmo::test::x11
