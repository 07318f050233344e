#include "platform/audio_stream_player.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <thread>

#include "platform/media_devices.h"
#include "platform/sound_layer.h"
#include "process_setup.h"
#include "pulse/pulse_server.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using namespace std::chrono_literals;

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

std::vector<std::int16_t> tone(int rate, double seconds) {
  std::vector<std::int16_t> out(std::size_t(rate * seconds));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::int16_t(16000 * std::sin(2 * M_PI * 330 * double(i) / rate));
  return out;
}

class AudioStreamPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(gPulse && gPulse->isRunning()) << (gPulse ? gPulse->log() : ""); }

  // Begins a stream of all of `samples` (24 kHz), ends it and waits until
  // it is being heard; its id.
  static std::uint64_t playUntilHeard(AudioStreamPlayer& player, const std::vector<std::int16_t>& samples) {
    const auto id = player.begin(24000);
    EXPECT_TRUE(player.append(id, samples.data(), samples.size()));
    player.end(id);
    EXPECT_TRUE(QTest::qWaitFor([&] { return player.heardFrames() > 0; }, 10000));
    return id;
  }
};

TEST_F(AudioStreamPlayerTest, PlaysAStreamFedInPiecesAndTellsHowFarItWasHeard) {
  AudioStreamPlayer player;
  QSignalSpy started(&player, &AudioStreamPlayer::started);
  QSignalSpy finished(&player, &AudioStreamPlayer::finished);
  const auto recording = gPulse->record();
  const auto samples = tone(22050, 0.8);
  const auto id = player.begin(22050);
  EXPECT_EQ(player.currentStream(), id);
  // Made on a worker, as speech is.
  std::thread producer([&] {
    for (std::size_t offset = 0; offset < samples.size(); offset += 2205) {
      EXPECT_TRUE(player.append(id, samples.data() + offset, std::min<std::size_t>(2205, samples.size() - offset)));
    }
    player.end(id);
  });
  double loudest = AudioStreamPlayer::kSilentPower;
  std::size_t heardMidway = 0;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        loudest = std::max(loudest, player.averagePower());
        if (!heardMidway && player.heardFrames() > 0) heardMidway = player.heardFrames();
        return !finished.isEmpty();
      },
      10000));
  producer.join();
  ASSERT_EQ(started.size(), 1);
  EXPECT_EQ(started[0][0].value<std::uint64_t>(), id);
  EXPECT_EQ(finished[0][0].value<std::uint64_t>(), id);
  EXPECT_GT(heardMidway, 0u);
  EXPECT_LT(heardMidway, samples.size());
  EXPECT_GE(player.heardFrames(), samples.size() - 50);  // converter rounding
  EXPECT_GT(loudest, -12);  // a sine of amplitude 0.49 is about -9 dB
  EXPECT_TRUE(recording->waitForPeak(0.3f, 5s)) << "the tone reached the sound server";
  EXPECT_TRUE(QTest::qWaitFor([&] { return player.averagePower() == AudioStreamPlayer::kSilentPower; }, 5000));
}

TEST_F(AudioStreamPlayerTest, StopAndANewStreamCutOffTheOldOneWithoutFinishingIt) {
  AudioStreamPlayer player;
  QSignalSpy finished(&player, &AudioStreamPlayer::finished);
  const auto samples = tone(24000, 3);
  const auto first = playUntilHeard(player, samples);
  ASSERT_FALSE(HasFailure());
  const auto second = player.begin(24000);
  EXPECT_NE(second, first);
  EXPECT_FALSE(player.append(first, samples.data(), 100)) << "the old stream takes nothing more";
  ASSERT_TRUE(player.append(second, samples.data(), 4800));
  player.end(second);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty(); }, 10000));
  EXPECT_EQ(finished[0][0].value<std::uint64_t>(), second);

  playUntilHeard(player, samples);
  ASSERT_FALSE(HasFailure());
  player.stop();
  EXPECT_EQ(player.currentStream(), 0u);
  QTest::qWait(300);
  EXPECT_EQ(finished.size(), 1) << "a stopped stream never finishes";
}

