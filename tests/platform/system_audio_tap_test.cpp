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
#include <optional>
#include <thread>

#include "platform/audio_decoder.h"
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

// `seconds` of a tone, then `pause` seconds of silence: a call app's stream
// that begins with a sound whose start and length can be found again.
std::string burstFile(const std::string& folder, double hz, double seconds, double pause) {
  const std::string path = folder + "/burst-" + std::to_string(int(hz)) + "-" + std::to_string(int(seconds * 1000)) +
                           "-" + std::to_string(int(pause * 1000)) + ".raw";
  std::vector<float> samples = tone(hz, seconds, 1);
  samples.resize(samples.size() + std::size_t(pause * 48000), 0.0f);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
  return path;
}

// Where a tone of `hz` sounds in 48 kHz mono samples: each stretch's start
// and length in seconds, found in 5 ms windows.
struct Stretch {
  double start = 0;
  double length = 0;
};
std::vector<Stretch> stretchesOf(const std::vector<float>& mono, double hz) {
  constexpr std::size_t kWindow = 240;
  std::vector<Stretch> found;
  bool sounding = false;
  const double w = 2 * M_PI * hz / 48000;
  for (std::size_t at = 0; at + kWindow <= mono.size(); at += kWindow) {
    double s1 = 0, s2 = 0;
    for (std::size_t i = at; i < at + kWindow; ++i) {
      const double s = mono[i] + 2 * std::cos(w) * s1 - s2;
      s2 = s1;
      s1 = s;
    }
    const double amplitude = 2 * std::sqrt(std::max(s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2, 0.0)) / kWindow;
    const bool now = amplitude > 0.1;
    if (now && !sounding) found.push_back({double(at) / 48000, 0});
    if (now) found.back().length += double(kWindow) / 48000;
    sounding = now;
  }
  return found;
}

