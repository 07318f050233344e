// A posed call noted from end to end on a private sound server: the call
// app plays one recording, the microphone speaks another, and the notes
// write both sides to the meeting's file.
#include "app/meetings/meeting_notes.h"

#include <gtest/gtest.h>

#include <QTest>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unistd.h>

#include "app/foundation/app_settings.h"
#include "app/meetings/live_transcriber.h"
#include "app/meetings/meeting_detector.h"
#include "core/file_io.h"
#include "platform/boot_clock.h"
#include "pulse/pulse_server.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;
using Speaker = Meeting::Speaker;

const std::string kData = "/usr/share/pocketsphinx/test/data/";
const std::vector<std::string> kSpeechFormat = {"--format=s16le", "--rate=16000", "--channels=1"};

class MeetingNotesCallTest : public ::testing::Test {
 protected:
  // One server for the whole process: the app's view of the sound server's
  // clients connects once per process.
  static void SetUpTestSuite() {
    if (pulse) return;
    pulse = std::make_unique<test::PulseServer>();
    pulse->exportEnvironment();
    // The user's microphone: silent until a test speaks into it.
    hasMicrophone = pulse->addSpeechSource("mic") && pulse->pactl({"set-default-source", "mic"});
  }

  void SetUp() override {
    ASSERT_TRUE(pulse->isRunning()) << pulse->log();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = testing::testHome() + "/call-" + info->name();
    fs::remove_all(dir);
    const std::string file = testing::testHome() + "/call-settings-" + info->name() + ".json";
    fs::remove(file);
    settings = std::make_unique<AppSettings>(UserDefaults(file), testing::testHome());
    settings->setUseCalendar(false);
    settings->setMeetingAutoSummary(false);
    settings->setDictionary({});
  }

  // The app's own captures and recogniser; nothing on screen or in the
  // speakers.
  MeetingNotes::Services services() {
    MeetingNotes::Services s = MeetingNotes::Services::live();
    s.settings = settings.get();
    s.currentEvent = [] { return std::optional<CalendarEvent>(); };
    s.providerReady = [] { return false; };
    s.cue = [](SoundDesign::Sound) {};
    s.toast = [this](const std::string& text, const std::string&, double seconds) {
      toasts.emplace_back(text, seconds);
    };
    s.hidePrompt = [] {};
    s.showWindow = [] {};
    s.selectMeeting = [](const std::string&) {};
    return s;
  }

  static inline std::unique_ptr<test::PulseServer> pulse;
  static inline bool hasMicrophone = false;
  std::string dir;
  std::unique_ptr<AppSettings> settings;
  std::vector<std::pair<std::string, double>> toasts;
};

bool hasSpeaker(const Meeting& meeting, Speaker speaker) {
  return std::any_of(meeting.segments.begin(), meeting.segments.end(),
                     [&](const Meeting::Segment& s) { return s.speaker == speaker && !s.text.empty(); });
}

// Whether the server lists a client of `app` recording now.
bool recording(const std::string& app) {
  for (const AudioProcesses::Process& p : AudioProcesses::all())
    if (p.bundleID == app && p.isRunningInput) return true;
  return false;
}

// A clip said `times` times over, as a file a player can loop through.
std::string repeated(const std::string& path, const std::string& clip, int times) {
  std::ifstream in(kData + clip, std::ios::binary);
  const std::string once((std::istreambuf_iterator<char>(in)), {});
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < times; ++i) out << once;
  return path;
}

// What one side said so far in the running meeting.
std::string said(const MeetingNotes& notes, Speaker speaker) {
  std::string text;
  if (notes.live())
    for (const Meeting::Segment& s : notes.live()->segments)
      if (s.speaker == speaker) text += s.text + " ";
  return text;
}

// Call detection as the app runs it (polls every two seconds, follows the
// notes' phase), on the private server's clients, for the notes of the
// test; the cards it would show are kept, and its polls counted.
struct Detection {
  // `clock`: the clock the rejoin grace is counted on (the boot clock when
  // none); a test moves a clock of its own past the grace instead of
  // waiting it out. `poll`: how often it polls; a test that counts polls
  // has them sooner.
  explicit Detection(MeetingNotes& notes, BootClock* clock = nullptr,
                     std::chrono::milliseconds poll = MeetingDetector::Environment().pollInterval)
      : port(MeetingNotesPort::over(notes)), detector(environment(clock, poll)) {
    QObject::connect(port.get(), &MeetingNotesPort::phaseChanged, &detector, [this] { detector.update(); },
                     Qt::QueuedConnection);
  }
  MeetingDetector::Environment environment(BootClock* clock, std::chrono::milliseconds poll) {
    MeetingDetector::Environment env;
    env.clock = clock;
    env.pollInterval = poll;
    env.microphoneInUse = [] { return AudioProcesses::microphoneInUse(); };
    env.soundServerKnown = [] { return AudioProcesses::isReady(); };
    env.processes = [] { return AudioProcesses::all(); };
    env.ownPid = int(::getpid());
    env.now = [] { return dates::now(); };
    env.detection = [] { return true; };
    // Asked once every poll.
    env.briefs = [this] {
      ++polls;
      return false;
    };
    env.useCalendar = [] { return false; };
    env.upcomingCalls = [](double) { return std::vector<CalendarEvent>{}; };
    env.notes = port.get();
    env.showPrompt = [this](const MeetingDetector::CallApp& app) { prompts.push_back(app); };
    env.showBrief = [](const CalendarEvent&, const std::optional<Meeting>&) {};
    return env;
  }
  std::unique_ptr<MeetingNotesPort> port;
  int polls = 0;
  std::vector<MeetingDetector::CallApp> prompts;
  MeetingDetector detector;
};

// A call app as the sound server sees it: a recorder on the microphone and
// a real-time playback stream saying `clip` over and over, both clients
// naming the app's binary.
struct PosedApp {
  std::unique_ptr<test::PulseServer::Playback> listening, speaking;
  // The call app leaves the call: both its clients end.
  void leave() {
    speaking.reset();
    listening.reset();
  }
};

PosedApp pose(test::PulseServer& pulse, const std::string& binary, const std::string& file) {
  PosedApp app;
  app.listening = pulse.takeMicrophone({"application.process.binary=" + binary});
  if (!file.empty()) app.speaking = pulse.play(file, kSpeechFormat, {"application.process.binary=" + binary});
  return app;
}

// What one side said in a meeting.
std::string words(const Meeting& meeting, Speaker speaker) {
  std::string text;
  for (const Meeting::Segment& s : meeting.segments)
    if (s.speaker == speaker) text += s.text + " ";
  return text;
}

