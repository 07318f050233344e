#include "app/meetings/meeting_detector.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "meeting_kit.h"
#include "pulse/pulse_server.h"
#include "qt/wait_until.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using Phase = MeetingNotesPort::Phase;
using Process = AudioProcesses::Process;

constexpr int kOwnPid = 4242;

Process capturing(const std::string& bundleID, int pid = 100) { return {1, pid, bundleID, true, false}; }

// The detector on a snapshot, a clock and settings the test sets.
struct Rig {
  bool microphone = true;
  bool server = true;
  std::vector<Process> processes;
  int processReads = 0;
  dates::TimePoint now = dates::fromUnixSeconds(1'800'000'000);
  bool detection = true;
  bool briefs = false;
  bool calendar = false;
  std::vector<CalendarEvent> upcoming;
  test::FakeNotes notes;
  std::vector<std::string> prompts;
  std::vector<std::pair<std::string, std::string>> briefsShown;  // event id, previous meeting id
  ManualBootClock clock;
  MeetingDetector detector{environment()};

  MeetingDetector::Environment environment() {
    MeetingDetector::Environment env;
    env.microphoneInUse = [this] { return microphone; };
    env.soundServerKnown = [this] { return server; };
    env.processes = [this] {
      ++processReads;
      return processes;
    };
    env.ownPid = kOwnPid;
    env.now = [this] { return now; };
    env.detection = [this] { return detection; };
    env.briefs = [this] { return briefs; };
    env.useCalendar = [this] { return calendar; };
    env.upcomingCalls = [this](double minutes) {
      EXPECT_EQ(minutes, 2.5);
      return upcoming;
    };
    env.notes = &notes;
    env.showPrompt = [this](const MeetingDetector::CallApp& app) { prompts.push_back(app.name + " " + app.bundlePrefix); };
    env.showBrief = [this](const CalendarEvent& event, const std::optional<Meeting>& previous) {
      briefsShown.emplace_back(event.id, previous ? previous->id : "");
    };
    env.clock = &clock;
    return env;
  }
  void advance(int seconds) {
    now += std::chrono::seconds(seconds);
    clock.advance(std::chrono::seconds(seconds));
  }
  // The timer's poll, two seconds after the last.
  void poll(int times = 1) {
    for (int i = 0; i < times; ++i) {
      advance(2);
      detector.check();
    }
  }
  // Notes recording for a call of `prefix`, as "Take notes" on its card
  // begins them.
  void noting(const std::string& prefix, const std::string& meeting = "M1") {
    notes.phase_ = Phase::recording;
    notes.callBundlePrefix_ = prefix;
    notes.live_ = test::meeting(meeting, "Call", now, std::nullopt);
    detector.update();
  }
};

TEST(MeetingDetector, CallSetKeepsKnownAppsRecordingFromOtherProcesses) {
  struct Case {
    const char* name;
    std::vector<Process> processes;
    std::set<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"a Zoom Flatpak", {capturing("us.zoom.Zoom")}, {"us.zoom"}},
      {"this process itself", {capturing("us.zoom.Zoom", kOwnPid)}, {}},
      {"playing only", {{1, 100, "us.zoom.Zoom", false, true}}, {}},
      {"an app that is no call app", {capturing("org.gnome.SoundRecorder")}, {}},
      {"ids compare without case", {capturing("US.ZOOM.Zoom")}, {"us.zoom"}},
      {"two rows of one name are two calls",
       {capturing("com.apple.FaceTime"), capturing("com.apple.avconferenced")},
       {"com.apple.FaceTime", "com.apple.avconferenced"}},
      {"Linux installs", {capturing("com.github.IsmaelMartinez.teams_for_linux"), capturing("com.slack.Slack"),
                          capturing("com.discordapp.Discord"), capturing("com.microsoft.Edge"),
                          capturing("org.chromium.Chromium")},
       {"com.github.IsmaelMartinez.teams_for_linux", "com.slack.Slack", "com.discordapp.Discord",
        "com.microsoft.Edge", "org.chromium.Chromium"}},
      {"a prefix match, not the whole id", {capturing("com.skype.Client")}, {"com.skype"}},
  };
  for (const Case& c : cases) EXPECT_EQ(MeetingDetector::callSet(c.processes, kOwnPid), c.calls) << c.name;
}

