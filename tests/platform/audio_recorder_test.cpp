#include "platform/audio_recorder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include "platform/audio_decoder.h"
#include "process_probe.h"
#include "process_setup.h"
#include "pulse/pulse_server.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using namespace std::chrono_literals;

// One private PulseAudio server for the whole binary: Qt Multimedia connects
// to the sound server once per process. Its default source is a microphone
// the tests speak into.
test::PulseServer* gPulse = nullptr;
constexpr const char* kMicrophone = "velmo_mic";
const std::string kGoForward = "/usr/share/pocketsphinx/test/data/goforward.raw";

// Set in the child process of the exit check.
constexpr const char* kExitChild = "VELMO_AUDIO_EXIT_CHILD";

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
    // The exit check's child leaves the audio thread to the application.
    if (std::getenv(kExitChild) != nullptr) return;
    AudioRecorder::shutdown();
    delete gPulse;
    gPulse = nullptr;
  }
};
VELMO_PROCESS_SETUP(startSoundServer) { ::testing::AddGlobalTestEnvironment(new PulseEnvironment); }

std::string freshPath(const std::string& name) {
  const std::string path = testing::testHome() + "/" + name;
  std::filesystem::remove(path);
  return path;
}

// Starts a recording and waits for its answer.
std::optional<AudioRecorder::Failure> start(AudioRecorder& recorder, double maxSeconds) {
  bool answered = false;
  std::optional<AudioRecorder::Failure> failure;
  recorder.record(maxSeconds, [&](std::optional<AudioRecorder::Failure> f) {
    answered = true;
    failure = std::move(f);
  });
  EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, 10000));
  return failure;
}

class AudioRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensurePulse();
    ASSERT_TRUE(gPulse && gPulse->isRunning()) << (gPulse ? gPulse->log() : "");
  }
};

TEST_F(AudioRecorderTest, RecordsSpeechFromTheMicrophoneIntoAnAacFileWithALiveLevel) {
  const std::string path = freshPath("speech.m4a");
  AudioRecorder recorder(path);
  ASSERT_FALSE(start(recorder, 120));
  EXPECT_TRUE(recorder.isRecording());
  const auto speech = gPulse->playIntoSource(kMicrophone, kGoForward);
  double loudest = AudioRecorder::kSilentPower;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        loudest = std::max(loudest, recorder.averagePower());
        return recorder.currentTime() >= 1.5;
      },
      15000));
  recorder.stop();
  EXPECT_FALSE(recorder.isRecording());
  ASSERT_TRUE(AudioRecorder::waitUntilWritten(path, {}, 10s));
  EXPECT_GT(loudest, -40) << "the speech was heard";

  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const AudioDecoder::Info file = AudioDecoder::probe(path);
  EXPECT_EQ(file.codec, "aac");
  EXPECT_EQ(file.sampleRate, 16000);
  EXPECT_EQ(file.channels, 1);
  EXPECT_GE(file.seconds, 1.4);
  EXPECT_LT(file.seconds, 3.0);
}

TEST_F(AudioRecorderTest, StopsByItselfAtItsTimeLimitWithACompleteFile) {
  const std::string path = freshPath("limit.m4a");
  AudioRecorder recorder(path);
  ASSERT_FALSE(start(recorder, 0.5));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.isRecording(); }, 10000));
  ASSERT_TRUE(AudioRecorder::waitUntilWritten(path, {}, 10s));
  EXPECT_NEAR(recorder.currentTime(), 0.5, 1e-9);
  EXPECT_NEAR(AudioDecoder::probe(path).seconds, 0.5, 0.1);
  recorder.stop();  // the owner's stop after the limit changes nothing
  EXPECT_NEAR(AudioDecoder::probe(path).seconds, 0.5, 0.1);
}