std::optional<Meeting> saved(const std::string& dir, const std::string& id) {
  for (Meeting& m : MeetingStore::load(dir))
    if (m.id == id) return m;
  return std::nullopt;
}

bool listed(const MeetingNotes& notes, const std::string& id) {
  const auto meetings = notes.meetings();
  return std::any_of(meetings->begin(), meetings->end(), [&](const Meeting& m) { return m.id == id; });
}

TEST_F(MeetingNotesCallTest, ACallIsNotedFromBothSidesIntoTheFile) {
  settings->setDictationLanguage("en-US");
  ASSERT_TRUE(hasMicrophone) << pulse->log();
  // "Zoom" plays to the user, as the call app would, long enough to outlast
  // the notes' start on a loaded machine.
  const std::string call = dir + "-call.raw";
  {
    std::ifstream in(kData + "numbers.raw", std::ios::binary);
    const std::string once((std::istreambuf_iterator<char>(in)), {});
    std::ofstream out(call, std::ios::binary);
    for (int i = 0; i < 15; ++i) out << once;
  }
  auto zoom = pulse->play(call, kSpeechFormat, {"application.id=us.zoom.Zoom"});
  ASSERT_TRUE(zoom);
  ASSERT_TRUE(QTest::qWaitFor(
      [] {
        for (const AudioProcesses::Process& p : AudioProcesses::all())
          if (p.bundleID == "us.zoom.Zoom" && p.isRunningOutput) return true;
        return false;
      },
      60000))
      << [] {
           std::string seen;
           for (const AudioProcesses::Process& p : AudioProcesses::all())
             seen += p.bundleID + (p.isRunningOutput ? " (playing) " : " ");
           return seen;
         }() << pulse->pactl({"list", "short", "sink-inputs"}).value_or("?");

  MeetingNotes notes(dir, services());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !notes.isLoading(); }, 60000));
  notes.start(std::string("Zoom"), std::string("us.zoom"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return notes.phase() != MeetingNotes::Phase::starting; }, 60000));
  ASSERT_EQ(notes.phase(), MeetingNotes::Phase::recording) << notes.lastError().value_or("");
  EXPECT_FALSE(notes.lastError()) << *notes.lastError();
  const std::string id = notes.live()->id;

  auto you = pulse->playIntoSource("mic", kData + "goforward.raw");
  ASSERT_TRUE(you);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return notes.live() && hasSpeaker(*notes.live(), Speaker::you) && hasSpeaker(*notes.live(), Speaker::others); },
      120000));
  notes.stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return notes.phase() == MeetingNotes::Phase::idle; }, 60000));
  notes.flush();

  std::optional<Meeting> saved;
  for (Meeting& m : MeetingStore::load(dir))
    if (m.id == id) saved = m;
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->title, "Call in Zoom");
  EXPECT_EQ(saved->app, "Zoom");
  EXPECT_TRUE(hasSpeaker(*saved, Speaker::others));
  std::string said;
  for (const Meeting::Segment& s : saved->segments)
    if (s.speaker == Speaker::you) said += s.text + " ";
  EXPECT_NE(said.find("forward"), std::string::npos) << said;
  EXPECT_NE(said.find("meters"), std::string::npos) << said;
  EXPECT_TRUE(toasts.empty());
}

// The call app had only taken the microphone when the notes began; the
// call's sound comes from a stream (and a connection) it opens afterwards,
// as browsers do: the other side is heard all the same.
TEST_F(MeetingNotesCallTest, AStreamTheCallAppOpensLaterIsHeard) {
  settings->setDictationLanguage("en-US");
  ASSERT_TRUE(hasMicrophone) << pulse->log();
  auto listening = pulse->takeMicrophone({"application.id=us.zoom.Zoom"});
  ASSERT_TRUE(listening);
  ASSERT_TRUE(QTest::qWaitFor(
      [] {
        for (const AudioProcesses::Process& p : AudioProcesses::all())
          if (p.bundleID == "us.zoom.Zoom" && p.isRunningInput) return true;
        return false;
      },
      60000));
  MeetingNotes notes(dir, services());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !notes.isLoading(); }, 60000));
  notes.start(std::string("Zoom"), std::string("us.zoom"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return notes.phase() != MeetingNotes::Phase::starting; }, 60000));
  ASSERT_EQ(notes.phase(), MeetingNotes::Phase::recording) << notes.lastError().value_or("");

  const std::string call = dir + "-call.raw";
  {
    std::ifstream in(kData + "numbers.raw", std::ios::binary);
    const std::string once((std::istreambuf_iterator<char>(in)), {});
    std::ofstream out(call, std::ios::binary);
    for (int i = 0; i < 6; ++i) out << once;
  }
  auto speaking = pulse->play(call, kSpeechFormat, {"application.id=us.zoom.Zoom"});
  ASSERT_TRUE(speaking);
  EXPECT_TRUE(QTest::qWaitFor([&] { return notes.live() && hasSpeaker(*notes.live(), Speaker::others); }, 120000));
  notes.stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return notes.phase() == MeetingNotes::Phase::idle; }, 60000));
  notes.flush();
}

// The sound server restarts during notes taken by hand (a sound-server
// update, a crashed Bluetooth stack): the live view says nothing is heard
// while it is away, and what is said once it is back is in the transcript,
// on both sides.
TEST_F(MeetingNotesCallTest, WordsSaidAfterTheSoundServerRestartsAreNoted) {
  settings->setDictationLanguage("en-US");
  ASSERT_TRUE(hasMicrophone) << pulse->log();
  MeetingNotes notes(dir, services());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !notes.isLoading(); }, 60000));
  notes.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return notes.phase() != MeetingNotes::Phase::starting; }, 60000));
  ASSERT_EQ(notes.phase(), MeetingNotes::Phase::recording) << notes.lastError().value_or("");

  pulse->stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return notes.hearingProblem().has_value(); }, 60000));
  EXPECT_EQ(*notes.hearingProblem(),
            "Can't hear anything: the sound server stopped. Notes go on when it's back.");
  ASSERT_TRUE(pulse->start()) << pulse->log();
  ASSERT_TRUE(pulse->addSpeechSource("mic") && pulse->setDefaultSource("mic")) << pulse->log();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !notes.hearingProblem(); }, 60000));
  EXPECT_EQ(notes.phase(), MeetingNotes::Phase::recording);

  // The call app reconnects and speaks; so does the user.
  const std::string call = dir + "-call.raw";
  {
    std::ifstream in(kData + "numbers.raw", std::ios::binary);
    const std::string once((std::istreambuf_iterator<char>(in)), {});
    std::ofstream out(call, std::ios::binary);
    for (int i = 0; i < 6; ++i) out << once;
  }
  auto zoom = pulse->play(call, kSpeechFormat, {"application.id=us.zoom.Zoom"});
  auto you = pulse->playIntoSource("mic", kData + "goforward.raw");
  ASSERT_TRUE(zoom && you);
  const auto said = [&](Speaker speaker) {
    std::string text;
    if (notes.live())
      for (const Meeting::Segment& s : notes.live()->segments)
        if (s.speaker == speaker) text += s.text + " ";
    return text;
  };
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return said(Speaker::you).find("forward") != std::string::npos && !said(Speaker::others).empty(); },
      120000))
      << "you: " << said(Speaker::you) << "; others: " << said(Speaker::others);
  notes.stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return notes.phase() == MeetingNotes::Phase::idle; }, 60000));
  notes.flush();
  EXPECT_FALSE(notes.lastError()) << *notes.lastError();
}

