#include "app/voice/voice_recorder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTest>
#include <filesystem>

#include "app/voice/transcription.h"
#include "platform/audio_decoder.h"
#include "platform/audio_recorder.h"
#include "process_setup.h"
#include "pulse/pulse_server.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using namespace std::chrono_literals;

// One private PulseAudio server for the whole binary (Qt Multimedia connects
// once per process); its default source is a microphone the tests speak into.
test::PulseServer* gPulse = nullptr;
constexpr const char* kMicrophone = "velmo_mic";
const std::string kGoForward = "/usr/share/pocketsphinx/test/data/goforward.raw";

// Started by the first test that needs it: tests without sound start none.
void ensurePulse() {
  if (gPulse) return;
  gPulse = new test::PulseServer;
  if (!gPulse->isRunning()) return;
  gPulse->exportEnvironment();
  gPulse->addSpeechSource(kMicrophone);
  gPulse->setDefaultSource(kMicrophone);
}

class PulseEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    AudioRecorder::shutdown();
    delete gPulse;
    gPulse = nullptr;
  }
};
VELMO_PROCESS_SETUP(startSoundServer) { ::testing::AddGlobalTestEnvironment(new PulseEnvironment); }

std::vector<std::string> recordings() {
  std::vector<std::string> out;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(VoiceRecorder::recordingFolder(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(VoiceRecorder::kFilePrefix)) out.push_back(entry.path().string());
  }
  return out;
}

void removeRecordings() {
  for (const auto& file : recordings()) std::filesystem::remove(file);
}

struct Started {
  bool answered = false;
  std::optional<std::string> error;
};

void start(VoiceRecorder& recorder, Started& started) {
  recorder.start([&started](std::optional<std::string> error) {
    started.answered = true;
    started.error = std::move(error);
  });
}

bool recordedFor(const VoiceRecorder& recorder, double seconds) {
  const auto since = recorder.startedAt();
  return since && std::chrono::duration<double>(VoiceRecorder::Clock::now() - *since).count() >= seconds;
}

class VoiceRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensurePulse();
    ASSERT_TRUE(gPulse && gPulse->isRunning()) << (gPulse ? gPulse->log() : "");
    removeRecordings();
  }
};

TEST_F(VoiceRecorderTest, RecordsIntoAPrivateAacFileAndASecondStartChangesNothing) {
  VoiceRecorder recorder;
  Started first, second;
  start(recorder, first);
  start(recorder, second);
  ASSERT_TRUE(QTest::qWaitFor([&] { return first.answered && second.answered; }, 10000));
  EXPECT_FALSE(first.error) << *first.error;
  EXPECT_FALSE(second.error);
  ASSERT_TRUE(recorder.isRecording());
  EXPECT_TRUE(recorder.startedAt());
  EXPECT_EQ(recordings().size(), 1u);
  // Sound delivered, not time passed: a loaded machine starts the
  // microphone's stream late.
  ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.recordedSeconds() >= 1.5; }, 10000));

  const auto file = recorder.stop();
  ASSERT_TRUE(file);
  EXPECT_FALSE(recorder.isRecording());
  EXPECT_EQ(recorder.level(), 0);
  EXPECT_FALSE(recorder.startedAt());
  EXPECT_TRUE(file->ends_with(".m4a"));
  EXPECT_EQ(std::filesystem::path(*file).parent_path(), std::string(std::getenv("XDG_RUNTIME_DIR")));
  EXPECT_TRUE(std::filesystem::path(*file).filename().string().starts_with("velmo-dictation-"));
  ASSERT_TRUE(AudioRecorder::waitUntilWritten(*file, {}, 10s));
  struct stat info {};
  ASSERT_EQ(stat(file->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "nobody else may read a recording";
  const auto format = AudioDecoder::probe(*file);
  EXPECT_EQ(format.codec, "aac");
  EXPECT_EQ(format.sampleRate, 16000);
  EXPECT_EQ(format.channels, 1);
  EXPECT_GE(format.seconds, 1.3);
  std::filesystem::remove(*file);
}

TEST_F(VoiceRecorderTest, ARecordingUnderFourTenthsOfASecondGivesNothingAndLeavesNoFile) {
  VoiceRecorder recorder;
  Started started;
  start(recorder, started);
  ASSERT_TRUE(QTest::qWaitFor([&] { return started.answered; }, 10000));
  ASSERT_TRUE(recorder.isRecording());
  EXPECT_FALSE(recorder.stop());
  EXPECT_TRUE(QTest::qWaitFor([] { return recordings().empty(); }, 10000));
  // Stop and cancel without a recording do nothing.
  EXPECT_FALSE(recorder.stop());
  recorder.cancel();
}

TEST_F(VoiceRecorderTest, CancelDeletesTheRecordingAndAStopWhileStartingDropsIt) {
  VoiceRecorder recorder;
  Started started;
  start(recorder, started);
  ASSERT_TRUE(QTest::qWaitFor([&] { return started.answered; }, 10000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return recordedFor(recorder, 0.6); }, 10000));
  recorder.cancel();
  EXPECT_FALSE(recorder.isRecording());
  EXPECT_FALSE(recorder.startedAt());
  EXPECT_TRUE(QTest::qWaitFor([] { return recordings().empty(); }, 10000));

  Started again;
  start(recorder, again);
  EXPECT_FALSE(recorder.stop()) << "still starting";
  ASSERT_TRUE(QTest::qWaitFor([&] { return again.answered; }, 10000));
  EXPECT_FALSE(recorder.isRecording());
  EXPECT_TRUE(QTest::qWaitFor([] { return recordings().empty(); }, 10000));
}