// The call apps as the sound server names them on Linux: by Flatpak id, or
// by the binary alone for native installs.
TEST(MeetingDetector, WebexEdgeAndBraveAreCallsHoweverInstalled) {
  struct Case {
    std::map<std::string, std::string> properties;
    std::string call;
  };
  const std::vector<Case> cases = {
      {{{"application.process.binary", "webex"}}, "com.cisco.webex"},
      {{{"pipewire.access.portal.app_id", "com.cisco.Webex"}}, "com.cisco.webex"},
      {{{"application.process.binary", "msedge"}}, "com.microsoft.Edge"},
      {{{"application.process.binary", "microsoft-edge"}}, "com.microsoft.Edge"},
      {{{"pipewire.access.portal.app_id", "com.microsoft.Edge"}}, "com.microsoft.Edge"},
      {{{"application.process.binary", "brave"}}, "com.brave.Browser"},
      {{{"application.process.binary", "brave-browser"}}, "com.brave.Browser"},
      {{{"pipewire.access.portal.app_id", "com.brave.Browser"}}, "com.brave.Browser"},
  };
  for (const Case& c : cases) {
    const std::string id = AudioProcesses::bundleIdentifier(c.properties);
    EXPECT_EQ(MeetingDetector::callSet({capturing(id)}, kOwnPid), std::set<std::string>{c.call}) << id;
  }
}

TEST(MeetingDetector, LinuxRowsFollowTheSixteenInOrder) {
  const auto& apps = MeetingDetector::knownApps();
  ASSERT_EQ(apps.size(), 21u);
  EXPECT_EQ(apps[0], (MeetingDetector::CallApp{"Zoom", "us.zoom"}));
  EXPECT_EQ(apps[15], (MeetingDetector::CallApp{"Firefox", "org.mozilla.firefox"}));
  EXPECT_EQ(apps[16], (MeetingDetector::CallApp{"Microsoft Teams", "com.github.IsmaelMartinez.teams_for_linux"}));
  EXPECT_EQ(apps[20], (MeetingDetector::CallApp{"Chromium", "org.chromium.Chromium"}));
}

TEST(MeetingDetector, TheFirstPollIsSilentAndACallThatReturnsPromptsOnce) {
  Rig rig;
  rig.processes = {capturing("us.zoom.Zoom")};
  rig.detector.update();  // starts polling with a first, silent check
  EXPECT_TRUE(rig.detector.isPolling());
  rig.detector.check();
  EXPECT_TRUE(rig.prompts.empty()) << "a call already going on gets no prompt";

  rig.processes.clear();
  rig.detector.check();
  rig.processes = {capturing("us.zoom.Zoom"), capturing("org.mozilla.firefox")};
  rig.detector.check();
  ASSERT_EQ(rig.prompts.size(), 1u) << "only one of two new calls is offered";
  rig.detector.check();
  EXPECT_EQ(rig.prompts.size(), 1u);
}

TEST(MeetingDetector, AQuietMicrophoneMeansNoCallsWithoutReadingTheList) {
  Rig rig;
  rig.microphone = false;
  rig.detector.update();
  rig.processes = {capturing("us.zoom.Zoom")};
  rig.detector.check();
  EXPECT_EQ(rig.processReads, 0);
  EXPECT_TRUE(rig.prompts.empty());
  rig.microphone = true;
  rig.detector.check();
  EXPECT_EQ(rig.prompts, std::vector<std::string>{"Zoom us.zoom"});
}

