#include "platform/microphone_capture.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>

#include <QTemporaryDir>
#include <QTest>
#include <mutex>

#include "pulse/pulse_server.h"

namespace velmo {
namespace VELMO_UNITY_ID {

// What a capture delivered: the formats in order, the block sizes, the
// delivering threads, and the loudest sample since the last format change.
struct Heard {
  mutable std::mutex mutex;
  std::vector<AudioFormat> formats;
  std::vector<std::size_t> frames;
  std::vector<std::string> threads;
  float peak = 0;
  double seconds = 0;

  std::function<void(AudioBlock)> sink() {
    return [this](AudioBlock block) {
      char name[32] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      std::lock_guard lock(mutex);
      if (formats.empty() || formats.back() != block.format) {
        formats.push_back(block.format);
        peak = 0;
      }
      frames.push_back(block.frames());
      seconds += double(block.frames()) / block.format.sampleRate;
      if (threads.empty() || threads.back() != name) threads.push_back(name);
      if (block.format.sample == AudioFormat::Sample::int16) {
        const auto* s = reinterpret_cast<const std::int16_t*>(block.bytes.data());
        for (std::size_t i = 0; i < block.bytes.size() / 2; ++i) peak = std::max(peak, std::abs(s[i]) / 32768.0f);
      }
    };
  }
  std::vector<AudioFormat> formatsSoFar() const {
    std::lock_guard lock(mutex);
    return formats;
  }
  float loudest() const {
    std::lock_guard lock(mutex);
    return peak;
  }
  double secondsSoFar() const {
    std::lock_guard lock(mutex);
    return seconds;
  }
};

const AudioFormat kSpeechMic{AudioFormat::Sample::int16, 16000, 1};
const AudioFormat kHeadset{AudioFormat::Sample::float32, 44100, 2};

// The user speaks into the default microphone, then plugs in a headset that
// becomes the default: blocks of 4096 frames keep coming, in the headset's
// format from then on, without the caller doing anything.
TEST(MicrophoneCapture, RecordsTheDefaultInputAndFollowsItWhenItChanges) {
  test::PulseServer pulse;
  ASSERT_TRUE(pulse.isRunning()) << pulse.log();
  pulse.exportEnvironment();
  ASSERT_TRUE(pulse.addSpeechSource("mic"));
  ASSERT_TRUE(pulse.setDefaultSource("mic"));

  Heard heard;
  MicrophoneCapture mic;
  mic.start(heard.sink());
  auto speech = pulse.playIntoSource("mic", "/usr/share/pocketsphinx/test/data/goforward.raw");
  ASSERT_TRUE(speech);
  EXPECT_TRUE(QTest::qWaitFor([&] { return heard.loudest() > 0.05f; }, 30000));
  EXPECT_EQ(heard.formatsSoFar(), std::vector<AudioFormat>{kSpeechMic});

  // A headset: 44.1 kHz stereo, delivering silence like a real microphone.
  ASSERT_TRUE(pulse.pactl(
      {"load-module", "module-null-sink", "sink_name=headset_feed", "rate=44100", "channels=2", "format=float32le"}));
  ASSERT_TRUE(
      pulse.pactl({"load-module", "module-remap-source", "source_name=headset", "master=headset_feed.monitor"}));
  auto hum = pulse.playIntoSource("headset", "/dev/zero");
  ASSERT_TRUE(hum);
  ASSERT_TRUE(pulse.setDefaultSource("headset"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return heard.formatsSoFar().size() == 2; }, 30000));
  EXPECT_EQ(heard.formatsSoFar(), (std::vector<AudioFormat>{kSpeechMic, kHeadset}));

