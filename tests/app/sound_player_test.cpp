#include "app/foundation/sound_player.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/foundation/app_settings.h"
#include "platform/layer_loader.h"
#include "process_probe.h"
#include "process_setup.h"
#include "pulse/pulse_server.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using namespace std::chrono_literals;
using Sound = SoundDesign::Sound;

// One private PulseAudio server for the whole binary: Qt Multimedia connects
// to the sound server once per process.
test::PulseServer* gPulse = nullptr;

class PulseEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    gPulse = new test::PulseServer;
    if (gPulse->isRunning()) gPulse->exportEnvironment();
  }
  void TearDown() override {
    delete gPulse;
    gPulse = nullptr;
  }
};
VELMO_PROCESS_SETUP(startSoundServer) { ::testing::AddGlobalTestEnvironment(new PulseEnvironment); }

class SoundPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gPulse && gPulse->isRunning()) << (gPulse ? gPulse->log() : "");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string file = testing::testHome() + "/sound-" + info->name() + ".json";
    std::filesystem::remove(file);
    settings = std::make_unique<AppSettings>(UserDefaults(file), testing::testHome());
  }
  void TearDown() override {
    player.reset();
    // The stream of this test is gone before the next begins.
    ASSERT_TRUE(QTest::qWaitFor([] { return gPulse->sinkInputCount() == 0; }, 10000))
        << "streams at the server " << gPulse->sinkInputCount() << "\nserver log:\n" << gPulse->log();
  }
  // A player whose cues are synthesized.
  void makeReadyPlayer() {
    player = std::make_unique<SoundPlayer>(*settings);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->isReady(); }, 10000));
  }
  std::unique_ptr<AppSettings> settings;
  std::unique_ptr<SoundPlayer> player;
};

TEST_F(SoundPlayerTest, EveryCueHasABufferMadeOnce) {
  makeReadyPlayer();
  for (const Sound sound : SoundDesign::allCases) {
    EXPECT_EQ(player->frameCount(sound), SoundDesign::render(sound).frameCount()) << SoundDesign::name(sound);
    EXPECT_GT(player->frameCount(sound), 0u);
  }
  EXPECT_FALSE(player->engineStarted());
}

// The cues are synthesized on a thread of their own: the player is made at
// once, and a cue asked for before they are ready sounds when they are, in
// the voice and with the rest it would have had.
TEST_F(SoundPlayerTest, ACueAskedForBeforeTheCuesAreReadySoundsWhenTheyAre) {
  player = std::make_unique<SoundPlayer>(*settings);
  // Ready only once the event loop has taken the synthesized cues.
  EXPECT_FALSE(player->isReady());
  EXPECT_EQ(player->frameCount(Sound::open), 0u);
  player->play(Sound::open);
  EXPECT_FALSE(player->engineStarted());
  ASSERT_TRUE(QTest::qWaitFor([&] { return player->isReady(); }, 10000));
  EXPECT_TRUE(player->engineStarted());
  EXPECT_EQ(player->nextPlayer(), 1);
  ASSERT_TRUE(player->hasRestTask());
  const int length = int(std::lround(1000.0 * double(player->frameCount(Sound::open)) / 48000));
  EXPECT_EQ(player->restDelayMs(), length + 2000);
}

TEST_F(SoundPlayerTest, WithCuesOffNothingIsOpenedOrTouched) {
  settings->setSoundsEnabled(false);
  player = std::make_unique<SoundPlayer>(*settings);
  const auto recording = gPulse->record();
  // Before the cues are ready and after.
  player->prepare();
  player->play(Sound::done);
  ASSERT_TRUE(QTest::qWaitFor([&] { return player->isReady(); }, 10000));
  player->prepare();
  player->play(Sound::error);
  EXPECT_FALSE(player->engineStarted());
  EXPECT_EQ(player->nextPlayer(), 0);
  EXPECT_FALSE(player->hasRestTask());
  EXPECT_EQ(gPulse->sinkInputCount(), 0);
  ASSERT_TRUE(recording->waitForSeconds(0.3, 10s));
  EXPECT_EQ(recording->peak(), 0.0f);
}

