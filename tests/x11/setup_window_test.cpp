// The first-run setup window in a real X session: where it opens and stays,
// that it takes the keyboard, and that the permissions it shows follow the
// desktop (the accessibility switch, the sound server's inputs) within about
// a second.
#include <QApplication>
#include <QPointer>
#include <QScreen>
#include <QStyleHints>
#include <QWindow>
#include <QWidget>

#include <gtest/gtest.h>

#include "app/foundation/app_settings.h"
#include "app/foundation/permission_links.h"
#include "app/foundation/toast.h"
#include "app/guides/onboarding/onboarding_view.h"
#include "app/guides/onboarding/onboarding_window_controller.h"
#include "app/guides/onboarding/permissions_step.h"
#include "app/guides/onboarding/setup_row.h"
#include "app/look/key_button.h"
#include "app/look/motion.h"
#include "app/settings/settings_window.h"
#include "platform/accessibility_reader.h"
#include "keyboard_helpers.h"
#include "pulse/pulse_server.h"
#include "pointer_helpers.h"
#include "x11/x11_session.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

// No title text, and a frame that moves and closes the window but neither
// resizes nor maximises it, as the window manager has the window now.
void expectUntitledDialog(const QWidget* window) {
  EXPECT_EQ(windowTitle(window->winId()), "");
  // The window manager reads the hints as the window maps; it tells what it
  // made of them a moment after.
  std::string hints;
  std::string allowed;
  const auto read = [&] {
    hints = run({"xprop", "-id", std::to_string(window->winId()), "_NET_WM_VISIBLE_NAME", "_NET_WM_WINDOW_TYPE",
                 "_MOTIF_WM_HINTS", "_NET_WM_ALLOWED_ACTIONS"})
                .output.bytes();
    const std::size_t actions = hints.find("_NET_WM_ALLOWED_ACTIONS(ATOM) = ");
    allowed = actions == std::string::npos ? "" : hints.substr(actions, hints.find('\n', actions) - actions);
    return allowed.find("_NET_WM_ACTION_MOVE") != std::string::npos &&
           allowed.find("_NET_WM_ACTION_RESIZE") == std::string::npos;
  };
  waitUntil(read, 5s);
  // The title the window manager draws.
  EXPECT_NE(hints.find("_NET_WM_VISIBLE_NAME(UTF8_STRING) = \n"), std::string::npos) << hints;
  EXPECT_NE(hints.find("_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_DIALOG\n"), std::string::npos) << hints;
  // Functions: move and close; decorations: border, title and window menu.
  EXPECT_NE(hints.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x3, 0x24, 0x1a, 0x0, 0x0\n"), std::string::npos) << hints;
  ASSERT_FALSE(allowed.empty()) << hints;
  for (const char* action : {"_NET_WM_ACTION_MOVE", "_NET_WM_ACTION_CLOSE"})
    EXPECT_NE(allowed.find(action), std::string::npos) << action << " in " << allowed;
  // openbox keeps minimising (and draws a maximise button that does
  // nothing) for every framed window, whatever the hints say; xfwm and
  // mutter follow the hints.
  for (const char* action : {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_RESIZE"})
    EXPECT_EQ(allowed.find(action), std::string::npos) << action << " in " << allowed;
}

// The window with X's keyboard focus, as xdotool reads it.
Window inputFocus() {
  const std::string out = run({"xdotool", "getwindowfocus"}).output.bytes();
  return out.empty() ? 0 : std::stoul(out);
}

PermissionsStep* permissionsStep(OnboardingWindowController& controller) {
  controller.view()->setStep(OnboardingStep::permissions);
  return qobject_cast<PermissionsStep*>(controller.view()->stepView());
}

TEST(SetupWindow, OpensCentredInFrontOnWelcomeAndKeepsThePlaceTheUserGaveIt) {
  AppSettings& settings = AppSettings::shared();
  settings.setOnboardingCompleted(false);
  OnboardingWindowController& controller = OnboardingWindowController::shared();
  controller.show(OnboardingStep::welcome);
  QWidget* window = controller.window();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(waitUntil([&] { return window->isVisible() && activeWindow() == window->winId(); }, 20s));
  EXPECT_EQ(window->size(), QSize(680, 600));
  // No title text, and a frame that moves and closes it but neither resizes
  // nor maximises it.
  EXPECT_TRUE(window->windowTitle().isEmpty());
  expectUntitledDialog(window);
  EXPECT_EQ(controller.view()->step(), OnboardingStep::welcome);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const QPoint offset = window->geometry().center() - area.center();
  // Centred, give or take the window manager's frame.
  EXPECT_LE(std::abs(offset.x()), 30) << offset.x();
  EXPECT_LE(std::abs(offset.y()), 40) << offset.y();

  controller.view()->setStep(OnboardingStep::connect);
  const QPoint moved = window->pos() + QPoint(-90, 50);
  window->move(moved);
  ASSERT_TRUE(waitUntil([&] { return window->pos() == moved; }, 10s));
  window->lower();
  controller.show(OnboardingStep::ready);
  ASSERT_TRUE(waitUntil([&] { return activeWindow() == window->winId(); }, 10s));
  EXPECT_EQ(controller.window(), window);
  EXPECT_EQ(controller.view()->step(), OnboardingStep::ready);
  EXPECT_EQ(window->pos(), moved);

  // Its close button only hides it: the next start opens the setup again.
  SetupStatus& status = controller.view()->status();
  window->close();
  ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }));
  EXPECT_FALSE(status.isRunning());
  EXPECT_FALSE(settings.onboardingCompleted());
}

