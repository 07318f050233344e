// Windows the user opens from another window of the app come in front of
// it with the keyboard in their main field, on a real desktop with the real
// pointer and keys: the canvas from the orb (its footer's key, or "/canvas"
// typed), the settings' Voice page from the orb's read-aloud tip, and the
// meeting notes from the Meetings page of the settings. What is typed next,
// at once or as hands type it, lands there, and the orb, which floats over
// other apps, no longer covers the window opened from it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/canvas/canvas_controller.h"
#include "app/canvas/canvas_model.h"
#include "app/canvas/canvas_view.h"
#include "app/foundation/app_settings.h"
#include "app/look/key_button.h"
#include "app/look/motion.h"
#include "app/meetings/meeting_notes.h"
#include "app/meetings/meeting_sidebar.h"
#include "app/meetings/meeting_store.h"
#include "app/meetings/meeting_notes_window.h"
#include "app/meetings/meeting_window_controller.h"
#include "app/orb/orb_controller.h"
#include "app/orb/orb_panel.h"
#include "app/orb/orb_session.h"
#include "app/orb/views/approval_card.h"
#include "app/orb/views/orb_view.h"
#include "app/orb/voice_indicators.h"
#include "app/settings/settings_page.h"
#include "app/settings/settings_window.h"
#include "app/shell/shell_services.h"
#include "app/voice/speech_player.h"
#include "core/uuid.h"
#include "desktop_helpers.h"
#include "hand_keys.h"
#include "keyboard_helpers.h"
#include "pointer_helpers.h"
#include "x11/x11_session.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

// Read-aloud that has a better voice to suggest, as after reading a
// language the computer's voices say badly.
class SuggestingSpeech : public SpeechPlayer {
 public:
  using SpeechPlayer::setBetterVoiceSuggestion;
};

::testing::AssertionResult clickOn(QWidget* widget) {
  if (auto over = pointAt(widget); !over) return over;
  if (run({"xdotool", "click", "1"}).status != 0) return ::testing::AssertionFailure() << "xdotool failed";
  return ::testing::AssertionSuccess();
}

// Whether `upper` stands above `lower` on the screen.
bool standsAbove(Window upper, Window lower) {
  const std::vector<Window> stack = stackedWindows();
  const auto u = std::find(stack.begin(), stack.end(), upper);
  const auto l = std::find(stack.begin(), stack.end(), lower);
  return u != stack.end() && l != stack.end() && u > l;
}