TEST(MeetingDetector, APlannedStartBeginsNotesEvenWithDetectionOff) {
  struct Case {
    const char* name;
    bool detection;
    int plannedIn;  // seconds from now
    std::vector<std::string> calls;
    std::vector<std::string> prompts;
    bool planKept;
    // The date set by the user after the plan was made: the plan's time is
    // the time that passes, not the date.
    std::chrono::hours dateSet{0};
  };
  const std::vector<Case> cases = {
      {"planned, detection off", false, 600, {"start Zoom us.zoom"}, {}, false},
      {"planned, detection on", true, 600, {"start Zoom us.zoom"}, {}, false},
      {"lapsed plan, detection off", false, -1, {}, {}, true},
      {"lapsed plan, detection on", true, -1, {}, {"Zoom us.zoom"}, true},
      {"planned, the date set forward an hour", false, 600, {"start Zoom us.zoom"}, {}, false, std::chrono::hours(1)},
      {"lapsed plan, the date set back an hour", false, -1, {}, {}, true, std::chrono::hours(-1)},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.detection = c.detection;
    rig.briefs = rig.calendar = true;  // polling needed without detection
    rig.detector.update();
    rig.notes.planned_ = rig.clock.now() + std::chrono::seconds(c.plannedIn);
    rig.now += c.dateSet;
    rig.processes = {capturing("us.zoom.ZoomWebviewHost")};
    rig.detector.check();
    EXPECT_EQ(rig.notes.calls, c.calls) << c.name;
    EXPECT_EQ(rig.prompts, c.prompts) << c.name;
    EXPECT_EQ(rig.notes.planned_.has_value(), c.planKept) << c.name;
  }
}

TEST(MeetingDetector, NotesRunningMeansNoPromptAndTheCallCountsAsSeen) {
  Rig rig;
  rig.detector.update();
  rig.notes.phase_ = Phase::recording;
  rig.processes = {capturing("us.zoom.Zoom")};
  rig.detector.check();
  EXPECT_TRUE(rig.prompts.empty());
  rig.notes.phase_ = Phase::idle;
  rig.detector.check();
  EXPECT_TRUE(rig.prompts.empty()) << "a call that began during the notes gets no prompt afterwards";
}

// The call's app leaves: the call may only have dropped. It has the rejoin
// grace to come back into the same notes, counted anew each time it leaves;
// after it the notes end and say why.
TEST(MeetingDetector, NotesForACallWaitTheRejoinGraceThenEndSayingWhy) {
  Rig rig;
  rig.processes = {capturing("us.zoom.Zoom")};
  rig.detector.update();
  rig.noting("us.zoom");
  rig.poll();
  rig.processes.clear();
  rig.poll(15);  // gone for 28 s (its first poll missing starts the grace)
  EXPECT_TRUE(rig.notes.calls.empty());
  rig.processes = {capturing("us.zoom.Zoom")};  // rejoined
  rig.poll();
  rig.processes.clear();
  rig.poll(15);
  EXPECT_TRUE(rig.notes.calls.empty()) << "the grace was counted from the first time it left";
  rig.poll();
  EXPECT_EQ(rig.notes.calls, std::vector<std::string>{"stop"});
  EXPECT_EQ(rig.notes.endNotes,
            std::vector<std::string>{"Notes stopped: Zoom left the call and didn't rejoin within 30 seconds."});
  EXPECT_TRUE(rig.prompts.empty());

  // Starting: nothing decided yet; without a call app: no auto-stop.
  Rig starting;
  starting.detector.update();
  starting.notes.phase_ = Phase::starting;
  starting.notes.callBundlePrefix_ = "us.zoom";
  starting.poll(40);
  Rig manual;
  manual.detector.update();
  manual.notes.phase_ = Phase::recording;
  manual.poll(40);
  EXPECT_TRUE(starting.notes.calls.empty());
  EXPECT_TRUE(manual.notes.calls.empty());
}