TEST_F(AudioRecorderTest, AMissingMicrophoneOrFolderFailsToStartAndLeavesNoFile) {
  const std::string path = freshPath("nomic.m4a");
  AudioRecorder noMicrophone(path, {}, "no_such_source");
  const auto failure = start(noMicrophone, 120);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, AudioRecorder::Failure::Kind::start);
  EXPECT_FALSE(noMicrophone.isRecording());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(AudioRecorder::waitUntilWritten(path, {}, 1s));

  AudioRecorder noFolder(testing::testHome() + "/missing/folder/x.m4a");
  const auto created = start(noFolder, 120);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->kind, AudioRecorder::Failure::Kind::create);
}

TEST_F(AudioRecorderTest, ARecorderReleasedWhileRecordingStillCompletesItsFile) {
  const std::string path = freshPath("released.m4a");
  {
    AudioRecorder recorder(path);
    ASSERT_FALSE(start(recorder, 120));
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.currentTime() >= 0.3; }, 10000));
  }
  ASSERT_TRUE(AudioRecorder::waitUntilWritten(path, {}, 10s));
  EXPECT_EQ(AudioDecoder::probe(path).codec, "aac");
}

// What a recording's tap was handed, and whether it ended.
struct Tapped {
  std::mutex mutex;
  std::int64_t frames = 0;
  bool ended = false;
  AudioRecorder::SampleTap tap() {
    return [this](const std::int16_t*, std::size_t count) {
      std::lock_guard lock(mutex);
      if (count == 0) ended = true;
      frames += std::int64_t(count);
    };
  }
  std::int64_t framesSoFar() {
    std::lock_guard lock(mutex);
    return frames;
  }
};

// Records speech until it was heard; the loudest delivery.
double recordSpeech(AudioRecorder& recorder, const std::string& microphone) {
  const auto speech = gPulse->playIntoSource(microphone, kGoForward);
  double loudest = AudioRecorder::kSilentPower;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        loudest = std::max(loudest, recorder.averagePower());
        return loudest > -40 || !recorder.isRecording();
      },
      15000));
  return loudest;
}

// The server is back (its microphone made anew): a new recording into
// `name` reaches it and hears the microphone.
void recordsAgain(const std::string& name) {
  ASSERT_TRUE(gPulse->addSpeechSource(kMicrophone));
  ASSERT_TRUE(gPulse->setDefaultSource(kMicrophone));
  const std::string path = freshPath(name);
  AudioRecorder next(path);
  const auto failure = start(next, 120);
  ASSERT_FALSE(failure) << failure->message;
  EXPECT_GT(recordSpeech(next, kMicrophone), -40) << "the new server's microphone is heard";
  EXPECT_TRUE(next.isRecording());
  EXPECT_EQ(next.ending(), AudioRecorder::Ending::none);
  next.stop();
  ASSERT_TRUE(AudioRecorder::waitUntilWritten(path, {}, 10s));
}

// The sound server restarts (an update, a crash) while the user speaks: the
// recording ends there with what it heard, saying its input went away, and
// the next recording reaches the new server.
TEST_F(AudioRecorderTest, ASoundServerRestartEndsTheRecordingWithWhatItHeardAndTheNextOneRecordsAgain) {
  const std::string path = freshPath("restart.m4a");
  AudioRecorder recorder(path);
  ASSERT_FALSE(start(recorder, 120));
  EXPECT_GT(recordSpeech(recorder, kMicrophone), -40);
  ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.currentTime() >= 1.0; }, 10000));
  ASSERT_TRUE(gPulse->restart()) << gPulse->log();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.isRecording(); }, 10000)) << "still recording a gone server";
  EXPECT_EQ(recorder.ending(), AudioRecorder::Ending::inputLost);
  const double heard = recorder.currentTime();
  recorder.stop();
  ASSERT_TRUE(AudioRecorder::waitUntilWritten(path, {}, 10s));
  EXPECT_NEAR(AudioDecoder::probe(path).seconds, heard, 0.15) << "what was heard before is kept, complete";

  recordsAgain("after-restart.m4a");
}