// A transcriber of the real recogniser that keeps what it is fed (48 kHz
// stereo from the call's tap), as mono.
class KeepingTranscriber : public MeetingTranscriber {
 public:
  explicit KeepingTranscriber(std::shared_ptr<std::vector<float>> kept, std::shared_ptr<std::mutex> mutex)
      : real_(makeLiveTranscriber()), kept_(std::move(kept)), mutex_(std::move(mutex)) {}
  void start(const std::string& language, const std::vector<std::string>& vocabulary, OnResult onResult) override {
    real_->start(language, vocabulary, std::move(onResult));
  }
  void feed(const AudioBlock& block) override {
    {
      std::lock_guard lock(*mutex_);
      const auto* samples = reinterpret_cast<const float*>(block.bytes.data());
      for (std::size_t i = 0; i + 1 < block.bytes.size() / sizeof(float); i += 2)
        kept_->push_back((samples[i] + samples[i + 1]) / 2);
    }
    real_->feed(block);
  }
  void finish() override { real_->finish(); }
  AudioBlock takeUnheard() override { return real_->takeUnheard(); }

 private:
  std::unique_ptr<MeetingTranscriber> real_;
  std::shared_ptr<std::vector<float>> kept_;
  std::shared_ptr<std::mutex> mutex_;
};

// The call is already talking when the user presses "Take notes": its sound
// is heard from the click on (the speech models load meanwhile), and the
// call's side of the transcript counts its time from the click.
TEST_F(MeetingNotesCallTest, TheCallIsHeardFromTheClickOn) {
  settings->setDictationLanguage("en-US");
  ASSERT_TRUE(hasMicrophone) << pulse->log();
  const std::string tone = dir + "-tone.raw";
  {
    std::ofstream out(tone, std::ios::binary);
    for (int i = 0; i < 48000 * 60; ++i) {
      const float sample = float(0.3 * std::sin(2 * M_PI * 10000 * i / 48000));
      out.write(reinterpret_cast<const char*>(&sample), sizeof sample);
    }
  }
  // A call app keeps little in hand (tens of milliseconds), so the output
  // renders in short stretches; the test server's output starts in one long
  // one, which a short recording of it ends.
  auto zoom = pulse->player(tone, {"--format=float32le", "--rate=48000", "--channels=1"},
                            {"application.id=us.zoom.Zoom"}, 40);
  ASSERT_TRUE(zoom);
  ASSERT_TRUE(zoom->waitFor("PLAYING", std::chrono::seconds(60)));
  const auto output = pulse->record();
  ASSERT_TRUE(output->waitForSeconds(0.1, std::chrono::seconds(60)));
  ASSERT_TRUE(QTest::qWaitFor(
      [] {
        for (const AudioProcesses::Process& p : AudioProcesses::all())
          if (p.bundleID == "us.zoom.Zoom" && p.isRunningOutput) return true;
        return false;
      },
      60000));
  auto kept = std::make_shared<std::vector<float>>();
  auto mutex = std::make_shared<std::mutex>();
  int made = 0;
  MeetingNotes::Services s = services();
  s.makeTranscriber = [&]() -> std::unique_ptr<MeetingTranscriber> {
    // "You" first, then the call's side.
    if (made++ % 2 == 0) return makeLiveTranscriber();
    return std::make_unique<KeepingTranscriber>(kept, mutex);
  };
  MeetingNotes notes(dir, s);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !notes.isLoading(); }, 60000));
  const auto click = std::chrono::steady_clock::now();
  notes.start(std::string("Zoom"), std::string("us.zoom"));
  const auto keptSeconds = [&] {
    std::lock_guard lock(*mutex);
    return double(kept->size()) / 48000;
  };
  // Once both transcribers listen, what the captures heard meanwhile has
  // been handed to them.
  ASSERT_TRUE(QTest::qWaitFor([&] { return notes.phase() == MeetingNotes::Phase::recording; }, 60000))
      << notes.lastError().value_or("");
  ASSERT_TRUE(QTest::qWaitFor([&] { return keptSeconds() > 3; }, 60000));
  // What was fed adds up to the time since the click (a loaded machine may
  // hand it on a moment late).
  double behind = 0;
  const bool inTime = QTest::qWaitFor(
      [&] {
        behind = std::chrono::duration<double>(std::chrono::steady_clock::now() - click).count() - keptSeconds();
        return std::fabs(behind) < 0.5;
      },
      30000);
  notes.stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return notes.phase() == MeetingNotes::Phase::idle; }, 60000));
  notes.flush();

  // Where the call first sounds in what the call's side was fed.
  double heardFrom = -1;
  {
    std::lock_guard lock(*mutex);
    for (std::size_t i = 0; i < kept->size(); ++i)
      if (std::fabs((*kept)[i]) > 0.1f) {
        heardFrom = double(i) / 48000;
        break;
      }
  }
  RecordProperty("first_second_lost_ms", int(heardFrom * 1000));
  RecordProperty("time_line_short_ms", int(behind * 1000));
  EXPECT_GE(heardFrom, 0);
  EXPECT_LT(heardFrom, 0.5) << "the call's first " << heardFrom << " s after the click went unheard";
  EXPECT_TRUE(inTime) << "the call's side is " << behind << " s short of the time since the click";
}

