#include "platform/system_audio_tap.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>

#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/audio_output.h"
#include "platform/audio_processes.h"
#include "pulse/pulse_server.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using namespace std::chrono_literals;

const std::string kSpeech = "/usr/share/pocketsphinx/test/data/goforward.raw";
const std::vector<std::string> kSpeechFormat = {"--format=s16le", "--rate=16000", "--channels=1"};
const std::vector<std::string> kToneFormat = {"--format=float32le", "--rate=48000", "--channels=1"};

// Tones well above speech recorded at 16 kHz (nothing above 8 kHz), so each
// source can be told apart in a mix.
constexpr double kOtherPlayerHz = 10000;
constexpr double kCueHz = 12500;

std::vector<float> tone(double hz, double seconds, int channels) {
  std::vector<float> samples;
  const int frames = int(seconds * 48000);
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) samples.push_back(float(0.3 * std::sin(2 * M_PI * hz * i / 48000)));
  return samples;
}

std::string toneFile(const std::string& folder, double hz) {
  const std::string path = folder + "/tone-" + std::to_string(int(hz)) + ".raw";
  const auto samples = tone(hz, 60, 1);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
  return path;
}

// The speech, ten times over (about 30 s), so that it outlasts the test.
std::string speechFile(const std::string& folder) {
  const std::string path = folder + "/speech.raw";
  std::ifstream in(kSpeech, std::ios::binary);
  const std::string once((std::istreambuf_iterator<char>(in)), {});
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < 10; ++i) out << once;
  return path;
}

// What a tap delivered, kept as mono 48 kHz.
struct Heard {
  mutable std::mutex mutex;
  std::vector<float> mono;
  std::vector<AudioFormat> formats;
  std::vector<std::string> threads;
  std::atomic<int> blocks{0};

  std::function<void(AudioBlock)> sink() {
    return [this](AudioBlock block) {
      char name[32] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      const auto* samples = reinterpret_cast<const float*>(block.bytes.data());
      std::lock_guard lock(mutex);
      if (formats.empty() || formats.back() != block.format) formats.push_back(block.format);
      if (threads.empty() || threads.back() != name) threads.push_back(name);
      for (std::size_t i = 0; i + 1 < block.bytes.size() / sizeof(float); i += 2)
        mono.push_back((samples[i] + samples[i + 1]) / 2);
      ++blocks;
    };
  }
  double seconds() const {
    std::lock_guard lock(mutex);
    return double(mono.size()) / 48000;
  }
  // The amplitude of a tone of `hz` in the last second (Goertzel).
  double amplitude(double hz) const {
    std::lock_guard lock(mutex);
    const std::size_t n = std::min<std::size_t>(mono.size(), 48000);
    const double w = 2 * M_PI * hz / 48000;
    double s1 = 0, s2 = 0;
    for (std::size_t i = mono.size() - n; i < mono.size(); ++i) {
      const double s = mono[i] + 2 * std::cos(w) * s1 - s2;
      s2 = s1;
      s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    return n ? 2 * std::sqrt(std::max(power, 0.0)) / double(n) : 0;
  }
  float peak() const {
    std::lock_guard lock(mutex);
    float peak = 0;
    for (float x : mono) peak = std::max(peak, std::fabs(x));
    return peak;
  }
};

std::optional<std::uint32_t> clientOf(const std::string& bundleID) {
  for (const auto& p : AudioProcesses::all())
    if (p.bundleID == bundleID && p.isRunningOutput) return p.objectID;
  return std::nullopt;
}

// This process has several clients (the process list's own, the sound
// output's): one of them plays.
bool ownSoundPlays() {
  for (const auto& p : AudioProcesses::all())
    if (p.pid == int(getpid()) && p.isRunningOutput) return true;
  return false;
}

// A posed call: "Zoom" speaks, another player plays a tone, and Velmo plays
// a cue of its own. The tap on Zoom hears Zoom alone; the tap on every app
// hears both players, also the one that began after it, and never Velmo.
TEST(SystemAudioTap, HearsTheChosenAppsAndNeverItsOwnSound) {
  test::PulseServer pulse;
  ASSERT_TRUE(pulse.isRunning()) << pulse.log();
  pulse.exportEnvironment();
  QTemporaryDir temporary;
  const std::string folder = temporary.path().toStdString();
  AudioOutput cue(1);
  cue.play(0, std::make_shared<const std::vector<float>>(tone(kCueHz, 60, 2)), 1.0f);
  ASSERT_TRUE(QTest::qWaitFor([] { return ownSoundPlays(); }, 30000));
  const auto zoom = pulse.play(speechFile(folder), kSpeechFormat, {"application.id=us.zoom.Zoom"});
  ASSERT_TRUE(zoom);
  ASSERT_TRUE(QTest::qWaitFor([] { return clientOf("us.zoom.Zoom") && ownSoundPlays(); }, 30000)) << [&] {
    std::string listed;
    for (const auto& p : AudioProcesses::all())
      listed += p.bundleID + " " + std::to_string(p.pid) + (p.isRunningInput ? " in" : "") +
                (p.isRunningOutput ? " out" : "") + "\n";
    return listed;
  }();

  Heard fromZoom, fromAll;
  SystemAudioTap zoomTap, allTap;
  zoomTap.start({*clientOf("us.zoom.Zoom")}, fromZoom.sink());
  allTap.start({}, fromAll.sink());
  const auto other = pulse.play(toneFile(folder, kOtherPlayerHz), kToneFormat, {"application.name=Music"});
  ASSERT_TRUE(other);

  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return fromAll.amplitude(kOtherPlayerHz) > 0.1 && fromZoom.peak() > 0.05 && fromAll.seconds() > 1.5 &&
               fromZoom.seconds() > 1.5;
      },
      30000))
      << fromAll.amplitude(kOtherPlayerHz) << " after " << fromAll.seconds() << " s";
  EXPECT_GT(fromAll.peak(), 0.3f);
  EXPECT_LT(fromAll.amplitude(kCueHz), 0.01);

  EXPECT_LT(fromZoom.amplitude(kOtherPlayerHz), 0.01);
  EXPECT_LT(fromZoom.amplitude(kCueHz), 0.01);

  for (const Heard* heard : {&fromZoom, &fromAll}) {
    std::lock_guard lock(heard->mutex);
    EXPECT_EQ(heard->formats, (std::vector<AudioFormat>{{AudioFormat::Sample::float32, 48000, 2}}));
    EXPECT_EQ(heard->threads, std::vector<std::string>{"velmo.callaudio"});
  }

  // Once stop() returns nothing more arrives, though the sound plays on.
  zoomTap.stop();
  const int blocks = fromZoom.blocks;
  Heard check;
  SystemAudioTap checkTap;
  checkTap.start({}, check.sink());
  ASSERT_TRUE(QTest::qWaitFor([&] { return check.seconds() > 0.5; }, 30000));
  EXPECT_EQ(fromZoom.blocks, blocks);
  zoomTap.stop();  // twice does nothing
}