// The sound server goes away (restarted, updated) and with it every client:
// that is no end of a call, and its return no new call. Once it is back,
// the call's app has the whole grace to come back too.
TEST(MeetingDetector, NothingIsDecidedWhileTheSoundServerIsAway) {
  for (const Phase phase : {Phase::recording, Phase::idle}) {
    Rig rig;
    rig.processes = {capturing("us.zoom.Zoom")};
    rig.detector.update();
    if (phase == Phase::recording) rig.noting("us.zoom");
    rig.poll(2);
    rig.server = false;  // what it knows is nothing: no clients
    rig.processes.clear();
    rig.poll(40);
    EXPECT_TRUE(rig.notes.calls.empty()) << "polls without a server ended the call's notes";
    rig.server = true;
    rig.processes = {capturing("us.zoom.Zoom")};
    rig.poll();
    EXPECT_TRUE(rig.prompts.empty()) << "the call that went on was offered again";
    rig.processes.clear();
    rig.poll(4);
    EXPECT_TRUE(rig.notes.calls.empty());
  }

  // Back without the call's app: the grace counts from the server's return.
  Rig rig;
  rig.processes = {capturing("us.zoom.Zoom")};
  rig.detector.update();
  rig.noting("us.zoom");
  rig.processes.clear();
  rig.poll(10);
  rig.server = false;
  rig.poll();
  rig.server = true;
  rig.poll(15);
  EXPECT_TRUE(rig.notes.calls.empty());
  rig.poll();
  EXPECT_EQ(rig.notes.calls, std::vector<std::string>{"stop"});
}

// Notes that ended while the sound server was away (it stayed away too
// long): the call that still goes on when it is back is offered as one that
// begins. A call that went on without notes is not.
TEST(MeetingDetector, ACallWhoseNotesEndedWhileTheServerWasAwayIsOfferedAgain) {
  Rig rig;
  rig.processes = {capturing("us.zoom.Zoom"), capturing("com.cisco.Webex")};
  rig.detector.update();
  rig.noting("us.zoom");
  rig.poll();
  rig.server = false;
  rig.processes.clear();
  rig.poll(5);
  // The notes' own rule for an absent server ended them.
  rig.notes.phase_ = Phase::idle;
  rig.notes.callBundlePrefix_.reset();
  rig.notes.live_.reset();
  rig.poll(30);
  rig.server = true;
  rig.processes = {capturing("us.zoom.Zoom"), capturing("com.cisco.Webex")};
  rig.poll();
  EXPECT_EQ(rig.prompts, std::vector<std::string>{"Zoom us.zoom"});
  rig.poll(3);
  EXPECT_EQ(rig.prompts.size(), 1u);
}

// Calls back to back: one that begins in another app once the noted call
// has ended is noted as a meeting of its own at once, the last one ending
// there; one that begins while the last notes are still finishing is
// offered, whatever app it is in.
TEST(MeetingDetector, ACallRightAfterAnotherIsACallOfItsOwn) {
  {
    Rig rig;
    rig.processes = {capturing("us.zoom.Zoom")};
    rig.detector.update();
    rig.noting("us.zoom");
    rig.poll();
    rig.processes.clear();
    rig.poll();
    rig.processes = {capturing("com.cisco.Webex")};  // three seconds later
    rig.poll();
    EXPECT_EQ(rig.notes.calls, (std::vector<std::string>{"stop", "start Webex com.cisco.webex"}));
    EXPECT_EQ(rig.notes.endNotes,
              std::vector<std::string>{"Notes stopped: Zoom left the call, and a new call began in Webex."});
    EXPECT_TRUE(rig.prompts.empty());
    for (const auto& heard : rig.notes.followed)
      EXPECT_FALSE(heard.contains("com.cisco.webex")) << "the new call was heard in the old notes";
  }
  for (const char* app : {"com.cisco.Webex", "us.zoom.Zoom"}) {
    Rig rig;
    rig.processes = {capturing("us.zoom.Zoom")};
    rig.detector.update();
    rig.noting("us.zoom");
    rig.poll();
    rig.processes.clear();
    rig.notes.phase_ = Phase::finishing;  // stopped; the recogniser is busy
    rig.poll();
    rig.processes = {capturing(app)};
    rig.poll();
    ASSERT_EQ(rig.prompts.size(), 1u) << app;
    EXPECT_EQ(rig.notes.calls, std::vector<std::string>{}) << app;
  }
}