// A detected call's notes, and the sound server away for a while (an
// update, a crash of the audio stack): the call's app goes with it, which is
// no end of the call. The notes go on, say that nothing is heard meanwhile,
// and hear the words said once the server and the app are back, into the
// same meeting, without a new card.
TEST_F(MeetingNotesCallTest, ADetectedCallsNotesOutlastTheSoundServerBeingAway) {
  settings->setDictationLanguage("en-US");
  ASSERT_TRUE(hasMicrophone) << pulse->log();
  auto zoom = pulse->takeMicrophone({"application.id=us.zoom.Zoom"});
  ASSERT_TRUE(zoom);
  ASSERT_TRUE(QTest::qWaitFor([] { return recording("us.zoom.Zoom"); }, 60000));
  MeetingNotes::Services s = services();
  s.soundServerGrace = 3600;  // this absence is shorter, however slow the machine
  MeetingNotes notes(dir, s);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !notes.isLoading(); }, 60000));
  ManualBootClock clock;
  Detection detection(notes, &clock, std::chrono::milliseconds(200));
  detection.detector.update();
  // "Take notes" on the call's card.
  notes.start(std::string("Zoom"), std::string("us.zoom"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return notes.phase() != MeetingNotes::Phase::starting; }, 60000));
  ASSERT_EQ(notes.phase(), MeetingNotes::Phase::recording) << notes.lastError().value_or("");
  const std::string id = notes.live()->id;

  // Away for ten polls, and for longer than a call's app has to rejoin.
  pulse->stop();
  const int before = detection.polls;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return detection.polls >= before + 5 || notes.phase() != MeetingNotes::Phase::recording; }, 180000));
  clock.advance(std::chrono::seconds(31));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return detection.polls >= before + 10 || notes.phase() != MeetingNotes::Phase::recording; }, 180000));
  ASSERT_EQ(notes.phase(), MeetingNotes::Phase::recording) << "the notes ended with the sound server";
  EXPECT_EQ(notes.hearingProblem(), "Can't hear anything: the sound server stopped. Notes go on when it's back.");

  ASSERT_TRUE(pulse->start()) << pulse->log();
  ASSERT_TRUE(pulse->addSpeechSource("mic") && pulse->setDefaultSource("mic")) << pulse->log();
  zoom = pulse->takeMicrophone({"application.id=us.zoom.Zoom"});  // the call's app is back too
  ASSERT_TRUE(zoom);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !notes.hearingProblem(); }, 60000));
  auto call = pulse->play(repeated(dir + "-call.raw", "numbers.raw", 6), kSpeechFormat,
                          {"application.id=us.zoom.Zoom"});
  auto you = pulse->playIntoSource("mic", kData + "goforward.raw");
  ASSERT_TRUE(call && you);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return said(notes, Speaker::you).find("forward") != std::string::npos && !said(notes, Speaker::others).empty();
      },
      120000))
      << "you: " << said(notes, Speaker::you) << "; others: " << said(notes, Speaker::others);
  EXPECT_EQ(notes.phase(), MeetingNotes::Phase::recording);
  EXPECT_TRUE(detection.prompts.empty()) << "the call that went on was offered again";
  notes.stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return notes.phase() == MeetingNotes::Phase::idle; }, 60000));
  notes.flush();
  const std::vector<Meeting> saved = MeetingStore::load(dir);
  ASSERT_EQ(saved.size(), 1u) << "one call, one meeting";
  EXPECT_EQ(saved[0].id, id);
  EXPECT_FALSE(saved[0].endNote);
}

// A detected call's notes, and a monitor of the output made the default
// input (by the user, or by the server when the last microphone goes): the
// call's app still records, so the call goes on. The notes say the user's
// microphone is not heard, and hear it again once one is the input.
TEST_F(MeetingNotesCallTest, ADetectedCallsNotesOutlastAMonitorMadeTheInput) {
  settings->setDictationLanguage("en-US");
  ASSERT_TRUE(hasMicrophone) << pulse->log();
  auto zoom = pulse->takeMicrophone({"application.id=us.zoom.Zoom"});
  ASSERT_TRUE(zoom);
  ASSERT_TRUE(QTest::qWaitFor([] { return recording("us.zoom.Zoom"); }, 60000));
  MeetingNotes notes(dir, services());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !notes.isLoading(); }, 60000));
  Detection detection(notes);
  detection.detector.update();
  notes.start(std::string("Zoom"), std::string("us.zoom"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return notes.phase() != MeetingNotes::Phase::starting; }, 60000));
  ASSERT_EQ(notes.phase(), MeetingNotes::Phase::recording) << notes.lastError().value_or("");

  ASSERT_TRUE(pulse->setDefaultSource(std::string(test::PulseServer::kSink) + ".monitor")) << pulse->log();
  const int before = detection.polls;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return detection.polls >= before + 8 || notes.phase() != MeetingNotes::Phase::recording; }, 180000));
  ASSERT_EQ(notes.phase(), MeetingNotes::Phase::recording) << "the notes ended with a monitor as the input";
  EXPECT_EQ(notes.hearingProblem(), "Can't hear your microphone: the sound input isn't one now. Notes go on when it is.");

  ASSERT_TRUE(pulse->setDefaultSource("mic")) << pulse->log();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !notes.hearingProblem(); }, 60000));
  auto you = pulse->playIntoSource("mic", kData + "goforward.raw");
  ASSERT_TRUE(you);
  EXPECT_TRUE(QTest::qWaitFor([&] { return said(notes, Speaker::you).find("forward") != std::string::npos; }, 120000))
      << said(notes, Speaker::you);
  EXPECT_EQ(notes.phase(), MeetingNotes::Phase::recording);
  notes.stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return notes.phase() == MeetingNotes::Phase::idle; }, 60000));
  notes.flush();
}