// The desktop's sound server restarts while a stream plays: the stream ends
// there (finished, though not all of it was heard) rather than waiting for a
// server that dropped it, and the next stream is heard on the server that
// came back.
TEST_F(AudioStreamPlayerTest, AServerRestartedMidStreamEndsItAndTheNextStreamIsHeard) {
  AudioStreamPlayer player;
  QSignalSpy finished(&player, &AudioStreamPlayer::finished);
  const auto samples = tone(24000, 3);
  const auto first = playUntilHeard(player, samples);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(gPulse->restart()) << gPulse->log();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty(); }, 10000));
  EXPECT_EQ(finished[0][0].value<std::uint64_t>(), first);
  EXPECT_FALSE(player.isOutputOpen());

  const auto recording = gPulse->record();
  ASSERT_TRUE(recording->waitForSeconds(0.05, 10s));
  const auto second = player.begin(24000);
  ASSERT_TRUE(player.append(second, samples.data(), samples.size() / 6));
  player.end(second);
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished.size() == 2; }, 10000));
  EXPECT_EQ(finished[1][0].value<std::uint64_t>(), second);
  EXPECT_TRUE(recording->waitForPeak(0.3f, 5s))
      << "the second stream reached the sound server: heard " << player.heardFrames() << ", peak "
      << recording->peak() << "\n"
      << gPulse->log();
  EXPECT_EQ(player.outputsOpened(), 2);
}

TEST_F(AudioStreamPlayerTest, AProducerWaitsWhileSecondsOfSoundAreQueuedAndAStopReleasesIt) {
  AudioStreamPlayer player;
  const auto samples = tone(16000, 1);
  const auto id = player.begin(16000);
  std::stop_source stop;
  std::atomic<int> appended{0};
  std::atomic<bool> lastRefused{false};
  std::thread producer([&] {
    for (int i = 0; i < 30; ++i) {
      if (!player.append(id, samples.data(), samples.size(), stop.get_token())) {
        lastRefused = true;
        return;
      }
      ++appended;
    }
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return appended.load() >= 4; }, 10000));
  QTest::qWait(300);
  EXPECT_LT(appended.load(), 8) << "no more than a few seconds ahead of the listener";
  stop.request_stop();
  producer.join();
  EXPECT_TRUE(lastRefused.load());
}

TEST_F(AudioStreamPlayerTest, AnEmptyStreamFinishesAtOnce) {
  AudioStreamPlayer player;
  QSignalSpy finished(&player, &AudioStreamPlayer::finished);
  const auto id = player.begin(22050);
  player.end(id);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty(); }, 5000));
  EXPECT_EQ(finished[0][0].value<std::uint64_t>(), id);
}

TEST_F(AudioStreamPlayerTest, AStreamBegunOnAWorkerIsHeardWhileTheOwnersThreadIsBusyAndReadsNoDeviceThere) {
  // A player sets its output up on the owner's thread once the sound layer
  // is open: here it is open before the player is made, as in an app that
  // has made a sound already.
  SoundLayer::get();
  AudioStreamPlayer player;
  QSignalSpy finished(&player, &AudioStreamPlayer::finished);
  const auto recording = gPulse->record();
  const auto samples = tone(22050, 0.5);
  const int offThreadBefore = MediaDevices::readsOffTheGuiThread();
  std::uint64_t id = 0;
  std::thread producer([&] {
    id = player.begin(22050);
    EXPECT_TRUE(player.append(id, samples.data(), samples.size()));
    player.end(id);
  });
  producer.join();
  // This thread runs no events meanwhile, as a busy GUI thread would not:
  // the sound must still get out.
  EXPECT_TRUE(recording->waitForPeak(0.3f, 10s)) << "heard with the owner's thread busy";
  ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty(); }, 10000));
  EXPECT_EQ(finished[0][0].value<std::uint64_t>(), id);
  EXPECT_EQ(MediaDevices::readsOffTheGuiThread(), offThreadBefore) << "Qt's device list read off the GUI thread";
}

TEST_F(AudioStreamPlayerTest, AStreamBegunWhileTheSoundLayerOpensIsHeardOnceItIsOpen) {
  if (SoundLayer::ifOpen() != nullptr) GTEST_SKIP() << "the sound layer is open already in this process";
  AudioStreamPlayer player;
  QSignalSpy finished(&player, &AudioStreamPlayer::finished);
  const auto recording = gPulse->record();
  const auto samples = tone(22050, 0.5);
  const auto id = player.begin(22050);
  EXPECT_TRUE(player.append(id, samples.data(), samples.size()));
  player.end(id);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty(); }, 10000));
  EXPECT_EQ(finished[0][0].value<std::uint64_t>(), id);
  EXPECT_TRUE(recording->waitForPeak(0.3f, 10s)) << "the stream was heard";
}

}  // namespace
}  // namespace velmo
