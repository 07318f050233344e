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
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/foundation/app_settings.h"
#include "app/look/key_button.h"
#include "app/look/small_views.h"
#include "app/meetings/meeting_prompt.h"
#include "app/meetings/meeting_sidebar.h"
#include "app/meetings/meeting_notes_port.h"
#include "app/meetings/meeting_translator.h"
#include "app/meetings/meeting_window_controller.h"
#include "hand_keys.h"
#include "meeting_kit.h"
#include "pointer_helpers.h"
#include "pulse/pulse_server.h"
#include "x11/x11_session.h"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

// Clicks the card's button once the card is in its place and the pointer
// is over the button: a card still coming in (the window manager maps it,
// then it is moved to the screen's corner) would take the click elsewhere.
void clickOnTheCard(QWidget* panel, QWidget* button) {
  ASSERT_NE(button, nullptr);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_TRUE(waitUntil([&] {
    return panel->isVisible() && panel->windowHandle()->isExposed() &&
           panel->frameGeometry().topLeft() == MeetingPrompt::placement(area, panel->size());
  }))
      << panel->frameGeometry().x() << "," << panel->frameGeometry().y();
  ASSERT_TRUE(pointAt(button));
  ASSERT_EQ(run({"xdotool", "click", "1"}).status, 0);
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
  env.rejoinGrace = 2;  // the call that ends is not waited for long
  MeetingDetector detector(env);
  detector.update();

  Poser zoom("us.zoom.Zoom");
  ASSERT_GT(zoom.pid, 0);
  ASSERT_TRUE(waitUntil([&] { return prompt.panel() && prompt.panel()->isVisible(); }, std::chrono::seconds(30)));
  EXPECT_NE(prompt.card()->findChild<Legend*>(), nullptr);
  EXPECT_EQ(activeWindow(), fixture.window());

  clickOnTheCard(prompt.panel(), prompt.panel()->findChild<KeyButton*>(QStringLiteral("mainAction")));
  ASSERT_TRUE(waitUntil([&] { return !notes.calls.empty(); }));
  EXPECT_EQ(notes.calls, std::vector<std::string>{"start Zoom us.zoom"});
  notes.callBundlePrefix_ = "us.zoom";
  notes.setPhase(MeetingNotesPort::Phase::recording);
  EXPECT_EQ(prompt.panel(), nullptr);
  EXPECT_EQ(activeWindow(), fixture.window());

  zoom.end();
  ASSERT_TRUE(waitUntil([&] { return notes.calls.size() == 2; }, std::chrono::seconds(120)));
  EXPECT_EQ(notes.calls.back(), "stop");
  EXPECT_EQ(notes.endNotes, std::vector<std::string>{"Notes stopped: Zoom left the call and didn't rejoin within 2 seconds."});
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

  clickOnTheCard(panel, panel->findChild<KeyButton*>(QStringLiteral("mainAction")));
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

// The selected meeting's menu opens from the keyboard in the list too: the
// Menu key or Shift+F10, pressed at once or as hands press them; its
// Delete then deletes that meeting.
TEST(MeetingWindows, TheMenuKeyOpensTheSelectedMeetingsMenu) {
  FakeNotes notes;
  const auto now = dates::now();
  notes.meetings_ = {meeting("M1", "Roadmap review", now - std::chrono::hours(2)),
                     meeting("M2", "Retro", now - std::chrono::hours(26)),
                     meeting("M3", "Kick-off", now - std::chrono::hours(50))};
  MeetingTranslator translator([](const std::string&, auto) {}, [] { return std::string("German"); });
  MeetingWindowController controller(notes, translator, MeetingDetailView::Services::standard());
  controller.show();
  QWidget* window = controller.window();
  ASSERT_TRUE(waitUntil([&] { return window->isVisible() && activeWindow() == window->winId(); }));
  QWidget* list = controller.view()->sidebar()->list();
  ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == list; }));
  struct Row {
    const char* id;
    std::vector<std::string> keys;
    bool hands;
  };
  for (const Row& row : {Row{"M2", {"Menu", "Down", "Return"}, false}, Row{"M3", {"shift+F10", "Down", "Return"}, true},
                         Row{"M1", {"Menu", "Down", "Return"}, true}}) {
    SCOPED_TRACE(row.id);
    controller.state().setSelection(MeetingSelection::meeting(row.id));
    if (row.hands) {
      ASSERT_EQ(pressLikeHands(row.keys), 0);
    } else {
      std::vector<std::string> keys = {"xdotool", "key", "--delay", "60"};
      keys.insert(keys.end(), row.keys.begin(), row.keys.end());
      ASSERT_EQ(run(keys).status, 0);
    }
    EXPECT_TRUE(waitUntil([&] { return std::find(notes.calls.begin(), notes.calls.end(),
                                                 std::string("remove ") + row.id) != notes.calls.end(); }));
    ASSERT_TRUE(waitUntil([] { return QApplication::activePopupWidget() == nullptr; }));
  }
  window->close();
}

// Whether the tree holds a showing element of that role whose name starts
// with `name`.
bool showing(const std::vector<AccessibleNode>& tree, const std::string& role, const std::string& name) {
  return std::any_of(tree.begin(), tree.end(), [&](const AccessibleNode& n) {
    return n.role == role && n.name.starts_with(name) && n.has("showing");
  });
}

