// The first-run setup window in a real X session: where it opens and stays,
// that it takes the keyboard, and that the permissions it shows follow the
// desktop (the accessibility switch, the sound server's inputs) within about
// a second.
#include <QApplication>
#include <QScreen>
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
#include "platform/accessibility_reader.h"
#include "pulse/pulse_server.h"
#include "x11/x11_session.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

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
  EXPECT_EQ(windowTitle(window->winId()), "");
  const std::string hints = run({"xprop", "-id", std::to_string(window->winId()), "_NET_WM_VISIBLE_NAME",
                                 "_NET_WM_WINDOW_TYPE", "_MOTIF_WM_HINTS", "_NET_WM_ALLOWED_ACTIONS"})
                                .output.bytes();
  // The title the window manager draws.
  EXPECT_NE(hints.find("_NET_WM_VISIBLE_NAME(UTF8_STRING) = \n"), std::string::npos) << hints;
  EXPECT_NE(hints.find("_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_DIALOG\n"), std::string::npos) << hints;
  // Functions: move and close; decorations: border, title and window menu.
  EXPECT_NE(hints.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x3, 0x24, 0x1a, 0x0, 0x0\n"), std::string::npos) << hints;
  const std::size_t actions = hints.find("_NET_WM_ALLOWED_ACTIONS(ATOM) = ");
  ASSERT_NE(actions, std::string::npos) << hints;
  const std::string allowed = hints.substr(actions, hints.find('\n', actions) - actions);
  for (const char* action : {"_NET_WM_ACTION_MOVE", "_NET_WM_ACTION_CLOSE"})
    EXPECT_NE(allowed.find(action), std::string::npos) << action << " in " << allowed;
  // openbox keeps minimising (and draws a maximise button that does
  // nothing) for every framed window, whatever the hints say; xfwm and
  // mutter follow the hints.
  for (const char* action : {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_RESIZE"})
    EXPECT_EQ(allowed.find(action), std::string::npos) << action << " in " << allowed;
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

}  // namespace
}  // namespace velmo::test::x11