TEST_F(SoundPlayerTest, ACueReachesTheSoundServerThenTheStreamRests) {
  settings->setSoundVolume(1.0);
  makeReadyPlayer();
  const auto recording = gPulse->record();
  ASSERT_TRUE(recording->waitForSeconds(0.05, 10s));
  player->play(Sound::done);
  EXPECT_TRUE(player->engineStarted());
  EXPECT_EQ(player->nextPlayer(), 1);
  ASSERT_TRUE(player->hasRestTask());
  const int length = int(std::lround(1000.0 * double(player->frameCount(Sound::done)) / 48000));
  EXPECT_EQ(player->restDelayMs(), length + 2000);
  // Every open and close of the stream, in order: on a loaded machine the
  // stream may open and rest between two looks at it.
  std::vector<bool> changes;
  QObject::connect(player->output(), &AudioOutput::runningChanged, [&](bool running) { changes.push_back(running); });
  const auto state = [&] {
    std::string s = "running " + std::to_string(player->output()->isRunning()) + ", opened " +
                    std::to_string(player->output()->streamsOpened()) + ", dropped " +
                    std::to_string(player->output()->playsDropped()) + ", changes";
    for (const bool c : changes) s += c ? " open" : " closed";
    return s + ", streams at the server " + std::to_string(gPulse->sinkInputCount()) + ", peak " +
           std::to_string(recording->peak()) + "\nserver log:\n" + gPulse->log();
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return !changes.empty(); }, 10000)) << state();
  ASSERT_TRUE(changes.front()) << state();
  // While it runs it is one stream at the server.
  bool seen = false;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return (seen = seen || gPulse->sinkInputCount() == 1) || changes.size() >= 2; }, 10000))
      << state();
  if (changes.size() < 2) {
    EXPECT_TRUE(seen) << state();
  }
  EXPECT_TRUE(QTest::qWaitFor([&] { return recording->peak() > 0.05f; }, 10000)) << state();
  // About two seconds after the cue's end the stream closes.
  ASSERT_TRUE(QTest::qWaitFor([&] { return changes.size() >= 2; }, 15000)) << state();
  EXPECT_EQ(changes, (std::vector<bool>{true, false})) << state();
  EXPECT_TRUE(QTest::qWaitFor([] { return gPulse->sinkInputCount() == 0; }, 10000)) << state();
  // The next cue opens it again.
  player->play(Sound::tick);
  EXPECT_TRUE(QTest::qWaitFor([&] { return changes.size() >= 3; }, 10000)) << state();
  EXPECT_EQ(player->output()->streamsOpened(), 2) << state();
}

// The sound layer comes with the first cue, not with the start, opened off
// the GUI thread; the cue that opened it still sounds.
TEST_F(SoundPlayerTest, TheFirstCueOpensTheSoundLibrariesAndSounds) {
  ASSERT_FALSE(LayerLoader::isOpen("sound"));
  EXPECT_FALSE(test::hasMapped(::getpid(), "libvelmo_sound.so"));
  settings->setSoundVolume(1.0);
  player = std::make_unique<SoundPlayer>(*settings);
  const auto recording = gPulse->record();
  ASSERT_TRUE(recording->waitForSeconds(0.05, 10s));
  player->play(Sound::done);
  EXPECT_TRUE(QTest::qWaitFor([&] { return recording->peak() > 0.05f; }, 10000));
  EXPECT_EQ(player->output()->streamsOpened(), 1);
  EXPECT_EQ(player->output()->playsDropped(), 0);
  EXPECT_TRUE(LayerLoader::isOpen("sound"));
  EXPECT_TRUE(test::hasMapped(::getpid(), "libvelmo_sound.so"));
}

// This process's connections to the sound server.
int clientsOfThisProcess() {
  const std::optional<std::string> listed = gPulse->pactl({"list", "clients"});
  if (!listed) return -1;
  const std::string mark = "application.process.id = \"" + std::to_string(::getpid()) + "\"";
  int count = 0;
  for (std::size_t at = listed->find(mark); at != std::string::npos; at = listed->find(mark, at + 1)) ++count;
  return count;
}

bool hasThreadNamed(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return true;
  }
  return false;
}

// Made ready ahead (the app does so while idle, before the first orb), the
// output sets up what the first cue would otherwise set up on the GUI thread
// as the orb opens: the sound libraries, the audio thread and Qt's
// connection to the server for the device list. Nothing plays, no stream is
// opened; the first cue then sounds.
TEST_F(SoundPlayerTest, PreparingSetsUpTheOutputWithoutASound) {
  settings->setSoundVolume(1.0);
  makeReadyPlayer();
  const auto recording = gPulse->record();
  ASSERT_TRUE(recording->waitForSeconds(0.05, 10s));
  ASSERT_EQ(clientsOfThisProcess(), 0);
  player->prepare();
  EXPECT_TRUE(QTest::qWaitFor([&] { return clientsOfThisProcess() > 0 && hasThreadNamed("velmo-audio"); }, 10000))
      << clientsOfThisProcess() << " clients";
  EXPECT_TRUE(LayerLoader::isOpen("sound"));
  EXPECT_EQ(player->output()->streamsOpened(), 0);
  EXPECT_EQ(gPulse->sinkInputCount(), 0);
  ASSERT_TRUE(recording->waitForSeconds(0.3, 10s));
  EXPECT_EQ(recording->peak(), 0.0f);

  player->play(Sound::done);
  EXPECT_TRUE(recording->waitForPeak(0.05f, 10s));
  EXPECT_EQ(player->output()->streamsOpened(), 1);
  EXPECT_EQ(player->output()->playsDropped(), 0);
}

