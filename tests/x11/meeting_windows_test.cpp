// The meeting cards and the Meeting Notes window on a real desktop: the card
// comes top right over the app the user works in and never takes the focus,
// its button works from there, and the window comes back where it was left,
// on the meeting that was selected, and follows the arrow keys.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include "app/look/key_button.h"
#include "app/meetings/meeting_prompt.h"
#include "app/meetings/meeting_sidebar.h"
#include "app/meetings/meeting_window_controller.h"
#include "meeting_kit.h"
#include "x11/x11_session.h"

namespace velmo::test::x11 {
namespace {

void click(QWidget* widget) {
  const QPoint target = widget->mapToGlobal(widget->rect().center());
  ASSERT_EQ(run({"xdotool", "mousemove", std::to_string(target.x()), std::to_string(target.y()), "click", "1"}).status,
            0);
}

TEST(MeetingWindows, TheCallCardComesTopRightAndLeavesTheFocusWhereItWas) {
  QtFixture fixture;
  ASSERT_EQ(activeWindow(), fixture.window());
  ManualBootClock clock;
  FakeNotes notes;
  MeetingPrompt::Environment env;
  env.clock = &clock;
  env.notes = &notes;
  env.now = [] { return dates::now(); };
  env.playAttention = [] {};
  env.openLink = [](const std::string&) {};
  env.openMeeting = [](const std::string&) {};
  env.meetingLink = [](const CalendarEvent&) { return std::optional<std::string>(); };
  env.attendeeNames = [](const CalendarEvent&) { return std::vector<std::string>(); };
  env.fades = [] { return false; };
  MeetingPrompt prompt(env);
  prompt.show({"Zoom", "us.zoom"});
  QWidget* panel = prompt.panel();
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(waitUntil([&] { return panel->isVisible() && panel->windowHandle()->isExposed(); }));

  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_TRUE(waitUntil([&] { return panel->frameGeometry().topLeft() == MeetingPrompt::placement(area, panel->size()); }))
      << panel->frameGeometry().x() << "," << panel->frameGeometry().y();
  EXPECT_EQ(activeWindow(), fixture.window());
  EXPECT_EQ(fixture.state().stringOr("focus"), "text");

  auto* take = panel->findChild<KeyButton*>(QStringLiteral("mainAction"));
  ASSERT_NE(take, nullptr);
  click(take);
  ASSERT_TRUE(waitUntil([&] { return !notes.calls.empty(); }));
  EXPECT_EQ(notes.calls, std::vector<std::string>{"start Zoom us.zoom"});
  EXPECT_EQ(activeWindow(), fixture.window());
  prompt.hide();
}

TEST(MeetingWindows, TheWindowComesBackWhereItWasOnTheSameMeetingAndFollowsTheArrows) {
  FakeNotes notes;
  const auto now = dates::now();
  notes.meetings_ = {meeting("M1", "Roadmap review", now - std::chrono::hours(2)),
                     meeting("M2", "Retro", now - std::chrono::hours(26))};
  MeetingTranslator translator([](const std::string&, auto) {}, [] { return std::string("German"); });
  MeetingWindowController controller(notes, translator, MeetingDetailView::Services::standard());
  controller.show();
  QWidget* window = controller.window();
  ASSERT_TRUE(waitUntil([&] { return window->isVisible() && window->windowHandle()->isExposed(); }));
  ASSERT_TRUE(waitUntil([&] { return activeWindow() == window->winId(); }));
  EXPECT_EQ(controller.state().selection(), MeetingSelection::meeting("M1"));

  // Down in the meeting list selects the next meeting.
  controller.view()->sidebar()->list()->setFocus();
  ASSERT_EQ(run({"xdotool", "key", "Down"}).status, 0);
  ASSERT_TRUE(waitUntil([&] { return controller.state().selection() == MeetingSelection::meeting("M2"); }));

  window->move(window->pos() + QPoint(40, 30));
  ASSERT_TRUE(waitUntil([&] { return window->geometry().topLeft() != QPoint(); }));
  const QRect frame = window->geometry();
  QPointer<QWidget> closed(window);
  window->close();
  ASSERT_TRUE(waitUntil([&] { return closed.isNull(); }));

  controller.show();
  QWidget* again = controller.window();
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(waitUntil([&] { return again->isVisible() && again->windowHandle()->isExposed(); }));
  EXPECT_TRUE(waitUntil([&] { return again->geometry() == frame; }))
      << again->geometry().x() << "," << again->geometry().y() << " not " << frame.x() << "," << frame.y();
  EXPECT_EQ(controller.state().selection(), MeetingSelection::meeting("M2"));
  again->close();
}

}  // namespace
}  // namespace velmo::test::x11