// A USB headset, the default input, is unplugged while its user speaks. The
// server would carry the recording over to the only input left, the
// speakers' monitor: the recording ends instead, with what the headset
// heard, and nothing the speakers play afterwards is written.
TEST_F(AudioRecorderTest, AnUnpluggedMicrophoneEndsTheRecordingAndTheSpeakersAreNeverRecorded) {
  ASSERT_TRUE(gPulse->addHeadset("headset"));
  ASSERT_TRUE(gPulse->setDefaultSource("headset"));
  const std::string path = freshPath("unplugged.m4a");
  AudioRecorder recorder(path);
  Tapped tapped;
  recorder.setSampleTap(tapped.tap());
  ASSERT_FALSE(start(recorder, 120));
  EXPECT_GT(recordSpeech(recorder, "headset"), -40);
  ASSERT_TRUE(gPulse->unplug("headset"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.isRecording(); }, 10000)) << "recording on without its headset";
  EXPECT_EQ(recorder.ending(), AudioRecorder::Ending::inputLost);
  ASSERT_TRUE(QTest::qWaitFor([&] { return std::lock_guard(tapped.mutex), tapped.ended; }, 10000));
  const std::int64_t kept = tapped.framesSoFar();
  const double seconds = recorder.currentTime();

  // The speakers play the words loudly now.
  const auto played = gPulse->play(kGoForward, {"--format=s16le", "--rate=16000", "--channels=1"});
  ASSERT_TRUE(played->waitForEnd(30s));
  EXPECT_EQ(tapped.framesSoFar(), kept);
  EXPECT_EQ(recorder.currentTime(), seconds);
  ASSERT_TRUE(AudioRecorder::waitUntilWritten(path, {}, 10s));
  EXPECT_NEAR(AudioDecoder::probe(path).seconds, seconds, 0.15);
  recorder.stop();
}

// The sound server goes away and stays away for a while: the recording ends
// with what it heard, a start while it is gone fails instead of waiting on,
// and once the server is back the next recording hears the microphone.
TEST_F(AudioRecorderTest, ASoundServerGoneForAWhileFailsStartsUntilItIsBack) {
  const std::string path = freshPath("gone.m4a");
  AudioRecorder recorder(path);
  ASSERT_FALSE(start(recorder, 120));
  EXPECT_GT(recordSpeech(recorder, kMicrophone), -40);
  gPulse->stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.isRecording(); }, 10000)) << "still recording a gone server";
  EXPECT_EQ(recorder.ending(), AudioRecorder::Ending::inputLost);
  recorder.stop();
  ASSERT_TRUE(AudioRecorder::waitUntilWritten(path, {}, 10s));
  EXPECT_GT(AudioDecoder::probe(path).seconds, 0.1) << "what was heard is kept";

  const std::string meanwhile = freshPath("meanwhile.m4a");
  AudioRecorder refused(meanwhile);
  const auto failure = start(refused, 120);
  ASSERT_TRUE(failure) << "recording with no sound server";
  EXPECT_EQ(failure->kind, AudioRecorder::Failure::Kind::start) << failure->message;
  EXPECT_FALSE(std::filesystem::exists(meanwhile));

  ASSERT_TRUE(gPulse->start()) << gPulse->log();
  recordsAgain("back.m4a");
}