// Two call apps in one call: the notes go on while either is still in it,
// and end, naming both, once neither came back within the grace.
TEST(MeetingDetector, TheNotesGoOnWhileAnyAppOfTheCallIsInIt) {
  Rig rig;
  rig.processes = {capturing("us.zoom.Zoom")};
  rig.detector.update();
  rig.noting("us.zoom");
  rig.poll();
  rig.processes = {capturing("us.zoom.Zoom"), capturing("com.cisco.Webex")};
  rig.poll();
  rig.processes = {capturing("com.cisco.Webex")};  // the first leaves first
  rig.poll(60);
  EXPECT_TRUE(rig.notes.calls.empty());
  EXPECT_TRUE(rig.prompts.empty());
  rig.processes.clear();
  rig.poll(16);
  EXPECT_EQ(rig.notes.calls, std::vector<std::string>{"stop"});
  EXPECT_EQ(rig.notes.endNotes, std::vector<std::string>{
                                    "Notes stopped: Zoom and Webex left the call and didn't rejoin within 30 seconds."});
}

// Two call apps begin in the same poll: the card names the one that began
// recording first, whatever their ids; notes for a call hear every call
// going on.
TEST(MeetingDetector, TheFirstCallToBeginIsOfferedAndNotesHearEveryCall) {
  Rig rig;
  rig.detector.update();
  Process zoom = capturing("us.zoom.Zoom", 100);
  zoom.firstInput = 3;
  Process webex = capturing("com.cisco.Webex", 200);
  webex.firstInput = 7;
  rig.processes = {webex, zoom};
  EXPECT_EQ(MeetingDetector::calls(rig.processes, kOwnPid), (std::vector<std::string>{"us.zoom", "com.cisco.webex"}));
  rig.detector.check();
  EXPECT_EQ(rig.prompts, std::vector<std::string>{"Zoom us.zoom"});
  EXPECT_TRUE(rig.notes.followed.empty()) << "no notes, nothing to hear";

  rig.notes.phase_ = Phase::recording;
  rig.notes.callBundlePrefix_ = "us.zoom";
  rig.detector.update();  // as the shell does when the notes' phase changes
  rig.detector.check();
  const std::set<std::string> both = {"us.zoom", "com.cisco.webex"};
  ASSERT_EQ(rig.notes.followed.size(), 2u);
  EXPECT_EQ(rig.notes.followed[0], both);
  EXPECT_EQ(rig.notes.followed[1], both);
}

CalendarEvent event(std::string id, std::string title) {
  CalendarEvent e;
  e.id = std::move(id);
  e.title = std::move(title);
  return e;
}

TEST(MeetingDetector, OneBriefPerCalendarCheckAtMostEveryThirtySecondsEachOccurrenceOnce) {
  Rig rig;
  rig.detection = false;
  rig.briefs = rig.calendar = true;
  // Two weeks of one weekly series: the occurrences differ by their recurrence id.
  rig.upcoming = {event("work/standup/20261213T090000Z", "Standup"), event("work/review/", "Review")};
  rig.detector.update();
  ASSERT_EQ(rig.briefsShown.size(), 1u);
  EXPECT_EQ(rig.briefsShown[0].first, "work/standup/20261213T090000Z");
  rig.advance(30);
  rig.detector.check();
  EXPECT_EQ(rig.briefsShown.size(), 1u) << "not more than every 30 seconds";
  rig.advance(1);
  rig.detector.check();
  ASSERT_EQ(rig.briefsShown.size(), 2u);
  EXPECT_EQ(rig.briefsShown[1].first, "work/review/");
  rig.advance(31);
  rig.detector.check();
  EXPECT_EQ(rig.briefsShown.size(), 2u);

  // The date set back an hour: the checks go on every 30 s all the same.
  rig.upcoming = {event("work/retro/", "Retro")};
  rig.now -= std::chrono::hours(1);
  rig.advance(31);
  rig.detector.check();
  ASSERT_EQ(rig.briefsShown.size(), 3u);
  EXPECT_EQ(rig.briefsShown[2].first, "work/retro/");

  rig.advance(7 * 24 * 3600);
  rig.upcoming = {event("work/standup/20261220T090000Z", "Standup")};
  rig.detector.check();
  ASSERT_EQ(rig.briefsShown.size(), 4u) << "next week's meeting is briefed again";

  // Without an id an event cannot be recognised: briefed at every check.
  rig.upcoming = {event("", "Ad hoc")};
  rig.advance(31);
  rig.detector.check();
  rig.advance(31);
  rig.detector.check();
  EXPECT_EQ(rig.briefsShown.size(), 6u);
}