  mic.stop();
  std::lock_guard lock(heard.mutex);
  for (std::size_t frames : heard.frames) EXPECT_EQ(frames, MicrophoneCapture::kBlockFrames);
  EXPECT_EQ(heard.threads, std::vector<std::string>{"velmo.mic"});
}

// The sound server restarts while the user speaks (an update, a crashed
// Bluetooth stack): the capture says so, records the new server's
// microphone once it is there, and its blocks still add up to the time
// since it began, the time without a server being silence.
TEST(MicrophoneCapture, ComesBackWithTheSoundServerAndKeepsItsTime) {
  test::PulseServer pulse;
  ASSERT_TRUE(pulse.isRunning()) << pulse.log();
  pulse.exportEnvironment();
  ASSERT_TRUE(pulse.addSpeechSource("mic"));
  ASSERT_TRUE(pulse.setDefaultSource("mic"));
  test::ServerReports reports;
  CaptureOptions options;
  options.onServer = reports.sink();
  const auto told = [&] { return reports.told(); };
  Heard heard;
  MicrophoneCapture mic;
  mic.start(heard.sink(), options);
  ASSERT_TRUE(QTest::qWaitFor([&] { return heard.secondsSoFar() > 0.5; }, 30000));
  pulse.stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return told().size() == 1; }, 30000));
  ASSERT_TRUE(pulse.start()) << pulse.log();
  ASSERT_TRUE(pulse.addSpeechSource("mic"));
  ASSERT_TRUE(pulse.setDefaultSource("mic"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return told().size() == 2; }, 30000));
  EXPECT_EQ(told(), (std::vector<bool>{false, true}));
  auto speech = pulse.playIntoSource("mic", "/usr/share/pocketsphinx/test/data/goforward.raw");
  ASSERT_TRUE(speech);
  EXPECT_TRUE(QTest::qWaitFor([&] { return heard.loudest() > 0.05f; }, 30000)) << "nothing heard after the restart";
  // Blocks of 4096 frames (a quarter second at 16 kHz) lag behind by one.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        const double elapsed = std::chrono::duration<double>(CaptureOptions::Clock::now() - options.since).count();
        return std::fabs(elapsed - heard.secondsSoFar()) < 0.5;
      },
      30000))
      << heard.secondsSoFar() << " s heard in "
      << std::chrono::duration<double>(CaptureOptions::Clock::now() - options.since).count() << " s";
  mic.stop();
  std::lock_guard lock(heard.mutex);
  for (std::size_t frames : heard.frames) EXPECT_EQ(frames, MicrophoneCapture::kBlockFrames);
}

// Without a microphone the server's default input is the monitor of its
// output: recording it would hear this computer's own sound.
TEST(MicrophoneCapture, AMonitorOfTheOutputIsNoMicrophone) {
  test::PulseServer pulse;
  ASSERT_TRUE(pulse.isRunning()) << pulse.log();
  pulse.exportEnvironment();
  MicrophoneCapture mic;
  try {
    mic.start([](AudioBlock) {});
    ADD_FAILURE() << "recorded from the output's monitor";
  } catch (const MicrophoneCaptureError& e) {
    EXPECT_EQ(e.kind(), MicrophoneCaptureError::Kind::noInput);
    EXPECT_STREQ(e.what(),
                 "There's no microphone to record from. Connect one, or pick one in your sound settings.");
  }
  mic.stop();
}

TEST(MicrophoneCapture, WithoutASoundServerTheFailureSaysSo) {
  const std::string saved = getenv("PULSE_SERVER") ? getenv("PULSE_SERVER") : "";
  QTemporaryDir temporary;
  setenv("PULSE_SERVER", ("unix:" + temporary.path().toStdString() + "/no-such-server").c_str(), 1);
  MicrophoneCapture mic;
  try {
    mic.start([](AudioBlock) {});
    ADD_FAILURE() << "started without a server";
  } catch (const MicrophoneCaptureError& e) {
    EXPECT_EQ(e.kind(), MicrophoneCaptureError::Kind::engine);
    EXPECT_EQ(e.step(), "server");
    EXPECT_EQ(std::string(e.what()), "Couldn't record from the microphone (server, " + std::to_string(e.status()) +
                                         "). Check that the sound server (PulseAudio or PipeWire) is running.");
  }
  mic.stop();
  setenv("PULSE_SERVER", saved.c_str(), 1);
}

}  // namespace
}  // namespace velmo