// Two call apps in a call at once, both begun since the last poll: the card
// names the one that began first (whatever their ids), and the notes hear
// the other one too.
TEST_F(MeetingNotesCallTest, EveryCallAppInTheCallIsHeardAndTheFirstNamesTheMeeting) {
  settings->setDictationLanguage("en-US");
  ASSERT_TRUE(hasMicrophone) << pulse->log();
  MeetingNotes notes(dir, services());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !notes.isLoading(); }, 60000));
  Detection detection(notes);
  ASSERT_TRUE(QTest::qWaitFor([] { return AudioProcesses::isReady(); }, 60000));
  detection.detector.check();  // the first look: nothing going on
  auto zoom = pulse->takeMicrophone({"application.id=us.zoom.Zoom"});
  ASSERT_TRUE(zoom);
  ASSERT_TRUE(QTest::qWaitFor([] { return recording("us.zoom.Zoom"); }, 60000));
  auto webex = pulse->takeMicrophone({"application.id=com.cisco.Webex"});
  ASSERT_TRUE(webex);
  ASSERT_TRUE(QTest::qWaitFor([] { return recording("com.cisco.Webex"); }, 60000));
  detection.detector.check();
  ASSERT_EQ(detection.prompts.size(), 1u);
  EXPECT_EQ(detection.prompts[0].name, "Zoom");

  // "Take notes" on the card.
  notes.start(detection.prompts[0].name, detection.prompts[0].bundlePrefix);
  ASSERT_TRUE(QTest::qWaitFor([&] { return notes.phase() != MeetingNotes::Phase::starting; }, 60000));
  ASSERT_EQ(notes.phase(), MeetingNotes::Phase::recording) << notes.lastError().value_or("");
  // Zoom talks, then Webex.
  auto zoomSays = pulse->play(repeated(dir + "-zoom.raw", "numbers.raw", 6), kSpeechFormat,
                              {"application.id=us.zoom.Zoom"});
  ASSERT_TRUE(zoomSays);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !said(notes, Speaker::others).empty(); }, 120000));
  zoomSays.reset();
  auto webexSays = pulse->play(repeated(dir + "-webex.raw", "goforward.raw", 6), kSpeechFormat,
                               {"application.id=com.cisco.Webex"});
  ASSERT_TRUE(webexSays);
  EXPECT_TRUE(QTest::qWaitFor([&] { return said(notes, Speaker::others).find("forward") != std::string::npos; },
                              120000))
      << "Webex's words went unheard: " << said(notes, Speaker::others);
  notes.stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return notes.phase() == MeetingNotes::Phase::idle; }, 60000));
  notes.flush();
  ASSERT_EQ(notes.meetings()->size(), 1u);
  EXPECT_EQ(notes.meetings()->front().title, "Call in Zoom");
}

// A transcriber of the real recogniser whose start waits until the test
// lets it go on, as a speech model that takes long to load.
class HeldTranscriber : public MeetingTranscriber {
 public:
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    void release() {
      {
        std::lock_guard lock(mutex);
        open = true;
      }
      opened.notify_all();
    }
  };
  explicit HeldTranscriber(std::shared_ptr<Gate> gate) : real_(makeLiveTranscriber()), gate_(std::move(gate)) {}
  void start(const std::string& language, const std::vector<std::string>& vocabulary, OnResult onResult) override {
    {
      std::unique_lock lock(gate_->mutex);
      gate_->opened.wait(lock, [&] { return gate_->open; });
    }
    real_->start(language, vocabulary, std::move(onResult));
  }
  void feed(const AudioBlock& block) override { real_->feed(block); }
  void finish() override { real_->finish(); }
  AudioBlock takeUnheard() override { return real_->takeUnheard(); }

 private:
  std::unique_ptr<MeetingTranscriber> real_;
  std::shared_ptr<Gate> gate_;
};

// The text the recogniser makes of a 16-bit mono WAV file.
std::string recognised(const std::string& path) {
  const std::string bytes = file_io::readFile(path);
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return "(no WAV)";
  const auto rate = std::uint32_t(std::uint8_t(bytes[24])) | std::uint32_t(std::uint8_t(bytes[25])) << 8 |
                    std::uint32_t(std::uint8_t(bytes[26])) << 16;
  LiveTranscriber transcriber;
  std::mutex mutex;
  std::string text;
  transcriber.start("en-US", {}, [&](std::string words, bool isFinal, double) {
    std::lock_guard lock(mutex);
    if (isFinal) text += words + " ";
  });
  transcriber.feed(AudioBlock{{AudioFormat::Sample::int16, int(rate), 1}, {bytes.begin() + 44, bytes.end()}});
  transcriber.finish();
  std::lock_guard lock(mutex);
  return text;
}

// Velmo quits while what was said is heard but not transcribed yet (here
// the speech models are still loading): it is kept beside the meeting, and
// the meeting says where.
TEST_F(MeetingNotesCallTest, AQuitKeepsWhatWasHeardButNotTranscribed) {
  settings->setDictationLanguage("en-US");
  ASSERT_TRUE(hasMicrophone) << pulse->log();
  auto gate = std::make_shared<HeldTranscriber::Gate>();
  MeetingNotes::Services s = services();
  s.makeTranscriber = [gate] { return std::make_unique<HeldTranscriber>(gate); };
  MeetingNotes notes(dir, s);
  // The models load in the end, however the test ends.
  const std::unique_ptr<HeldTranscriber::Gate, void (*)(HeldTranscriber::Gate*)> release(
      gate.get(), [](HeldTranscriber::Gate* held) { held->release(); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return !notes.isLoading(); }, 60000));
  notes.start();
  const std::string id = notes.live()->id;
  // Said once the microphone is recorded (it is before the models load).
  ASSERT_TRUE(QTest::qWaitFor(
      [] {
        for (const AudioProcesses::Process& p : AudioProcesses::all())
          if (p.pid == int(::getpid()) && p.isRunningInput) return true;
        return false;
      },
      60000));
  auto you = pulse->playIntoSource("mic", kData + "goforward.raw");
  ASSERT_TRUE(you);
  ASSERT_TRUE(QTest::qWaitFor([&] { return you->poll().has_value(); }, 60000));
  EXPECT_EQ(notes.phase(), MeetingNotes::Phase::starting);

  notes.saveForQuit();
  std::optional<Meeting> saved;
  for (Meeting& m : MeetingStore::load(dir))
    if (m.id == id) saved = m;
  ASSERT_TRUE(saved) << "what was heard went with the quit";
  const std::string kept = MeetingStore::audioPath(dir, id, Speaker::you);
  ASSERT_TRUE(saved->endNote);
  EXPECT_TRUE(saved->endNote->starts_with("Velmo quit before it had transcribed the last ")) << *saved->endNote;
  EXPECT_NE(saved->endNote->find(kept), std::string::npos) << *saved->endNote;
  const std::string words = recognised(kept);
  EXPECT_NE(words.find("forward"), std::string::npos) << words;

  gate->release();
  notes.stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return notes.phase() == MeetingNotes::Phase::idle; }, 60000));
  notes.flush();
}

TEST_F(MeetingNotesCallTest, ALanguageTheRecogniserLacksIsToldInTheToast) {
  settings->setDictationLanguage("de_DE");
  MeetingNotes notes(dir, services());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !notes.isLoading(); }, 60000));
  notes.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !toasts.empty(); }, 60000));
  EXPECT_EQ(notes.phase(), MeetingNotes::Phase::idle);
  EXPECT_FALSE(notes.live());
  ASSERT_TRUE(notes.lastError());
  EXPECT_TRUE(notes.lastError()->starts_with("On-device dictation doesn't support ")) << *notes.lastError();
  // Notes are never sent to a provider: the way out is English.
  EXPECT_EQ(notes.lastError()->find("OpenAI"), std::string::npos) << *notes.lastError();
  EXPECT_TRUE(notes.lastError()->ends_with("pick English in Settings → Voice.")) << *notes.lastError();
  EXPECT_EQ(toasts[0].first, "Couldn't take notes: " + *notes.lastError());
  EXPECT_EQ(toasts[0].second, 8);
}