TEST(MeetingDetector, ABriefNamesThePreviousMeetingOfTheTitleThatHasASummary) {
  Rig rig;
  rig.detection = false;
  rig.briefs = rig.calendar = true;
  const auto t = rig.now;
  Meeting newest = test::meeting("N", "Standup", t - std::chrono::hours(24));
  Meeting older = test::meeting("O", "Standup", t - std::chrono::hours(48));
  older.summary = "## Decisions\n- none";
  Meeting other = test::meeting("X", "Review", t - std::chrono::hours(12));
  other.summary = "x";
  rig.notes.meetings_ = {other, newest, older};
  rig.upcoming = {event("a", "Standup")};
  rig.detector.update();
  rig.upcoming = {event("b", "")};
  rig.advance(31);
  rig.detector.check();
  rig.upcoming = {event("c", "standup")};
  rig.advance(31);
  rig.detector.check();
  EXPECT_EQ(rig.briefsShown, (std::vector<std::pair<std::string, std::string>>{{"a", "O"}, {"b", ""}, {"c", ""}}));
}

TEST(MeetingDetector, NoBriefWhileNotesRunButTheCheckCounts) {
  Rig rig;
  rig.briefs = rig.calendar = true;
  rig.notes.phase_ = Phase::recording;
  rig.upcoming = {event("a", "Standup")};
  rig.detector.update();
  rig.notes.phase_ = Phase::idle;
  rig.advance(10);
  rig.detector.check();
  EXPECT_TRUE(rig.briefsShown.empty());
  rig.advance(21);
  rig.detector.check();
  EXPECT_EQ(rig.briefsShown.size(), 1u);
}

TEST(MeetingDetector, PollsOnlyWhileNeededAndStartsOverSilently) {
  Rig rig;
  rig.detection = false;
  rig.detector.update();
  EXPECT_FALSE(rig.detector.isPolling());
  rig.notes.phase_ = Phase::recording;
  rig.detector.update();
  EXPECT_TRUE(rig.detector.isPolling()) << "notes being taken need the auto-stop";
  rig.notes.phase_ = Phase::idle;
  rig.detector.update();
  EXPECT_FALSE(rig.detector.isPolling());
  rig.briefs = true;
  rig.detector.update();
  EXPECT_FALSE(rig.detector.isPolling()) << "briefs need the calendar too";
  rig.calendar = true;
  rig.processes = {capturing("us.zoom.Zoom")};
  rig.detector.update();
  EXPECT_TRUE(rig.detector.isPolling());
  rig.detection = true;
  rig.detector.check();
  EXPECT_TRUE(rig.prompts.empty()) << "a call going on when polling started is no new call";
}

// The detector on the private sound server's clients, with its prompts
// kept.
struct LiveRig {
  test::FakeNotes notes;
  std::vector<std::string> prompts;
  MeetingDetector detector{environment()};