TEST_F(SoundPlayerTest, VoicesAreTakenInTurnAndEachPlayRestartsTheRest) {
  makeReadyPlayer();
  const int expected[] = {1, 2, 3, 0, 1};
  for (int i = 0; i < 5; ++i) {
    player->play(Sound::tick);
    EXPECT_EQ(player->nextPlayer(), expected[i]);
  }
  player->play(Sound::attention);
  const int length = int(std::lround(1000.0 * double(player->frameCount(Sound::attention)) / 48000));
  EXPECT_EQ(player->restDelayMs(), length + 2000);
}

TEST_F(SoundPlayerTest, VolumeZeroIsSilentButStillRunsTheStream) {
  settings->setSoundVolume(0.0);
  makeReadyPlayer();
  const auto recording = gPulse->record();
  player->play(Sound::error);
  ASSERT_TRUE(QTest::qWaitFor([&] { return player->output()->streamsOpened() == 1; }, 10000));
  EXPECT_TRUE(player->hasRestTask());
  const double until = recording->seconds() + 0.8;
  ASSERT_TRUE(QTest::qWaitFor([&] { return recording->seconds() >= until; }, 10000));
  EXPECT_EQ(recording->peak(), 0.0f);
}

// The desktop's sound server restarts while a cue sounds, then goes away for
// a while: the stream's loss is told, nothing waits on the server that went,
// a cue while it is away is dropped quietly, and the next cue once it is
// back sounds at once, without waiting for Qt to read the server again.
TEST_F(SoundPlayerTest, ACueAfterTheSoundServerRestartedOrCameBackSounds) {
  settings->setSoundVolume(1.0);
  makeReadyPlayer();
  player->play(Sound::tick);
  ASSERT_TRUE(QTest::qWaitFor([&] { return player->output()->isRunning(); }, 10000));
  AudioOutput& output = *player->output();
  // Five seconds of sound, so that the server goes while it is written.
  output.play(0, std::make_shared<const std::vector<float>>(48000 * 2 * 5, 0.3f), 1.0f);
  {
    const auto recording = gPulse->record();
    ASSERT_TRUE(recording->waitForPeak(0.2f, 10s)) << gPulse->log();
  }
  const auto heardAfresh = [&](Sound sound) {
    const auto recording = gPulse->record();
    if (!recording->waitForSeconds(0.05, 10s)) return false;
    player->play(sound);
    return QTest::qWaitFor([&] { return recording->peak() > 0.05f; }, 10000);
  };

  ASSERT_TRUE(gPulse->restart()) << gPulse->log();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !output.isRunning(); }, 10000));
  EXPECT_TRUE(heardAfresh(Sound::done));
  EXPECT_EQ(output.streamsOpened(), 2);

  gPulse->stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !output.isRunning(); }, 10000));
  player->play(Sound::error);
  EXPECT_TRUE(QTest::qWaitFor([&] { return output.playsDropped() == 1; }, 10000));
  ASSERT_TRUE(gPulse->start()) << gPulse->log();
  EXPECT_TRUE(heardAfresh(Sound::done));
  EXPECT_EQ(output.streamsOpened(), 3);
  EXPECT_EQ(output.playsDropped(), 1);
}

// Made ready while the app was idle, long before the first cue: the sound
// server restarts meanwhile (no stream was open to tell of it), and the
// first cue still sounds.
TEST_F(SoundPlayerTest, APreparedOutputSoundsItsFirstCueAfterTheServerRestarted) {
  settings->setSoundVolume(1.0);
  makeReadyPlayer();
  player->prepare();
  ASSERT_TRUE(QTest::qWaitFor([&] { return clientsOfThisProcess() > 0 && hasThreadNamed("velmo-audio"); }, 10000));
  ASSERT_TRUE(gPulse->restart()) << gPulse->log();
  const auto recording = gPulse->record();
  ASSERT_TRUE(recording->waitForSeconds(0.05, 10s));
  player->play(Sound::done);
  EXPECT_TRUE(recording->waitForPeak(0.05f, 10s)) << "plays dropped " << player->output()->playsDropped();
  EXPECT_EQ(player->output()->streamsOpened(), 1);
}

TEST(SoundPlayerWithoutServer, StaysSilentWithoutAnError) {
  // A fresh process that finds no sound server at all.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("PULSE_SERVER", "unix:/nonexistent/velmo-no-pulse", 1);
        AppSettings settings(UserDefaults(testing::testHome() + "/no-server.json"), testing::testHome());
        SoundPlayer player(settings);
        // Made ready ahead as the app does while idle, then a cue.
        player.prepare();
        if (!QTest::qWaitFor([&] { return player.isReady(); }, 10000)) std::exit(3);
        player.play(Sound::done);
        if (!QTest::qWaitFor([&] { return player.output()->playsDropped() > 0; }, 10000)) std::exit(2);
        std::exit(player.output()->playsDropped() == 1 && !player.output()->isRunning() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velmo