// --- Calls as they really happen -------------------------------------------------

// The user takes notes of a detected call from its card and waits until
// they are taken and the call's side is heard.
void takeNotesFromTheCard(MeetingNotes& notes, Detection& detection, const std::string& app) {
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !detection.prompts.empty() && detection.prompts.back().name == app; }, 60000))
      << "no card for " << app;
  notes.start(detection.prompts.back().name, detection.prompts.back().bundlePrefix);
  ASSERT_TRUE(QTest::qWaitFor([&] { return notes.phase() != MeetingNotes::Phase::starting; }, 60000));
  ASSERT_EQ(notes.phase(), MeetingNotes::Phase::recording) << notes.lastError().value_or("");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !said(notes, Speaker::others).empty(); }, 120000))
      << "the call's side was never heard";
}

// Waits until the detector has polled `polls` times more, or the notes
// stopped recording.
bool pollsGoBy(Detection& detection, const MeetingNotes& notes, int polls) {
  const int until = detection.polls + polls;
  return QTest::qWaitFor(
      [&] { return detection.polls >= until || notes.phase() != MeetingNotes::Phase::recording; }, 240000);
}

// Zoom's call ends and one in Webex begins a moment later, while Zoom's
// notes would still be waiting for it: Webex's call is noted as a meeting of
// its own, Zoom's ends saying so, and Webex's words are in Webex's meeting
// only.
TEST_F(MeetingNotesCallTest, ACallInAnotherAppRightAfterTheLastIsAMeetingOfItsOwn) {
  settings->setDictationLanguage("en-US");
  ASSERT_TRUE(hasMicrophone) << pulse->log();
  MeetingNotes notes(dir, services());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !notes.isLoading(); }, 60000));
  Detection detection(notes);
  ASSERT_TRUE(QTest::qWaitFor([] { return AudioProcesses::isReady(); }, 60000));
  detection.detector.update();
  PosedApp zoom = pose(*pulse, "zoom", repeated(dir + "-zoom.raw", "numbers.raw", 30));
  takeNotesFromTheCard(notes, detection, "Zoom");
  const std::string first = notes.live()->id;

  zoom.leave();
  ASSERT_TRUE(QTest::qWaitFor([] { return !recording("us.zoom.Zoom"); }, 60000));
  ASSERT_TRUE(pollsGoBy(detection, notes, 1));
  ASSERT_EQ(notes.phase(), MeetingNotes::Phase::recording);
  PosedApp webex = pose(*pulse, "webex", repeated(dir + "-webex.raw", "goforward.raw", 12));
  ASSERT_TRUE(QTest::qWaitFor([&] { return notes.live() && notes.live()->id != first; }, 60000))
      << "Webex's call was never noted";
  EXPECT_EQ(notes.live()->title, "Call in Webex");
  EXPECT_EQ(detection.prompts.size(), 1u) << "the call was offered though notes were on";
  EXPECT_TRUE(QTest::qWaitFor([&] { return said(notes, Speaker::others).find("forward") != std::string::npos; },
                              120000))
      << said(notes, Speaker::others);
  const std::string second = notes.live()->id;
  ASSERT_TRUE(QTest::qWaitFor([&] { return listed(notes, first); }, 120000));
  webex.leave();
  notes.stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return notes.phase() == MeetingNotes::Phase::idle; }, 60000));
  notes.flush();

  const auto zoomMeeting = saved(dir, first);
  const auto webexMeeting = saved(dir, second);
  ASSERT_TRUE(zoomMeeting && webexMeeting);
  EXPECT_EQ(zoomMeeting->endNote, "Notes stopped: Zoom left the call, and a new call began in Webex.");
  EXPECT_EQ(words(*zoomMeeting, Speaker::others).find("forward"), std::string::npos)
      << "Zoom's meeting heard Webex: " << words(*zoomMeeting, Speaker::others);
  EXPECT_NE(words(*webexMeeting, Speaker::others).find("forward"), std::string::npos);
  EXPECT_EQ(webexMeeting->app, "Webex");
}

// A transcriber of the real recogniser whose finish waits until the test
// lets it go on, as a recogniser that has minutes of a call still to go
// through.
class SlowToFinish : public MeetingTranscriber {
 public:
  explicit SlowToFinish(std::shared_ptr<HeldTranscriber::Gate> gate)
      : real_(makeLiveTranscriber()), gate_(std::move(gate)) {}
  void start(const std::string& language, const std::vector<std::string>& vocabulary, OnResult onResult) override {
    real_->start(language, vocabulary, std::move(onResult));
  }
  void feed(const AudioBlock& block) override { real_->feed(block); }
  void finish() override {
    {
      std::unique_lock lock(gate_->mutex);
      gate_->opened.wait(lock, [&] { return gate_->open; });
    }
    real_->finish();
  }
  AudioBlock takeUnheard() override { return real_->takeUnheard(); }

 private:
  std::unique_ptr<MeetingTranscriber> real_;
  std::shared_ptr<HeldTranscriber::Gate> gate_;
};