std::string described(const std::vector<AccessibleNode>& tree) {
  std::string out;
  for (const AccessibleNode& n : tree)
    if (n.role == "label" || n.role == "push button") out += n.role + " \"" + n.name + "\"\n";
  return out;
}

// A detected call's notes can't be written (the disk is full): the live
// view says so until a later try writes them, and the saved meeting's row
// is named "Not saved" to screen readers while it is not, as read over
// AT-SPI from another process.
TEST(MeetingWindows, ScreenReadersHearAMeetingIsNotSavedUntilItIs) {
  PulseServer pulse;
  ASSERT_TRUE(pulse.isRunning()) << pulse.log();
  pulse.exportEnvironment();
  ASSERT_TRUE(pulse.addSpeechSource("mic"));
  ASSERT_TRUE(pulse.setDefaultSource("mic"));
  std::string home = "/tmp/velmo-unsaved-XXXXXX";
  ASSERT_NE(mkdtemp(home.data()), nullptr);
  const std::unique_ptr<std::string, void (*)(std::string*)> cleanup(
      &home, [](std::string* path) { std::filesystem::remove_all(*path); });
  const std::string folder = home + "/Meetings";
  // The disk is full: here a file stands where the folder should be.
  const auto fill = [&] { std::ofstream(folder) << "full"; };
  fill();

  // The call: Zoom on the microphone and talking.
  std::string talk = home + "/call.raw";
  {
    std::ifstream in("/usr/share/pocketsphinx/test/data/numbers.raw", std::ios::binary);
    const std::string once((std::istreambuf_iterator<char>(in)), {});
    std::ofstream out(talk, std::ios::binary);
    for (int i = 0; i < 40; ++i) out << once;
  }
  Poser zoom("us.zoom.Zoom");
  auto speaking =
      pulse.play(talk, {"--format=s16le", "--rate=16000", "--channels=1"}, {"application.id=us.zoom.Zoom"});
  ASSERT_TRUE(speaking);

  AppSettings settings(UserDefaults(home + "/settings.json"), home);
  settings.setDictationLanguage("en-US");
  settings.setUseCalendar(false);
  settings.setMeetingAutoSummary(false);
  MeetingNotes::Services services = MeetingNotes::Services::live();
  services.settings = &settings;
  services.currentEvent = [] { return std::optional<CalendarEvent>(); };
  services.providerReady = [] { return false; };
  services.cue = [](SoundDesign::Sound) {};
  services.toast = [](const std::string&, const std::string&, double) {};
  services.hidePrompt = [] {};
  services.showWindow = [] {};
  services.saveRetry = 0.5;
  MeetingNotes notes(folder, services);
  auto port = MeetingNotesPort::over(notes);
  MeetingTranslator translator([](const std::string&, auto) {}, [] { return std::string("German"); });
  MeetingWindowController controller(*port, translator, MeetingDetailView::Services::standard());
  ASSERT_TRUE(waitUntil([&] { return !notes.isLoading(); }, 60s));

  notes.start(std::string("Zoom"), std::string("us.zoom"));
  controller.show();
  ASSERT_TRUE(waitUntil([&] { return controller.window() && controller.window()->isVisible(); }));
  ASSERT_TRUE(waitUntil([&] { return !notes.unsaved().empty(); }, 180s)) << "nothing was heard to write";
  const std::string line = "Couldn't save the meeting notes: ";
  ASSERT_TRUE(notes.lastError() && notes.lastError()->starts_with(line)) << notes.lastError().value_or("");
  std::vector<AccessibleNode> tree;
  EXPECT_TRUE(waitUntil([&] { return showing(tree = accessibleTree(getpid()), "label", line); }, 30s))
      << described(tree);

  // Room again: the next try writes the meeting, and the line goes.
  std::filesystem::remove(folder);
  ASSERT_TRUE(waitUntil([&] { return notes.unsaved().empty(); }, 60s));
  EXPECT_TRUE(waitUntil([&] { return !showing(tree = accessibleTree(getpid()), "label", line); }, 30s))
      << "the line stayed after the meeting was written:\n" << described(tree);
  EXPECT_FALSE(notes.lastError()) << *notes.lastError();

  // Full again as the notes stop: the meeting is listed, not saved.
  std::filesystem::rename(folder, home + "/aside");
  fill();
  const std::string id = notes.live()->id;
  notes.stop();
  ASSERT_TRUE(waitUntil([&] { return notes.phase() == MeetingNotes::Phase::idle && notes.unsaved().contains(id); },
                        120s));
  EXPECT_TRUE(waitUntil([&] { return showing(tree = accessibleTree(getpid()), "push button", "Call in Zoom, Not saved"); },
                        30s))
      << described(tree);

  std::filesystem::remove(folder);
  ASSERT_TRUE(waitUntil([&] { return notes.unsaved().empty(); }, 60s));
  EXPECT_TRUE(waitUntil(
      [&] {
        tree = accessibleTree(getpid());
        return std::any_of(tree.begin(), tree.end(), [](const AccessibleNode& n) {
          return n.role == "push button" && n.name == "Call in Zoom" && n.has("showing");
        });
      },
      30s))
      << described(tree);
  EXPECT_FALSE(showing(tree, "label", line)) << described(tree);
  notes.flush();
  controller.window()->close();
}

}  // namespace
}  // namespace velmo::test::x11