TEST(WindowFront, EachWindowOpenedFromAnotherComesInFrontWithTheKeyboardInItsMainField) {
  // The orb takes its new height at once: its keys stand still to be clicked.
  Motion::setReduced(true);
  // Two meetings: the newer is shown first, Down picks the older.
  Meeting meeting;
  for (const char* title : {"Planning in Ghent", "Review in Lyon"}) {
    meeting.id = uuid::make();
    meeting.title = title;
    meeting.startedAt = dates::now() - std::chrono::hours(meeting.title == "Review in Lyon" ? 1 : 2);
    meeting.endedAt = meeting.startedAt + std::chrono::minutes(30);
    meeting.segments = {{uuid::make(), Meeting::Speaker::you, 1.5, "We ship on Friday."}};
    MeetingStore::save(MeetingStore::directory(), meeting);
  }
  const std::string older = [&] {
    std::string id;
    EXPECT_TRUE(waitUntil([&] {
      const auto saved = MeetingNotes::shared().meetings();
      if (MeetingNotes::shared().isLoading() || !saved || saved->size() < 2) return false;
      id = saved->back().id;
      return true;
    }, 20s));
    return id;
  }();
  // The app's own openers (the read-aloud tip's among them).
  ShellServices::standard();
  AppSettings::shared().setOnboardingCompleted(true);

  SuggestingSpeech speech;
  OrbControllerServices services = OrbControllerServices::standard();
  services.makeSession = [&](CapturedContext context) {
    OrbServices s = OrbServices::standard();
    s.speech = &speech;
    return std::make_unique<OrbSession>(std::move(context), s);
  };
  OrbController orb(services);
  const auto orbWindow = [&] { return static_cast<Window>(dynamic_cast<OrbPanel*>(orb.panel())->winId()); };
  const auto orbView = [&] { return qobject_cast<OrbView*>(orb.panel()->contentView()); };
  // The orb with an answer on it, over another app, as the user has it.
  const auto openOrb = [&] {
    orb.show(CapturedContext{});
    ASSERT_TRUE(waitUntil([&] { return orb.isVisible() && activeWindow() == orbWindow(); }, 20s));
    orb.session()->present("Write a line for the team", "We ship on Friday.");
    ASSERT_TRUE(waitUntil([&] { return orbView()->footer() && orbView()->footer()->isVisible(); }));
  };
  CanvasController& canvas = CanvasController::shared();
  SettingsWindowController& settingsWindow = SettingsWindowController::shared();
  MeetingWindowController& meetings = MeetingWindowController::shared();
  const auto canvasText = [&] { return canvas.model().text(); };

  struct Row {
    const char* name;
    bool fromOrb;
    std::function<void()> open;
    std::function<QWidget*()> window;
    std::function<QWidget*()> field;
    bool hands;
    std::vector<std::string> typed;
    std::function<bool()> landed;  // what the typing did in the window
  };
  const Row rows[] = {
      {"the canvas from the orb's footer key", true,
       [&] { ASSERT_TRUE(clickOn(&orbView()->footer()->canvasButton())); }, [&] { return canvas.window(); },
       [&] { return static_cast<QWidget*>(canvas.view()->editor()); }, false, keysOf("hello "),
       [&] { return canvasText() == "hello We ship on Friday."; }},
      {"the canvas from \"/canvas\" typed in the orb", true,
       [&] { ASSERT_EQ(pressLikeHands([] {
               auto keys = keysOf("/canvas");
               keys.push_back("Return");
               return keys;
             }()), 0); },
       [&] { return canvas.window(); }, [&] { return static_cast<QWidget*>(canvas.view()->editor()); }, true,
       keysOf("Hey there "), [&] { return canvasText() == "Hey there We ship on Friday."; }},
      {"the Voice settings from the orb's read-aloud tip", true,
       [&] {
         speech.setBetterVoiceSuggestion("German");
         auto* tip = orbView()->findChild<BetterVoiceTip*>();
         ASSERT_TRUE(waitUntil([&] { return tip->settingsButton().isVisible(); }));
         ASSERT_TRUE(clickOn(&tip->settingsButton()));
       },
       [&] { return static_cast<QWidget*>(settingsWindow.window()); },
       [&]() -> QWidget* {
         for (SidebarKey* key : settingsWindow.window()->sidebarKeys())
           if (key->title() == SettingsPage::voiceTitle) return key;
         return nullptr;
       },
       // Space on the entry with the keyboard keeps the page asked for.
       true, {"space"},
       [&] {
         const QWidget* focus = QApplication::focusWidget();
         return settingsWindow.model().selected() == SettingsPage::voiceTitle && focus &&
                qobject_cast<const SidebarKey*>(focus) &&
                static_cast<const SidebarKey*>(focus)->title() == SettingsPage::voiceTitle;
       }},
      {"the meeting notes from the Meetings page of the settings", false,
       [&] {
         settingsWindow.model().setSelected(QStringLiteral("Meetings"));
         settingsWindow.show();
         ASSERT_TRUE(waitUntil([&] {
           return settingsWindow.window() && activeWindow() == settingsWindow.window()->winId() &&
                  settingsWindow.window()->pageView() && settingsWindow.window()->pageView()->isVisible();
         }, 20s));
         KeyButton* open = nullptr;
         for (KeyButton* key : settingsWindow.window()->pageView()->findChildren<KeyButton*>())
           if (key->text() == QStringLiteral("Open Meeting Notes…")) open = key;
         ASSERT_NE(open, nullptr);
         ASSERT_TRUE(clickOn(open));
       },
       [&] { return meetings.window(); }, [&] { return meetings.view()->sidebar()->list(); }, true, {"Down"},
       [&] { return meetings.state().selection() == MeetingSelection::meeting(older); }},
  };

  QtFixture fixture;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(activate(fixture.window()));
    if (row.fromOrb) {
      ASSERT_NO_FATAL_FAILURE(openOrb());
    }
    ASSERT_NO_FATAL_FAILURE(row.open());
    ASSERT_TRUE(waitUntil([&] { return row.window() != nullptr; }, 20s));
    QWidget* window = row.window();
    const auto id = static_cast<Window>(window->winId());
    EXPECT_TRUE(waitUntil([&] { return activeWindow() == id; }, 20s)) << "another window is in front";
    EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == row.field(); }))
        << "the keyboard is on " << named(QApplication::focusWidget());
    if (row.fromOrb) {
      EXPECT_TRUE(orb.isVisible()) << "the orb went";
      EXPECT_TRUE(waitUntil([&] { return standsAbove(id, orbWindow()); })) << "the orb covers the window";
    }
    if (row.hands) {
      ASSERT_EQ(pressLikeHands(row.typed), 0);
    } else {
      std::vector<std::string> keys = {"xdotool", "key", "--delay", "40"};
      keys.insert(keys.end(), row.typed.begin(), row.typed.end());
      ASSERT_EQ(run(keys).status, 0);
    }
    EXPECT_TRUE(waitUntil(row.landed)) << "the keyboard is on " << named(QApplication::focusWidget());
    window->close();
    orb.close();
    ASSERT_TRUE(waitUntil([&] { return !window->isVisible() && !orb.isVisible(); }));
    if (settingsWindow.window()) settingsWindow.window()->close();
  }

  // The orb brought over the canvas opened from it no longer hides the
  // canvas's keys from the pointer: a click where the orb stood reaches
  // "Copy" under it.
  ASSERT_NO_FATAL_FAILURE(openOrb());
  ASSERT_TRUE(clickOn(&orbView()->footer()->canvasButton()));
  ASSERT_TRUE(waitUntil([&] { return canvas.window() && activeWindow() == canvas.window()->winId(); }, 20s));
  KeyButton* copy = canvas.view()->copyKey();
  auto* panel = dynamic_cast<OrbPanel*>(orb.panel());
  const QPoint key = copy->mapToGlobal(copy->rect().center());
  panel->move(key - QPoint(panel->width() / 2, 20));
  ASSERT_TRUE(waitUntil([&] { return panel->geometry().contains(key); }));
  ASSERT_TRUE(clickOn(copy));
  EXPECT_TRUE(waitUntil([&] { return clipboardBytes("UTF8_STRING") == "We ship on Friday."; }));
  canvas.window()->close();
  orb.close();
}

}  // namespace VELMO_UNITY_ID
}  // namespace velmo::test::x11