// A call app that begins to play only after notes began is heard too, and
// so is its next stream when it opens another.
TEST(SystemAudioTap, TakesInStreamsThatBeginLater) {
  test::PulseServer pulse;
  ASSERT_TRUE(pulse.isRunning()) << pulse.log();
  pulse.exportEnvironment();
  QTemporaryDir temporary;
  const std::string tones = toneFile(temporary.path().toStdString(), kOtherPlayerHz);
  Heard heard;
  SystemAudioTap tap;
  tap.start({}, heard.sink());
  for (int round = 0; round < 2; ++round) {
    auto player = pulse.play(tones, kToneFormat, {"application.id=us.zoom.Zoom"});
    ASSERT_TRUE(player);
    EXPECT_TRUE(QTest::qWaitFor([&] { return heard.amplitude(kOtherPlayerHz) > 0.1; }, 30000)) << round;
    player.reset();
    // The ended stream's capture is let go, so the mix goes quiet.
    EXPECT_TRUE(QTest::qWaitFor([&] { return heard.amplitude(kOtherPlayerHz) < 0.01; }, 30000)) << round;
  }
  tap.stop();
}

TEST(SystemAudioTap, WithoutASoundServerItFailsAtTheFirstStep) {
  const std::string saved = getenv("PULSE_SERVER") ? getenv("PULSE_SERVER") : "";
  QTemporaryDir temporary;
  const std::string nowhere = temporary.path().toStdString() + "/no-such-server";
  setenv("PULSE_SERVER", ("unix:" + nowhere).c_str(), 1);
  SystemAudioTap tap;
  tap.stop();  // never started: nothing to do
  try {
    tap.start({}, [](AudioBlock) {});
    ADD_FAILURE() << "started without a server";
  } catch (const SystemAudioTapError& e) {
    EXPECT_EQ(e.step(), "tap");
    EXPECT_NE(e.status(), 0);
    EXPECT_EQ(std::string(e.what()), "Couldn't record the call's audio (tap, " + std::to_string(e.status()) +
                                         "). Check that the sound server (PulseAudio or PipeWire) is running.");
  }
  tap.stop();
  tap.stop();
  setenv("PULSE_SERVER", saved.c_str(), 1);
}

}  // namespace
}  // namespace velmo