TEST_F(VoiceRecorderTest, TellsItsOwnerOnceWhenTheTimeLimitStoppedIt) {
  VoiceRecorder recorder;
  recorder.setMaxDurationForTesting(0.6);
  int limits = 0;
  recorder.onLimitReached = [&limits] { ++limits; };
  Started started;
  start(recorder, started);
  ASSERT_TRUE(QTest::qWaitFor([&] { return limits > 0; }, 10000));
  EXPECT_TRUE(recorder.isRecording()) << "until the owner stops it";
  ASSERT_EQ(recordings().size(), 1u);
  ASSERT_TRUE(AudioRecorder::waitUntilWritten(recordings().front(), {}, 10s));
  QCoreApplication::processEvents();
  EXPECT_EQ(limits, 1);
  const auto file = recorder.stop();
  ASSERT_TRUE(file);
  EXPECT_NEAR(AudioDecoder::probe(*file).seconds, 0.6, 0.1);
  std::filesystem::remove(*file);
}

TEST_F(VoiceRecorderTest, TheLevelFollowsTheVoice) {
  VoiceRecorder recorder;
  std::vector<double> levels;
  QObject::connect(&recorder, &VoiceRecorder::levelChanged, [&levels](double level) { levels.push_back(level); });
  Started started;
  start(recorder, started);
  ASSERT_TRUE(QTest::qWaitFor([&] { return started.answered; }, 10000));
  const auto speech = gPulse->playIntoSource(kMicrophone, kGoForward);
  ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.level() > 0.4; }, 10000)) << "someone speaks";
  ASSERT_TRUE(speech->waitForEnd(10s));
  EXPECT_TRUE(QTest::qWaitFor([&] { return recorder.level() == 0; }, 10000)) << "silence again";
  recorder.cancel();
  for (double level : levels) {
    EXPECT_GE(level, 0);
    EXPECT_LE(level, 1);
  }
}

// The sound server restarts mid-sentence: the owner hears that the
// microphone went away (not that the time ran out), keeps what was heard,
// and the next recording, once the server is back, records again.
TEST_F(VoiceRecorderTest, ASoundServerRestartTellsTheOwnerAndTheNextRecordingWorks) {
  VoiceRecorder recorder;
  int limits = 0, losses = 0;
  recorder.onLimitReached = [&limits] { ++limits; };
  recorder.onInputLost = [&losses] { ++losses; };
  Started started;
  start(recorder, started);
  ASSERT_TRUE(QTest::qWaitFor([&] { return started.answered; }, 10000));
  const auto speech = gPulse->playIntoSource(kMicrophone, kGoForward);
  ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.level() > 0.4; }, 10000)) << "someone speaks";
  ASSERT_TRUE(gPulse->restart()) << gPulse->log();
  ASSERT_TRUE(QTest::qWaitFor([&] { return losses > 0; }, 10000));
  QCoreApplication::processEvents();
  EXPECT_EQ(losses, 1);
  EXPECT_EQ(limits, 0);
  EXPECT_EQ(recorder.level(), 0);
  const auto file = recorder.stop();
  ASSERT_TRUE(file) << "what was heard is kept";
  ASSERT_TRUE(AudioRecorder::waitUntilWritten(*file, {}, 10s));
  EXPECT_GT(AudioDecoder::probe(*file).seconds, 0.3);
  std::filesystem::remove(*file);

  ASSERT_TRUE(gPulse->addSpeechSource(kMicrophone));
  ASSERT_TRUE(gPulse->setDefaultSource(kMicrophone));
  Started again;
  start(recorder, again);
  ASSERT_TRUE(QTest::qWaitFor([&] { return again.answered; }, 10000));
  EXPECT_FALSE(again.error) << *again.error;
  const auto words = gPulse->playIntoSource(kMicrophone, kGoForward);
  EXPECT_TRUE(QTest::qWaitFor([&] { return recorder.level() > 0.4; }, 10000)) << "heard after the restart";
  recorder.cancel();
}