TEST(SetupWindow, AllowingAccessibilityTurnsItsRowOnWithinASecond) {
  ASSERT_TRUE(setAccessibilityEnabled(false));
  AccessibilityReader& reader = AccessibilityReader::shared();
  ASSERT_TRUE(waitUntil([&] { return !Permissions::isGranted(Permissions::Pane::accessibility); }, 10s));
  (void)reader;
  OnboardingWindowController& controller = OnboardingWindowController::shared();
  controller.show(OnboardingStep::welcome);
  PermissionsStep* step = permissionsStep(controller);
  ASSERT_NE(step, nullptr);
  SetupRow* row = step->rows()[0];
  ASSERT_FALSE(row->isGranted());
  ASSERT_NE(row->actionButton(), nullptr);
  row->actionButton()->click();
  EXPECT_TRUE(waitUntil([&] { return row->isGranted(); }, 3s));
  EXPECT_EQ(row->actionButton(), nullptr);
  // Screen Recording: an X11 session lets Velmo read the screen.
  EXPECT_TRUE(step->rows()[1]->isGranted());
  controller.window()->close();
}

TEST(SetupWindow, TheMicrophoneRowFollowsTheSoundServersInputs) {
  PulseServer pulse;
  ASSERT_TRUE(pulse.isRunning()) << pulse.log();
  pulse.exportEnvironment();
  OnboardingWindowController& controller = OnboardingWindowController::shared();
  controller.show(OnboardingStep::welcome);
  PermissionsStep* step = permissionsStep(controller);
  ASSERT_NE(step, nullptr);
  SetupRow* row = step->rows()[2];
  EXPECT_FALSE(row->isGranted());
  ASSERT_NE(row->actionButton(), nullptr);
  EXPECT_EQ(row->actionButton()->text(), "Open Sound Settings…");
  // The button goes to the desktop's sound settings; with none installed
  // here, a toast names what to use.
  row->actionButton()->click();
  EXPECT_TRUE(waitUntil([] { return Toast::shared().model().text == Permissions::noSoundSettingsText; }, 10s));

  ASSERT_TRUE(pulse.pactl({"load-module", "module-null-source", "source_name=velmo_test_mic"}));
  EXPECT_TRUE(waitUntil([&] { return row->isGranted(); }, 5s));
  controller.window()->close();
}