// The default input changes under a running recording: a headset plugged in
// and picked, or the speakers' monitor picked. The recording stays with the
// microphone it began on and keeps hearing it; the speakers are not heard.
TEST_F(AudioRecorderTest, ANewDefaultInputLeavesARunningRecordingOnItsMicrophone) {
  struct Case {
    const char* what;
    std::function<bool()> change;
  };
  const std::string monitor = std::string(test::PulseServer::kSink) + ".monitor";
  const std::vector<Case> cases = {
      {"a headset plugged in and picked",
       [] { return gPulse->addHeadset("plugged") && gPulse->setDefaultSource("plugged"); }},
      {"the speakers' monitor picked", [&monitor] { return gPulse->setDefaultSource(monitor); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = freshPath("steady.m4a");
    AudioRecorder recorder(path);
    ASSERT_FALSE(start(recorder, 120));
    ASSERT_TRUE(c.change());
    // The speakers play loudly; only the microphone's words count.
    const auto played = gPulse->play(kGoForward, {"--format=s16le", "--rate=16000", "--channels=1"});
    EXPECT_GT(recordSpeech(recorder, kMicrophone), -40) << "the microphone it began on is still heard";
    EXPECT_TRUE(played->waitForEnd(30s));
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_EQ(recorder.ending(), AudioRecorder::Ending::none);
    recorder.stop();
    ASSERT_TRUE(AudioRecorder::waitUntilWritten(path, {}, 10s));
    ASSERT_TRUE(gPulse->setDefaultSource(kMicrophone));
    gPulse->unplug("plugged");
  }
}

// Without any microphone the server's default input is the monitor of its
// output: a recording of it would hear this computer's own sound.
TEST_F(AudioRecorderTest, AMonitorAsTheDefaultInputIsNoMicrophone) {
  ASSERT_TRUE(gPulse->setDefaultSource(std::string(test::PulseServer::kSink) + ".monitor"));
  const std::string path = freshPath("monitor.m4a");
  AudioRecorder recorder(path);
  const auto failure = start(recorder, 120);
  ASSERT_TRUE(failure) << "recorded the speakers";
  EXPECT_EQ(failure->kind, AudioRecorder::Failure::Kind::noMicrophone) << failure->message;
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_TRUE(gPulse->setDefaultSource(kMicrophone));
}

TEST(AudioRecorderPower, FollowsTheRootMeanSquareInDecibels) {
  const std::vector<std::int16_t> silence(800, 0);
  EXPECT_EQ(AudioRecorder::powerOf(silence.data(), silence.size()), AudioRecorder::kSilentPower);
  EXPECT_EQ(AudioRecorder::powerOf(nullptr, 0), AudioRecorder::kSilentPower);
  const std::vector<std::int16_t> full(800, 32767);
  EXPECT_NEAR(AudioRecorder::powerOf(full.data(), full.size()), 0, 0.01);
  std::vector<std::int16_t> half(800);
  for (std::size_t i = 0; i < half.size(); ++i) half[i] = i % 2 ? 16384 : -16384;
  EXPECT_NEAR(AudioRecorder::powerOf(half.data(), half.size()), -6.02, 0.01);
}

// Whether a thread of this process carries the audio thread's name.
bool audioThreadAlive() {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "velmo-audio-in") return true;
  }
  return false;
}

// Run only as the child of the test below: a recording started just before
// the test returns, as when a process ends right after a click that starts
// one. Nobody calls shutdown() and the event loop never ends, so
// only the application object's going can stop the audio thread; at exit
// (after main returned) the thread must be gone.
TEST(AudioRecorderAtExit, DISABLED_ChildLeavesARecordingStarting) {
  ASSERT_NE(std::getenv(kExitChild), nullptr);
  std::atexit([] {
    if (audioThreadAlive()) {
      std::fputs("the audio thread outlived the application object\n", stderr);
      _exit(3);
    }
  });
  // No sound server to reach: the start fails on the audio thread.
  setenv("PULSE_SERVER", "unix:/nonexistent/velmo-no-pulse", 1);
  AudioRecorder recorder(freshPath("at-exit.m4a"));
  recorder.record(5, {});
  // The thread takes its name once it runs.
  EXPECT_TRUE(QTest::qWaitFor([] { return audioThreadAlive(); }, 10000));
}

TEST(AudioRecorderAtExit, TheAudioThreadEndsBeforeTheApplicationObjectGoes) {
  const int status = test::runOwnTestAsChild("AudioRecorderAtExit.DISABLED_ChildLeavesARecordingStarting", kExitChild);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace velmo