TEST_F(VoiceRecorderTest, WithoutAMicrophoneRecordingCannotStart) {
  VoiceRecorder recorder;
  recorder.setInputDevice("no_such_source");
  Started started;
  start(recorder, started);
  ASSERT_TRUE(QTest::qWaitFor([&] { return started.answered; }, 10000));
  EXPECT_EQ(started.error, "Couldn't start recording.");
  EXPECT_FALSE(recorder.isRecording());
  EXPECT_TRUE(QTest::qWaitFor([] { return recordings().empty(); }, 10000));

  // Only the speakers' monitor is left: that is said as it is.
  ASSERT_TRUE(gPulse->setDefaultSource(std::string(test::PulseServer::kSink) + ".monitor"));
  recorder.setInputDevice({});
  Started monitor;
  start(recorder, monitor);
  ASSERT_TRUE(QTest::qWaitFor([&] { return monitor.answered; }, 10000));
  EXPECT_EQ(monitor.error, VoiceRecorder::noMicrophone);
  EXPECT_FALSE(recorder.isRecording());
  ASSERT_TRUE(gPulse->setDefaultSource(kMicrophone));
}

TEST_F(VoiceRecorderTest, ASpokenSentenceIsRecordedAndTranscribedOnThisComputer) {
  VoiceRecorder recorder;
  Started started;
  start(recorder, started);
  ASSERT_TRUE(QTest::qWaitFor([&] { return started.answered; }, 10000));
  const auto speech = gPulse->playIntoSource(kMicrophone, kGoForward);
  ASSERT_TRUE(speech->waitForEnd(10s));
  ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.recordedSeconds() >= 3.4; }, 10000));
  const auto file = recorder.stop();
  ASSERT_TRUE(file);

  Transcription::Setup setup;
  setup.engine = VoiceEngine::onDevice;
  setup.language = "en_US";
  std::optional<Transcription::Result> result;
  Transcription::transcribe(*file, setup, {}, [&](Transcription::Result r) { result = std::move(r); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 30000));
  ASSERT_TRUE(result->text) << result->error.value_or("");
  for (const char* word : {"forward", "ten", "meters"}) {
    EXPECT_NE(result->text->find(word), std::string::npos) << *result->text;
  }
  std::filesystem::remove(*file);
}

TEST(VoiceRecorderLevel, IsThePowerFromMinusFiftyDecibelsToFullScale) {
  const std::pair<double, double> cases[] = {{-60, 0}, {-50, 0}, {-25, 0.5}, {0, 1}, {3, 1}, {-160, 0}};
  for (const auto& [decibels, level] : cases) EXPECT_DOUBLE_EQ(VoiceRecorder::levelFor(decibels), level) << decibels;
}

TEST(VoiceRecorderFolder, RecordingsStayInAFolderOnlyThisUserCanEnter) {
  const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(VoiceRecorder::recordingFolder(), runtime);
  // A runtime folder others may enter is not used; neither is a missing one.
  const std::string open = testing::testHome() + "/open-runtime";
  std::filesystem::create_directories(open);
  std::filesystem::permissions(open, std::filesystem::perms(0755));
  const std::string tmp = testing::testHome() + "/tmp";
  std::filesystem::create_directories(tmp);
  setenv("TMPDIR", tmp.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", open.c_str(), 1);
  const std::string fallback = VoiceRecorder::recordingFolder();
  EXPECT_EQ(fallback, tmp + "/velmo-" + std::to_string(::getuid()));
  struct stat info {};
  ASSERT_EQ(stat(fallback.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(VoiceRecorder::recordingFolder(), fallback);
  const std::string path = VoiceRecorder::newRecordingPath();
  EXPECT_TRUE(path.starts_with(fallback + "/velmo-dictation-"));
  EXPECT_EQ(path.size(), fallback.size() + 1 + 16 + 36 + 4);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  unsetenv("TMPDIR");
}

}  // namespace
}  // namespace velmo