// Quick hands with animations on, at every step: a double click on a footer
// button (its second click comes while the next step slides in, onto the
// button that took the first one's place) moves one step, and so does Return
// pressed twice or five times; the second click of a double click on "Done"
// finishes once. Finishing takes a click of its own: one on the "Done" that
// has been shown.
TEST(SetupWindow, DoubleClicksAndQuickReturnsMoveOneStepAndFinishingTakesItsOwnClick) {
  ASSERT_FALSE(Motion::reduced());
  AppSettings& settings = AppSettings::shared();
  settings.setOnboardingCompleted(false);
  settings.setGuideSeen(false);
  OnboardingWindowController& controller = OnboardingWindowController::shared();
  int guides = 0;
  controller.setOpenGuide([&] { ++guides; });
  const unsigned long doubleClick = QGuiApplication::styleHints()->mouseDoubleClickInterval();

  using Button = QAbstractButton* (*)(OnboardingView&);
  const Button getStarted = [](OnboardingView& v) -> QAbstractButton* { return v.getStartedButton(); };
  const Button next = [](OnboardingView& v) -> QAbstractButton* { return v.continueButton(); };
  const Button skip = [](OnboardingView& v) -> QAbstractButton* { return v.skipButton(); };
  const Button back = [](OnboardingView& v) -> QAbstractButton* { return v.backButton(); };
  const Button done = [](OnboardingView& v) -> QAbstractButton* { return v.doneButton(); };
  struct Case {
    const char* name;
    OnboardingStep start;
    Button button;    // double-clicked; none: Return pressed `returns` times
    int returns;
    OnboardingStep shown;
    bool finished;
  };
  using S = OnboardingStep;
  const Case cases[] = {
      {"Get Started", S::welcome, getStarted, 0, S::connect, false},
      {"Continue at Connect", S::connect, next, 0, S::permissions, false},
      {"Continue at Permissions", S::permissions, next, 0, S::opening, false},
      {"Continue at Opening", S::opening, next, 0, S::ready, false},
      {"Skip at Connect", S::connect, skip, 0, S::permissions, false},
      {"Skip at Permissions", S::permissions, skip, 0, S::opening, false},
      {"Skip at Opening", S::opening, skip, 0, S::ready, false},
      {"Back at Permissions", S::permissions, back, 0, S::connect, false},
      {"Back at Ready", S::ready, back, 0, S::opening, false},
      {"Done", S::ready, done, 0, S::ready, true},
      {"Return twice at Welcome", S::welcome, nullptr, 2, S::connect, false},
      {"Return five times at Welcome", S::welcome, nullptr, 5, S::connect, false},
      {"Return twice at Connect", S::connect, nullptr, 2, S::permissions, false},
      {"Return twice at Permissions", S::permissions, nullptr, 2, S::opening, false},
      {"Return twice at Opening", S::opening, nullptr, 2, S::ready, false},
      {"Return twice at Ready", S::ready, nullptr, 2, S::ready, true},
  };
  // The issue's own way: Opening, a double click on "Continue", then a
  // click of its own on the "Done" that took its place. (First: the last
  // case below finishes the setup with one of two quick Returns, and the
  // other may reach a setup shown again right after.)
  settings.setOnboardingCompleted(false);
  controller.show(OnboardingStep::opening);
  OnboardingView* view = controller.view();
  ASSERT_TRUE(waitUntil([&] { return activeWindow() == controller.window()->winId() && view->isShown(); }, 20s));
  ASSERT_TRUE(pointAt(view->continueButton()));
  ASSERT_EQ(run({"xdotool", "click", "--repeat", "2", "--delay", "150", "1"}).status, 0);
  ASSERT_TRUE(waitUntil([&] { return view->step() == OnboardingStep::ready && view->isShown() && !view->isMoving(); }));
  EXPECT_FALSE(settings.onboardingCompleted());
  ASSERT_TRUE(pointAt(view->doneButton()));
  ASSERT_EQ(run({"xdotool", "click", "1"}).status, 0);
  EXPECT_TRUE(waitUntil([&] { return settings.onboardingCompleted() && !controller.window()->isVisible(); }));

  std::unique_ptr<InputLog> log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The input must come within the double-click time, as quick hands give
    // it: a loaded machine may spread it wider, and the case is tried again.
    bool quick = false;
    for (int attempt = 0; attempt < 5 && !quick; ++attempt) {
      settings.setOnboardingCompleted(false);
      const int guidesBefore = guides;
      controller.show(c.start);
      QWidget* window = controller.window();
      OnboardingView* view = controller.view();
      ASSERT_TRUE(waitUntil([&] {
        return window->isVisible() && activeWindow() == window->winId() && view->isShown() && !view->isMoving();
      }, 20s));
      if (!log) log = std::make_unique<InputLog>(window->windowHandle());
      int releases = 0;
      if (c.button != nullptr) {
        ASSERT_TRUE(pointAt(c.button(*view)));
        log->clear();
        ASSERT_EQ(run({"xdotool", "click", "--repeat", "2", "--delay", std::to_string(doubleClick / 4), "1"}).status, 0);
        releases = 2;
      } else {
        view->setFocus();
        ASSERT_TRUE(waitUntil([&] { return view->hasFocus(); }));
        log->clear();
        std::vector<std::string> keys = {"xdotool", "key", "--delay", "40"};
        for (int i = 0; i < c.returns; ++i) keys.push_back("Return");
        ASSERT_EQ(run(keys).status, 0);
        releases = c.returns;
      }
      // Every press has come up (a finished setup takes no more), and the
      // step it went to stands.
      ASSERT_TRUE(waitUntil([&] {
        return (log->releases >= releases || !window->isVisible()) && !view->isMoving() &&
               (view->isShown() || !window->isVisible());
      }, 20s)) << log->releases << " of " << releases << " presses came up";
      quick = log->spread() < doubleClick;
      if (!quick) continue;
      EXPECT_EQ(view->step(), c.shown);
      EXPECT_EQ(settings.onboardingCompleted(), c.finished);
      EXPECT_EQ(!window->isVisible(), c.finished);
      // "Done" opens the guide once, however many presses came.
      EXPECT_EQ(guides - guidesBefore, c.finished ? 1 : 0);
    }
    EXPECT_TRUE(quick) << "the presses never came within " << doubleClick << " ms";
  }

  controller.setOpenGuide({});
  log.reset();
}

