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
#include "app/look/small_views.h"
#include "app/meetings/meeting_prompt.h"
#include "app/meetings/meeting_sidebar.h"
#include "app/meetings/meeting_window_controller.h"
#include "meeting_kit.h"
#include "pulse/pulse_server.h"
#include "x11/x11_session.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

void click(QWidget* widget) {
  const QPoint target = widget->mapToGlobal(widget->rect().center());
  ASSERT_EQ(run({"xdotool", "mousemove", std::to_string(target.x()), std::to_string(target.y()), "click", "1"}).status,
            0);
}

// A recorder posing as a call app (its client says it is Zoom); ended by
// pid when it goes.
struct Poser {
  pid_t pid = -1;
  explicit Poser(const std::string& appID) {
    std::vector<std::string> args = {"parecord", "--raw", "/dev/null"};
    std::vector<std::string> env = {"PULSE_PROP_OVERRIDE=application.id=" + appID};
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  }
  void end() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~Poser() { end(); }
};

MeetingPrompt::Environment promptEnvironment(BootClock& clock, MeetingNotesPort& notes) {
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
  return env;
}

TEST(MeetingWindows, ARecorderPosingAsZoomBringsTheCardAndItsEndStopsTheNotes) {
  PulseServer pulse;
  ASSERT_TRUE(pulse.isRunning()) << pulse.log();
  pulse.exportEnvironment();
  ASSERT_TRUE(pulse.addSpeechSource("mic"));
  ASSERT_TRUE(pulse.setDefaultSource("mic"));
  ASSERT_TRUE(waitUntil([] { return AudioProcesses::isReady() && !AudioProcesses::microphoneInUse(); }));

  QtFixture fixture;
  ASSERT_EQ(activeWindow(), fixture.window());
  ManualBootClock clock;
  FakeNotes notes;
  MeetingPrompt prompt(promptEnvironment(clock, notes));
  MeetingDetector::Environment env;
  env.microphoneInUse = [] { return AudioProcesses::microphoneInUse(); };
  env.processes = [] { return AudioProcesses::all(); };
  env.ownPid = int(::getpid());
  env.now = [] { return dates::now(); };
  env.detection = [] { return true; };
  env.briefs = [] { return false; };
  env.useCalendar = [] { return false; };
  env.upcomingCalls = [](double) { return std::vector<CalendarEvent>(); };
  env.notes = &notes;
  env.showPrompt = [&](const MeetingDetector::CallApp& app) { prompt.show(app); };
  env.showBrief = [](const CalendarEvent&, const std::optional<Meeting>&) {};
  MeetingDetector detector(env);
  detector.update();

  Poser zoom("us.zoom.Zoom");
  ASSERT_GT(zoom.pid, 0);
  ASSERT_TRUE(waitUntil([&] { return prompt.panel() && prompt.panel()->isVisible(); }, std::chrono::seconds(30)));
  EXPECT_NE(prompt.card()->findChild<Legend*>(), nullptr);
  EXPECT_EQ(activeWindow(), fixture.window());

  click(prompt.panel()->findChild<KeyButton*>(QStringLiteral("mainAction")));
  ASSERT_TRUE(waitUntil([&] { return !notes.calls.empty(); }));
  EXPECT_EQ(notes.calls, std::vector<std::string>{"start Zoom us.zoom"});
  notes.callBundlePrefix_ = "us.zoom";
  notes.setPhase(MeetingNotesPort::Phase::recording);
  EXPECT_EQ(prompt.panel(), nullptr);

  zoom.end();
  ASSERT_TRUE(waitUntil([&] { return notes.calls.size() == 2; }, std::chrono::seconds(40)));
  EXPECT_EQ(notes.calls.back(), "stop");
}

TEST(MeetingWindows, TheCallCardComesTopRightAndLeavesTheFocusWhereItWas) {
  QtFixture fixture;
  ASSERT_EQ(activeWindow(), fixture.window());
  ManualBootClock clock;
  FakeNotes notes;
  MeetingPrompt prompt(promptEnvironment(clock, notes));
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