  MeetingDetector::Environment environment() {
    MeetingDetector::Environment env;
    env.microphoneInUse = [] { return AudioProcesses::microphoneInUse(); };
    env.processes = [] { return AudioProcesses::all(); };
    env.ownPid = int(::getpid());
    env.now = [] { return dates::now(); };
    env.detection = [] { return true; };
    env.briefs = [] { return false; };
    env.useCalendar = [] { return false; };
    env.upcomingCalls = [](double) { return std::vector<CalendarEvent>{}; };
    env.notes = &notes;
    env.showPrompt = [this](const MeetingDetector::CallApp& app) { prompts.push_back(app.name); };
    env.showBrief = [](const CalendarEvent&, const std::optional<Meeting>&) {};
    return env;
  }
  template <class Condition>
  bool pollUntil(Condition done) {
    return testing::waitUntil(
        [&] {
          detector.check();
          return done();
        },
        std::chrono::seconds(60));
  }
  static bool quiet() { return MeetingDetector::callSet(AudioProcesses::all(), int(::getpid())).empty(); }
};

// A call app installed as a plain binary is known whatever case its name
// is spelt in.
TEST(MeetingDetector, ACallAppsBinaryIsKnownInAnyCase) {
  test::PulseServer pulse;
  ASSERT_TRUE(pulse.isRunning()) << pulse.log();
  pulse.exportEnvironment();
  ASSERT_TRUE(pulse.addSpeechSource("mic") && pulse.setDefaultSource("mic")) << pulse.log();
  LiveRig rig;
  ASSERT_TRUE(testing::waitUntil([] { return AudioProcesses::isReady(); }, std::chrono::seconds(30)));
  rig.detector.update();
  const std::vector<std::pair<std::string, std::string>> binaries = {
      {"Webex", "Webex"}, {"webex", "Webex"}, {"WEBEX", "Webex"}, {"Brave-Browser", "Brave"}, {"MSEdge", "Microsoft Edge"}};
  std::vector<std::string> expected;
  for (const auto& [binary, name] : binaries) {
    {
      auto app = pulse.takeMicrophone({"application.process.binary=" + binary});
      ASSERT_TRUE(app);
      expected.push_back(name);
      EXPECT_TRUE(rig.pollUntil([&] { return rig.prompts.size() == expected.size(); })) << binary;
    }
    ASSERT_TRUE(rig.pollUntil(LiveRig::quiet)) << binary;
  }
  EXPECT_EQ(rig.prompts, expected);
}

// The sound server restarts (an update, a crash): call detection connects
// to the new one as the captures do at their next start, and the next call
// still brings its card.
TEST(MeetingDetector, ACallStillPromptsAfterTheSoundServerRestarts) {
  test::PulseServer pulse;
  ASSERT_TRUE(pulse.isRunning()) << pulse.log();
  pulse.exportEnvironment();
  ASSERT_TRUE(pulse.addSpeechSource("mic") && pulse.setDefaultSource("mic")) << pulse.log();
  LiveRig rig;
  ASSERT_TRUE(testing::waitUntil([] { return AudioProcesses::isReady(); }, std::chrono::seconds(30)));
  rig.detector.update();  // the first poll only records what goes on
  {
    auto zoom = pulse.takeMicrophone({"application.id=us.zoom.Zoom"});
    ASSERT_TRUE(zoom);
    ASSERT_TRUE(rig.pollUntil([&] { return rig.prompts.size() == 1; }));
  }
  ASSERT_TRUE(rig.pollUntil(LiveRig::quiet));

  ASSERT_TRUE(pulse.restart()) << pulse.log();
  ASSERT_TRUE(pulse.addSpeechSource("mic") && pulse.setDefaultSource("mic")) << pulse.log();
  auto zoom = pulse.takeMicrophone({"application.id=us.zoom.Zoom"});
  ASSERT_TRUE(zoom);
  EXPECT_TRUE(rig.pollUntil([&] { return rig.prompts.size() == 2; })) << "no card after the restart";
  EXPECT_EQ(rig.prompts, (std::vector<std::string>{"Zoom", "Zoom"}));
}

}  // namespace
}  // namespace velmo