std::vector<float> mono(const std::vector<float>& stereo) {
  std::vector<float> out(stereo.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = (stereo[2 * i] + stereo[2 * i + 1]) / 2;
  return out;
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
  // The amplitude of a tone of `hz` in the last `seconds` (Goertzel).
  double amplitude(double hz, double seconds = 1) const {
    std::lock_guard lock(mutex);
    const std::size_t n = std::min<std::size_t>(mono.size(), std::size_t(seconds * 48000));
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
  std::vector<float> samples(std::size_t from = 0) const {
    std::lock_guard lock(mutex);
    return std::vector<float>(mono.begin() + std::ptrdiff_t(std::min(from, mono.size())), mono.end());
  }
  // Waits until `seconds` more than now have been handed on.
  bool waitForMore(double seconds) const {
    const double until = this->seconds() + seconds;
    return QTest::qWaitFor([&] { return this->seconds() >= until; }, 30000);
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

// The call app opens a stream of its own after the notes began, from a
// connection of its own as browsers do: it is heard, and no other app is.
TEST(SystemAudioTap, FollowsTheCallAppsLaterStreams) {
  test::PulseServer pulse;
  ASSERT_TRUE(pulse.isRunning()) << pulse.log();
  pulse.exportEnvironment();
  QTemporaryDir temporary;
  const std::string tones = toneFile(temporary.path().toStdString(), kOtherPlayerHz);
  // The call app's first client: the one the notes found when they began.
  const auto first = pulse.play(speechFile(temporary.path().toStdString()), kSpeechFormat,
                                {"application.id=us.zoom.Zoom"});
  ASSERT_TRUE(first);
  ASSERT_TRUE(QTest::qWaitFor([] { return clientOf("us.zoom.Zoom").has_value(); }, 30000));
  Heard heard;
  SystemAudioTap tap;
  tap.start({*clientOf("us.zoom.Zoom")}, heard.sink(), "us.zoom");
  const auto music = pulse.play(toneFile(temporary.path().toStdString(), kCueHz), kToneFormat,
                                {"application.name=Music"});
  const auto later = pulse.play(tones, kToneFormat, {"application.id=us.zoom.Zoom"});
  ASSERT_TRUE(music && later);
  EXPECT_TRUE(QTest::qWaitFor([&] { return heard.amplitude(kOtherPlayerHz) > 0.1 && heard.seconds() > 1.5; }, 30000))
      << heard.amplitude(kOtherPlayerHz) << " after " << heard.seconds() << " s";
  EXPECT_LT(heard.amplitude(kCueHz), 0.01) << "another app is not the call";
  tap.stop();
}

// How well `heard` (16 kHz mono) holds `source` from `lag` samples on: the
// correlation of the two over `count` samples from `from`.
double correlation(const std::vector<std::int16_t>& source, const std::vector<std::int16_t>& heard, long lag,
                   std::size_t from, std::size_t count) {
  double both = 0, s2 = 0, h2 = 0;
  for (std::size_t i = from; i < std::min(source.size(), from + count); ++i) {
    const long j = long(i) + lag;
    if (j < 0 || j >= long(heard.size())) continue;
    both += double(source[i]) * heard[std::size_t(j)];
    s2 += double(source[i]) * source[i];
    h2 += double(heard[std::size_t(j)]) * heard[std::size_t(j)];
  }
  return s2 > 0 && h2 > 0 ? both / std::sqrt(s2 * h2) : 0;
}

long bestLag(const std::vector<std::int16_t>& source, const std::vector<std::int16_t>& heard, long from, long to,
             std::size_t start, std::size_t count) {
  long best = from;
  double most = -2;
  for (long lag = from; lag <= to; ++lag) {
    const double c = correlation(source, heard, lag, start, count);
    if (c > most) {
      most = c;
      best = lag;
    }
  }
  return best;
}

// What the call side's recogniser is given is what the call app played: the
// same samples at 16 kHz, in time, without gaps, stretches or distortion.
TEST(SystemAudioTap, TheCallReachesTheRecogniserAsItWasPlayed) {
  test::PulseServer pulse;
  ASSERT_TRUE(pulse.isRunning()) << pulse.log();
  pulse.exportEnvironment();
  const std::string clip = "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0870.wav";
  const AudioDecoder::PCM source = AudioDecoder::decodeFile(clip, 16000, 1);
  ASSERT_GT(source.samples.size(), 16000u * 5);

  std::mutex mutex;
  std::vector<std::int16_t> heard;
  StreamingConverter converter({AudioFormat::Sample::int16, 16000, 1});
  SystemAudioTap tap;
  bool heldUp = false;
  tap.start({}, [&](AudioBlock block) {
    const auto converted = converter.convert(block);
    if (!converted) return;
    const auto* samples = reinterpret_cast<const std::int16_t*>(converted->bytes.data());
    const std::size_t count = converted->bytes.size() / 2;
    bool holdUp = false;
    {
      std::lock_guard lock(mutex);
      heard.insert(heard.end(), samples, samples + count);
      std::size_t loud = 0;
      while (loud < heard.size() && std::abs(heard[loud]) < 1000) ++loud;
      holdUp = !heldUp && loud < heard.size() && heard.size() > loud + 32000;
      heldUp = heldUp || holdUp;
    }
    // Two seconds into the words the tap's thread is held up for 0.4 s, as
    // a loaded machine does now and then: the words of that time come late.
    if (holdUp) std::this_thread::sleep_for(400ms);
  }, "us.zoom");
  auto zoom = pulse.play(clip, {}, {"application.id=us.zoom.Zoom"});
  ASSERT_TRUE(zoom);
  ASSERT_TRUE(zoom->waitForEnd(60s));
  // Silence follows the words (the tap keeps the call's time line).
  const auto enough = [&] {
    std::lock_guard lock(mutex);
    std::size_t first = 0;
    while (first < heard.size() && std::abs(heard[first]) < 300) ++first;
    return first < heard.size() && heard.size() > first + source.samples.size() + 8000;
  };
  ASSERT_TRUE(QTest::qWaitFor(enough, 30000));
  tap.stop();
  std::lock_guard lock(mutex);

  // Where the clip begins: near its first loud sample, then exactly.
  std::size_t loudSource = 0, loudHeard = 0;
  while (std::abs(source.samples[loudSource]) < 1000) ++loudSource;
  while (std::abs(heard[loudHeard]) < 1000) ++loudHeard;
  const long rough = long(loudHeard) - long(loudSource);
  const long lag = bestLag(source.samples, heard, rough - 400, rough + 400, loudSource, 16000);
  const double whole = correlation(source.samples, heard, lag, 0, source.samples.size());
  EXPECT_GT(whole, 0.98) << "lag " << lag;
  // Every half second lines up where the first did: nothing was dropped or
  // put in between.
  for (std::size_t from = 0; from + 8000 <= source.samples.size(); from += 8000) {
    double energy = 0;
    for (std::size_t i = from; i < from + 8000; ++i) energy += double(source.samples[i]) * source.samples[i];
    if (energy < 8000.0 * 300 * 300) continue;  // a pause: nothing to line up
    EXPECT_EQ(bestLag(source.samples, heard, lag - 800, lag + 800, from, 8000), lag) << "at " << from / 16000.0 << " s";
  }
}

// A call app opens a stream after another (a new device, a reconnect, the
// next call), with pauses between. Every other time the output device takes
// a while to wake (its sink is suspended until then, as a headset's is); the
// other times it is awake and the stream plays at once. Each stream is heard
// whole (on an awake output, all but the moments a loaded machine may take
// to reach a stream that already plays), and its sound lies on the tap's
// time line where the clock says it was played: the call's side keeps the
// wall clock's time, in step with the microphone's.
TEST(SystemAudioTap, TenNewStreamsAreHeardWholeAndKeepTheCallInTime) {
  test::PulseServer pulse;
  ASSERT_TRUE(pulse.isRunning()) << pulse.log();
  pulse.exportEnvironment();
  QTemporaryDir temporary;
  const std::string burst = burstFile(temporary.path().toStdString(), kOtherPlayerHz, 0.3, 0.2);
  const std::string sink = test::PulseServer::kSink;
  Heard heard;
  SystemAudioTap tap;
  const CaptureOptions options;
  const auto clock = [&] { return std::chrono::duration<double>(CaptureOptions::Clock::now() - options.since).count(); };
  tap.start({}, heard.sink(), "us.zoom", options);
  constexpr int kStreams = 10;
  // When each waking device woke: between these times.
  std::vector<std::optional<std::pair<double, double>>> woke;
  for (int i = 0; i < kStreams; ++i) {
    const bool waking = i % 2 == 0;
    if (waking) {
      ASSERT_TRUE(pulse.pactl({"suspend-sink", sink, "1"}));
    }
    auto zoom = pulse.play(burst, kToneFormat, {"application.id=us.zoom.Zoom"});
    ASSERT_TRUE(zoom);
    if (waking) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return pulse.sinkInputCount() == 1; }, 30000)) << i;
      ASSERT_TRUE(heard.waitForMore(0.3 + 0.1 * i)) << i;
      const double before = clock();
      ASSERT_TRUE(pulse.pactl({"suspend-sink", sink, "0"}));
      woke.emplace_back(std::pair(before, clock()));
    } else {
      woke.emplace_back();
    }
    ASSERT_TRUE(zoom->waitForEnd(30s)) << i;
    ASSERT_TRUE(heard.waitForMore(0.3)) << i;  // a pause without a stream
  }
  // What was handed on adds up to the time since the tap began.
  EXPECT_TRUE(QTest::qWaitFor([&] { return std::fabs(clock() - heard.seconds()) < 0.3; }, 30000))
      << clock() - heard.seconds() << " s short of the time since the tap began";
  tap.stop();
  const std::vector<Stretch> inTap = stretchesOf(heard.samples(), kOtherPlayerHz);
  ASSERT_EQ(inTap.size(), std::size_t(kStreams)) << [&] {
    std::string found;
    for (const Stretch& stretch : inTap) found += " " + std::to_string(stretch.start) + "+" + std::to_string(stretch.length);
    return "sounding at (s):" + found;
  }();
  double drift = 0, lost = 0;
  for (int i = 0; i < kStreams; ++i) {
    lost = std::max(lost, 0.3 - inTap[i].length);
    if (!woke[i]) {
      EXPECT_NEAR(inTap[i].length, 0.3, 0.15) << "stream " << i << " not heard whole";
      continue;
    }
    EXPECT_NEAR(inTap[i].length, 0.3, 0.02) << "stream " << i << " not heard whole";
    // The sound begins as the device wakes (plus the fragments on the way).
    const auto [before, after] = *woke[i];
    drift = std::max(drift, inTap[i].start < before ? before - inTap[i].start : std::max(0.0, inTap[i].start - after));
  }
  RecordProperty("drift_ms", int(drift * 1000));
  RecordProperty("start_lost_ms", int(lost * 1000));
  EXPECT_LE(drift, 0.3) << "a stream's sound lay " << drift << " s away from when it was played";
}

