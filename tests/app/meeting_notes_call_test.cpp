// A posed call noted from end to end on a private sound server: the call
// app plays one recording, the microphone speaks another, and the notes
// write both sides to the meeting's file.
#include "app/meetings/meeting_notes.h"

#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <fstream>

#include "app/foundation/app_settings.h"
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

}  // namespace
}  // namespace velmo