// A call that begins while the last call's notes are still "Finishing" is
// offered, and its notes are taken from "Take notes" on: the last meeting
// finishes aside and is listed once the recogniser is through.
TEST_F(MeetingNotesCallTest, ACallThatBeginsWhileTheLastNotesFinishIsOffered) {
  settings->setDictationLanguage("en-US");
  ASSERT_TRUE(hasMicrophone) << pulse->log();
  auto gate = std::make_shared<HeldTranscriber::Gate>();
  int made = 0;
  MeetingNotes::Services s = services();
  // The first meeting's two recognisers are the slow ones.
  s.makeTranscriber = [&]() -> std::unique_ptr<MeetingTranscriber> {
    if (made++ < 2) return std::make_unique<SlowToFinish>(gate);
    return makeLiveTranscriber();
  };
  MeetingNotes notes(dir, s);
  // The recogniser gets through in the end, however the test ends.
  const std::unique_ptr<HeldTranscriber::Gate, void (*)(HeldTranscriber::Gate*)> release(
      gate.get(), [](HeldTranscriber::Gate* held) { held->release(); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return !notes.isLoading(); }, 60000));
  Detection detection(notes);
  ASSERT_TRUE(QTest::qWaitFor([] { return AudioProcesses::isReady(); }, 60000));
  detection.detector.update();
  PosedApp zoom = pose(*pulse, "zoom", repeated(dir + "-zoom.raw", "numbers.raw", 30));
  takeNotesFromTheCard(notes, detection, "Zoom");
  const std::string first = notes.live()->id;

  zoom.leave();
  notes.stop();
  EXPECT_EQ(notes.phase(), MeetingNotes::Phase::finishing);
  PosedApp webex = pose(*pulse, "webex", repeated(dir + "-webex.raw", "goforward.raw", 12));
  ASSERT_TRUE(QTest::qWaitFor([&] { return detection.prompts.size() == 2; }, 30000))
      << "no card for the call that began while the notes finished";
  EXPECT_EQ(notes.phase(), MeetingNotes::Phase::finishing);
  takeNotesFromTheCard(notes, detection, "Webex");
  const std::string second = notes.live()->id;
  EXPECT_NE(second, first);
  EXPECT_TRUE(QTest::qWaitFor([&] { return said(notes, Speaker::others).find("forward") != std::string::npos; },
                              120000))
      << said(notes, Speaker::others);
  EXPECT_FALSE(listed(notes, first)) << "listed before the recogniser was through";

  gate->release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return listed(notes, first); }, 60000));
  EXPECT_EQ(notes.live()->id, second) << "the finished meeting took the running one's place";
  EXPECT_EQ(notes.phase(), MeetingNotes::Phase::recording);
  webex.leave();
  notes.stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return notes.phase() == MeetingNotes::Phase::idle; }, 60000));
  notes.flush();
  const auto zoomMeeting = saved(dir, first);
  const auto webexMeeting = saved(dir, second);
  ASSERT_TRUE(zoomMeeting && webexMeeting);
  EXPECT_FALSE(words(*zoomMeeting, Speaker::others).empty());
  EXPECT_EQ(words(*zoomMeeting, Speaker::others).find("forward"), std::string::npos)
      << words(*zoomMeeting, Speaker::others);
  EXPECT_NE(words(*webexMeeting, Speaker::others).find("forward"), std::string::npos);
  EXPECT_LE(*zoomMeeting->endedAt, webexMeeting->startedAt) << "the meeting ended when it was stopped";
}

// The call drops (the app leaves, as on a network drop) and rejoins after
// more than ten seconds: the same meeting goes on and hears the words said
// after the rejoin. Gone for good, the notes end after the grace, saying
// why. The grace is the app's own (30 s), counted on a clock the test moves.
TEST_F(MeetingNotesCallTest, ACallThatDropsAndRejoinsStaysOneMeeting) {
  settings->setDictationLanguage("en-US");
  ASSERT_TRUE(hasMicrophone) << pulse->log();
  MeetingNotes notes(dir, services());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !notes.isLoading(); }, 60000));
  ManualBootClock clock;
  Detection detection(notes, &clock);
  ASSERT_TRUE(QTest::qWaitFor([] { return AudioProcesses::isReady(); }, 60000));
  detection.detector.update();
  PosedApp zoom = pose(*pulse, "zoom", repeated(dir + "-zoom.raw", "numbers.raw", 30));
  takeNotesFromTheCard(notes, detection, "Zoom");
  const std::string id = notes.live()->id;

  zoom.leave();
  ASSERT_TRUE(QTest::qWaitFor([] { return !recording("us.zoom.Zoom"); }, 60000));
  // A poll sees the call gone; more than ten seconds later, another.
  ASSERT_TRUE(pollsGoBy(detection, notes, 1));
  clock.advance(std::chrono::seconds(11));
  ASSERT_TRUE(pollsGoBy(detection, notes, 2));
  ASSERT_EQ(notes.phase(), MeetingNotes::Phase::recording) << "the notes ended with the drop";
  zoom = pose(*pulse, "zoom", repeated(dir + "-again.raw", "goforward.raw", 12));
  EXPECT_TRUE(QTest::qWaitFor([&] { return said(notes, Speaker::others).find("forward") != std::string::npos; },
                              120000))
      << said(notes, Speaker::others);
  EXPECT_EQ(notes.live()->id, id);
  EXPECT_EQ(detection.prompts.size(), 1u) << "the rejoined call was offered again";

  zoom.leave();
  ASSERT_TRUE(QTest::qWaitFor([] { return !recording("us.zoom.Zoom"); }, 60000));
  ASSERT_TRUE(pollsGoBy(detection, notes, 1));
  clock.advance(std::chrono::seconds(29));
  ASSERT_TRUE(pollsGoBy(detection, notes, 2));
  ASSERT_EQ(notes.phase(), MeetingNotes::Phase::recording) << "the notes ended before the grace";
  clock.advance(std::chrono::seconds(2));
  ASSERT_TRUE(QTest::qWaitFor([&] { return notes.phase() == MeetingNotes::Phase::idle; }, 180000))
      << "the notes outlived the call";
  notes.flush();
  const std::vector<Meeting> all = MeetingStore::load(dir);
  ASSERT_EQ(all.size(), 1u) << "one call, one meeting";
  EXPECT_EQ(all[0].id, id);
  EXPECT_EQ(all[0].endNote, "Notes stopped: Zoom left the call and didn't rejoin within 30 seconds.");
  EXPECT_NE(words(all[0], Speaker::others).find("forward"), std::string::npos);
}