// A stream of the call pauses for a while (0.3 to 2 s) beside another that
// plays on, then resumes: all of its sound is heard. It is paused by the
// call app (corked), or its output device sleeps (a headset that switches
// profiles: its sink is suspended, and nothing of the stream is delivered
// meanwhile). The pause falls within its sound, which goes on after it.
TEST(SystemAudioTap, AStreamPausedBesideAnotherLosesNothingWhenItResumes) {
  test::PulseServer pulse;
  ASSERT_TRUE(pulse.isRunning()) << pulse.log();
  pulse.exportEnvironment();
  ASSERT_TRUE(pulse.pactl(
      {"load-module", "module-null-sink", "sink_name=headset", "rate=48000", "channels=2", "format=float32le"}));
  QTemporaryDir temporary;
  const std::string folder = temporary.path().toStdString();
  constexpr double kSounding = 1.5;
  const auto call = pulse.play(toneFile(folder, kOtherPlayerHz), kToneFormat, {"application.id=us.zoom.Zoom"});
  ASSERT_TRUE(call);
  // Silence first: the moments a loaded machine may take to reach a stream
  // that already plays are not what this is about.
  const std::string sound = [&] {
    const std::string path = folder + "/paused.raw";
    std::vector<float> samples(std::size_t(0.3 * 48000), 0.0f);
    const std::vector<float> sounding = tone(kCueHz, kSounding, 1);
    samples.insert(samples.end(), sounding.begin(), sounding.end());
    samples.resize(samples.size() + std::size_t(0.2 * 48000), 0.0f);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
    return path;
  }();
  Heard heard;
  SystemAudioTap tap;
  tap.start({}, heard.sink(), "us.zoom");
  ASSERT_TRUE(QTest::qWaitFor([&] { return heard.amplitude(kOtherPlayerHz) > 0.1; }, 30000));
  const struct {
    bool corked;  // else its device sleeps
    double seconds;
  } pauses[] = {{true, 0.3}, {true, 1.0}, {true, 2.0}, {false, 0.3}, {false, 1.0}, {false, 2.0}};
  for (const auto& pause : pauses) {
    const std::string name = std::string(pause.corked ? "corked" : "asleep") + " for " + std::to_string(pause.seconds);
    const std::size_t from = std::size_t(heard.seconds() * 48000);
    auto other = pulse.player(sound, kToneFormat, {"application.id=us.zoom.Zoom"}, 100, "headset");
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->waitFor("PLAYING", 30s)) << name;
    // Its sound has begun (in the last 50 ms).
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.amplitude(kCueHz, 0.05) > 0.1; }, 30000)) << name;
    if (pause.corked) {
      ASSERT_TRUE(other->cork(30s)) << name;
    } else {
      ASSERT_TRUE(pulse.pactl({"suspend-sink", "headset", "1"})) << name;
    }
    ASSERT_TRUE(heard.waitForMore(pause.seconds)) << name;
    if (pause.corked) {
      ASSERT_TRUE(other->uncork(30s)) << name;
    } else {
      ASSERT_TRUE(pulse.pactl({"suspend-sink", "headset", "0"})) << name;
    }
    ASSERT_TRUE(other->waitFor("ENDED", 30s)) << name;
    ASSERT_TRUE(heard.waitForMore(0.5)) << name;
    const std::vector<Stretch> stretches = stretchesOf(heard.samples(from), kCueHz);
    double sounded = 0;
    for (const Stretch& stretch : stretches) sounded += stretch.length;
    EXPECT_NEAR(sounded, kSounding, 0.05) << name;
    EXPECT_GE(stretches.size(), 2u) << name << ": the pause fell outside the sound";
  }
  tap.stop();
}