// A held key moves the setup one step however long it is held: the X server
// repeats it (after 660 ms, then every 40 ms) as release and press pairs,
// which Qt flags as repeats only some of the time. Return at any step, Space
// or Return on a footer button that has the keyboard; and a held Escape
// closes the setup but not the settings window that takes the keyboard
// after it.
TEST(SetupWindow, AHeldKeyMovesOneStep) {
  AppSettings& settings = AppSettings::shared();
  settings.setGuideSeen(true);
  OnboardingWindowController& controller = OnboardingWindowController::shared();
  int guides = 0;
  controller.setOpenGuide([&] { ++guides; });
  using Button = QAbstractButton* (*)(OnboardingView&);
  const Button none = nullptr;
  const Button next = [](OnboardingView& v) -> QAbstractButton* { return v.continueButton(); };
  const Button back = [](OnboardingView& v) -> QAbstractButton* { return v.backButton(); };
  using S = OnboardingStep;
  struct Case {
    const char* name;
    S start;
    const char* key;
    const char* seconds;
    Button focused;  // has the keyboard; none: the view has it
    S shown;
  };
  const Case cases[] = {
      {"Return at Opening", S::opening, "Return", "1.5", none, S::ready},
      {"Return at Welcome", S::welcome, "Return", "1.5", none, S::connect},
      {"Return at Permissions", S::permissions, "Return", "2.5", none, S::opening},
      {"Space on Continue at Connect", S::connect, "space", "1.5", next, S::permissions},
      {"Return on Continue at Opening", S::opening, "Return", "1.5", next, S::ready},
      {"Space on Back at Ready", S::ready, "space", "1.5", back, S::opening},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings.setOnboardingCompleted(false);
    controller.show(c.start);
    QWidget* window = controller.window();
    OnboardingView* view = controller.view();
    ASSERT_TRUE(waitUntil([&] {
      return window->isVisible() && activeWindow() == window->winId() && view->isShown() && !view->isMoving();
    }, 20s));
    QWidget* focus = c.focused ? static_cast<QWidget*>(c.focused(*view)) : view;
    focus->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return focus->hasFocus(); }));
    InputLog log(window->windowHandle());
    // The hold is the user's: xdotool waits between the key going down and
    // coming up.
    ASSERT_EQ(holdKey(c.key, c.seconds), 0);
    ASSERT_TRUE(waitUntil([&] {
      return log.releases > 0 && !view->isMoving() && (view->isShown() || !window->isVisible());
    }, 20s)) << log.releases << " releases";
    // The server did repeat the key.
    EXPECT_GE(log.presses.size(), 5u);
    EXPECT_EQ(onboarding_step::label(view->step()), onboarding_step::label(c.shown));
    EXPECT_FALSE(settings.onboardingCompleted());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(guides, 0);
  }

  // Escape held over the setup, with the settings window behind it.
  SettingsWindowController& settingsWindow = SettingsWindowController::shared();
  settingsWindow.show();
  // (Closed, it may go.)
  QPointer<QWidget> other = settingsWindow.window();
  ASSERT_TRUE(waitUntil([&] { return activeWindow() == other->winId(); }, 20s));
  controller.show(OnboardingStep::connect);
  QWidget* window = controller.window();
  ASSERT_TRUE(waitUntil([&] { return activeWindow() == window->winId() && controller.view()->isShown(); }, 20s));
  InputLog otherLog(other->windowHandle());
  ASSERT_EQ(holdKey("Escape", "1.5"), 0);
  ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }, 20s));
  // The settings window took the keyboard while the key was still held,
  // and the repeats came to it.
  ASSERT_TRUE(waitUntil([&] { return otherLog.releases > 0; }, 20s));
  EXPECT_GE(otherLog.presses.size(), 3u);
  QCoreApplication::processEvents();
  EXPECT_TRUE(other && other->isVisible());
  if (other) other->close();
  controller.setOpenGuide({});
}