// Two call apps in the call, and the first (which named the meeting)
// leaves first: the notes go on while the second is still in the call, and
// hear it.
TEST_F(MeetingNotesCallTest, TheNotesGoOnWhileTheSecondAppIsStillInTheCall) {
  settings->setDictationLanguage("en-US");
  ASSERT_TRUE(hasMicrophone) << pulse->log();
  MeetingNotes notes(dir, services());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !notes.isLoading(); }, 60000));
  ManualBootClock clock;
  Detection detection(notes, &clock);
  ASSERT_TRUE(QTest::qWaitFor([] { return AudioProcesses::isReady(); }, 60000));
  detection.detector.update();
  PosedApp zoom = pose(*pulse, "zoom", repeated(dir + "-zoom.raw", "numbers.raw", 30));
  takeNotesFromTheCard(notes, detection, "Zoom");
  PosedApp webex = pose(*pulse, "webex", "");
  ASSERT_TRUE(QTest::qWaitFor([] { return recording("com.cisco.Webex"); }, 60000));
  ASSERT_TRUE(pollsGoBy(detection, notes, 2));

  zoom.leave();
  ASSERT_TRUE(QTest::qWaitFor([] { return !recording("us.zoom.Zoom"); }, 60000));
  // Longer than the grace a call that left has to rejoin (the app's own).
  ASSERT_TRUE(pollsGoBy(detection, notes, 1));
  clock.advance(std::chrono::seconds(31));
  ASSERT_TRUE(pollsGoBy(detection, notes, 2));
  ASSERT_EQ(notes.phase(), MeetingNotes::Phase::recording) << "the notes ended while Webex was in the call";
  webex.speaking = pulse->play(repeated(dir + "-webex.raw", "goforward.raw", 12), kSpeechFormat,
                               {"application.process.binary=webex"});
  EXPECT_TRUE(QTest::qWaitFor([&] { return said(notes, Speaker::others).find("forward") != std::string::npos; },
                              120000))
      << "Webex went unheard: " << said(notes, Speaker::others);
  EXPECT_EQ(detection.prompts.size(), 1u);
  EXPECT_EQ(notes.live()->title, "Call in Zoom");
  webex.leave();
  notes.stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return notes.phase() == MeetingNotes::Phase::idle; }, 60000));
  notes.flush();
  EXPECT_EQ(MeetingStore::load(dir).size(), 1u);
}

// The sound server stays away longer than the notes wait for it: they end
// and say why. When it is back and the call still goes on, the call is
// offered as one that begins.
TEST_F(MeetingNotesCallTest, ACallThatOutlastsItsNotesWhileTheServerWasAwayIsOfferedAgain) {
  settings->setDictationLanguage("en-US");
  ASSERT_TRUE(hasMicrophone) << pulse->log();
  MeetingNotes::Services s = services();
  s.soundServerGrace = 2;  // "longer" comes soon
  MeetingNotes notes(dir, s);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !notes.isLoading(); }, 60000));
  Detection detection(notes);
  // The polls are the test's own here (the notes' phase starts none): the
  // call comes back with the server before a poll could see it gone.
  QObject::disconnect(detection.port.get(), nullptr, &detection.detector, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([] { return AudioProcesses::isReady(); }, 60000));
  detection.detector.check();
  PosedApp zoom = pose(*pulse, "zoom", "");
  ASSERT_TRUE(QTest::qWaitFor([] { return recording("us.zoom.Zoom"); }, 60000));
  detection.detector.check();
  ASSERT_EQ(detection.prompts.size(), 1u);
  notes.start(detection.prompts[0].name, detection.prompts[0].bundlePrefix);
  ASSERT_TRUE(QTest::qWaitFor([&] { return notes.phase() != MeetingNotes::Phase::starting; }, 60000));
  ASSERT_EQ(notes.phase(), MeetingNotes::Phase::recording) << notes.lastError().value_or("");
  detection.detector.check();

  zoom.leave();
  pulse->stop();
  ASSERT_TRUE(QTest::qWaitFor([] { return !AudioProcesses::isReady(); }, 60000));
  detection.detector.check();
  ASSERT_TRUE(QTest::qWaitFor([&] { return notes.phase() == MeetingNotes::Phase::idle; }, 60000));
  EXPECT_EQ(notes.lastError(),
            "Notes stopped: the sound server (PulseAudio or PipeWire) went away and didn't come back.");
  detection.detector.check();

  ASSERT_TRUE(pulse->start()) << pulse->log();
  ASSERT_TRUE(pulse->addSpeechSource("mic") && pulse->setDefaultSource("mic")) << pulse->log();
  zoom = pose(*pulse, "zoom", "");
  ASSERT_TRUE(QTest::qWaitFor([] { return AudioProcesses::isReady() && recording("us.zoom.Zoom"); }, 60000));
  detection.detector.check();
  ASSERT_EQ(detection.prompts.size(), 2u) << "the call that went on was not offered";
  EXPECT_EQ(detection.prompts[1].name, "Zoom");
  detection.detector.check();
  EXPECT_EQ(detection.prompts.size(), 2u);
}

// The meetings folder is removed while notes run: the meetings it held
// leave the list and are not written back, not even one renamed after.
TEST_F(MeetingNotesCallTest, MeetingsRemovedFromOutsideLeaveTheListAndStayRemoved) {
  settings->setDictationLanguage("en-US");
  ASSERT_TRUE(hasMicrophone) << pulse->log();
  const auto at = dates::fromUnixSeconds(1'790'000'000);
  for (const char* id : {"AAAAAAAA-0000-4000-8000-000000000001", "AAAAAAAA-0000-4000-8000-000000000002"}) {
    Meeting m;
    m.id = id;
    m.title = "Earlier";
    m.startedAt = at;
    m.endedAt = at + std::chrono::minutes(30);
    m.segments = {{"BBBBBBBB-0000-4000-8000-000000000001", Speaker::you, 1, "hello"}};
    MeetingStore::save(dir, m);
  }
  MeetingNotes notes(dir, services());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !notes.isLoading(); }, 60000));
  ASSERT_EQ(notes.meetings()->size(), 2u);
  PosedApp zoom = pose(*pulse, "zoom", repeated(dir + "-zoom.raw", "numbers.raw", 30));
  ASSERT_TRUE(QTest::qWaitFor([] { return recording("us.zoom.Zoom"); }, 60000));
  notes.start(std::string("Zoom"), std::string("us.zoom"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return notes.phase() != MeetingNotes::Phase::starting; }, 60000));
  ASSERT_EQ(notes.phase(), MeetingNotes::Phase::recording) << notes.lastError().value_or("");
  const std::string id = notes.live()->id;

  fs::remove_all(dir);
  notes.rename("AAAAAAAA-0000-4000-8000-000000000001", "Renamed");
  ASSERT_TRUE(QTest::qWaitFor([&] { return notes.meetings()->empty(); }, 60000))
      << notes.meetings()->size() << " removed meetings still listed";
  EXPECT_TRUE(notes.unsaved().empty());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !said(notes, Speaker::others).empty(); }, 120000));
  zoom.leave();
  notes.stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return notes.phase() == MeetingNotes::Phase::idle; }, 60000));
  notes.flush();
  const std::vector<Meeting> onDisk = MeetingStore::load(dir);
  ASSERT_EQ(onDisk.size(), 1u) << "a removed meeting was written back";
  EXPECT_EQ(onDisk[0].id, id);
  ASSERT_EQ(notes.meetings()->size(), 1u);
  EXPECT_EQ(notes.meetings()->front().id, id);
  EXPECT_FALSE(notes.lastError()) << *notes.lastError();
}

}  // namespace
}  // namespace velmo