// The sound server restarts during a call (an update, a crashed Bluetooth
// stack): the tap says so, reaches the new server, hears the call app's new
// stream, and its time line went on in silence meanwhile.
TEST(SystemAudioTap, HearsTheCallAgainAfterTheSoundServerRestarts) {
  test::PulseServer pulse;
  ASSERT_TRUE(pulse.isRunning()) << pulse.log();
  pulse.exportEnvironment();
  QTemporaryDir temporary;
  const std::string tones = toneFile(temporary.path().toStdString(), kOtherPlayerHz);
  test::ServerReports reports;
  CaptureOptions options;
  options.onServer = reports.sink();
  const auto told = [&] { return reports.told(); };
  Heard heard;
  SystemAudioTap tap;
  tap.start({}, heard.sink(), "us.zoom", options);
  {
    auto zoom = pulse.play(tones, kToneFormat, {"application.id=us.zoom.Zoom"});
    ASSERT_TRUE(zoom);
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.amplitude(kOtherPlayerHz) > 0.1; }, 30000));
    pulse.stop();
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return told().size() == 1; }, 30000));
  EXPECT_EQ(told(), std::vector<bool>{false});
  ASSERT_TRUE(heard.waitForMore(1.0)) << "the time without a server is silence";
  EXPECT_LT(heard.amplitude(kOtherPlayerHz), 0.01);
  ASSERT_TRUE(pulse.start()) << pulse.log();
  ASSERT_TRUE(QTest::qWaitFor([&] { return told().size() == 2; }, 30000));
  EXPECT_EQ(told(), (std::vector<bool>{false, true}));
  auto zoom = pulse.play(tones, kToneFormat, {"application.id=us.zoom.Zoom"});
  ASSERT_TRUE(zoom);
  EXPECT_TRUE(QTest::qWaitFor([&] { return heard.amplitude(kOtherPlayerHz) > 0.1; }, 30000))
      << "the call is not heard after the restart";
  // Its blocks still add up to the time since it began.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        const double elapsed = std::chrono::duration<double>(CaptureOptions::Clock::now() - options.since).count();
        return std::fabs(elapsed - heard.seconds()) < 0.3;
      },
      30000));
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