// The keyboard reaches every control of every step with Tab, in reading
// order: the progress row, the step (on Connect the server field before
// "Check Connection"), then the footer; and a button with the keyboard takes
// Return and Space itself.
TEST(SetupWindow, TabReachesEveryControlInReadingOrder) {
  AppSettings& settings = AppSettings::shared();
  settings.setProvider(Provider::local);
  OnboardingWindowController& controller = OnboardingWindowController::shared();
  for (const OnboardingStep step : onboarding_step::allCases) {
    SCOPED_TRACE(onboarding_step::label(step));
    controller.show(step);
    QWidget* window = controller.window();
    OnboardingView* view = controller.view();
    ASSERT_TRUE(waitUntil([&] {
      return window->isVisible() && activeWindow() == window->winId() && view->isShown() && !view->isMoving();
    }, 20s));
    const std::vector<QWidget*> stops = tabWalk(window);
    std::string walked;
    for (QWidget* stop : stops) walked += "\n  " + named(stop);
    for (QWidget* control : shownControls(window)) {
      EXPECT_TRUE(std::find(stops.begin(), stops.end(), control) != stops.end())
          << named(control) << " is never reached; Tab went to:" << walked;
    }
    EXPECT_EQ(outOfReadingOrder(window, stops), std::vector<std::string>{}) << "Tab went to:" << walked;
  }

  // Return on a focused "Back" goes back; Space on a focused marker goes to
  // its step. A key soon after a step change (within the double-click
  // interval) is held back as the second of two quick ones: these two are
  // not quick ones, so the interval is made short for them.
  QStyleHints* hints = QGuiApplication::styleHints();
  const int doubleClick = hints->mouseDoubleClickInterval();
  hints->setMouseDoubleClickInterval(1);
  controller.show(OnboardingStep::permissions);
  OnboardingView* view = controller.view();
  ASSERT_TRUE(waitUntil([&] { return view->isShown() && !view->isMoving(); }, 20s));
  view->backButton()->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(run({"xdotool", "key", "Return"}).status, 0);
  EXPECT_TRUE(waitUntil([&] { return view->step() == OnboardingStep::connect && view->isShown(); }))
      << onboarding_step::label(view->step());
  ASSERT_TRUE(waitUntil([&] { return !view->isMoving(); }));
  view->markers()[3]->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(waitUntil([&] { return view->markers()[3]->hasFocus(); }));
  ASSERT_EQ(run({"xdotool", "key", "space"}).status, 0);
  EXPECT_TRUE(waitUntil([&] { return view->step() == OnboardingStep::opening; }))
      << onboarding_step::label(view->step());
  hints->setMouseDoubleClickInterval(doubleClick);
  controller.window()->close();
}

// Closed, or minimised (openbox draws a minimise button whatever the hints
// say), the setup comes back from the tray's "Setup Guide…" as it first
// was: the untitled fixed dialog, in front of the app that was, with the
// keyboard.
TEST(SetupWindow, ComesBackAsTheSameDialogInFrontAfterACloseOrAMinimise) {
  OnboardingWindowController& controller = OnboardingWindowController::shared();
  controller.show(OnboardingStep::welcome);
  QWidget* window = controller.window();
  ASSERT_TRUE(waitUntil([&] { return window->isVisible() && activeWindow() == window->winId(); }, 20s));
  QtFixture fixture;
  for (const char* away : {"close", "minimise", "close", "minimise"}) {
    SCOPED_TRACE(away);
    ASSERT_TRUE(waitUntil([&] { return activate(window->winId()); }, 20s));
    if (std::string(away) == "close") {
      window->close();
      ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }));
    } else {
      // Asked again while the window manager still brings it up from its
      // last showing.
      ASSERT_TRUE(waitUntil([&] {
        if (!window->isMinimized()) run({"xdotool", "windowminimize", std::to_string(window->winId())});
        return waitUntil([&] { return window->isMinimized(); }, 2s);
      }, 20s));
    }
    ASSERT_TRUE(waitUntil([&] { return activate(fixture.window()); }, 20s));
    // What Help → Setup Guide… does.
    controller.show(OnboardingStep::ready);
    EXPECT_TRUE(waitUntil([&] {
      return window->isVisible() && !window->isMinimized() && activeWindow() == window->winId() &&
             inputFocus() == window->winId() && QGuiApplication::focusWindow() == window->windowHandle();
    }, 20s)) << "in front: " << windowTitle(activeWindow());
    EXPECT_EQ(window->size(), QSize(680, 600));
    expectUntitledDialog(window);
  }
  window->close();
}

}  // namespace
}  // namespace velmo::test::x11
