#include "core/sound_design.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "core/regex.h"
#include "installed.h"

using namespace velmo;

namespace VELMO_UNITY_ID {

using Sound = SoundDesign::Sound;

struct Recipe {
  Sound sound;
  std::size_t frames;
  double peakDecibels;
};

const Recipe kRecipes[] = {
    {Sound::open, 24000, -14.5},   {Sound::close, 19200, -17},   {Sound::send, 10560, -19},
    {Sound::done, 33600, -15},     {Sound::copy, 7680, -22},     {Sound::insert, 14400, -15.5},
    {Sound::attention, 19200, -15.5}, {Sound::error, 19200, -16}, {Sound::tick, 2880, -29},
};

double energy(const std::vector<float>& channel, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  double sum = 0;
  const std::size_t end = std::min(to, channel.size());
  for (std::size_t i = from; i < end; ++i) sum += static_cast<double>(channel[i]) * channel[i];
  return sum;
}

TEST(SoundDesign, NamesInOrder) {
  std::string names;
  for (Sound s : SoundDesign::allCases) names += SoundDesign::name(s) + " ";
  EXPECT_EQ(names, "open close send done copy insert attention error tick ");
  EXPECT_EQ(SoundDesign::soundNamed("tick"), Sound::tick);
  EXPECT_FALSE(SoundDesign::soundNamed("Tick").has_value());
  EXPECT_FALSE(SoundDesign::soundNamed("beep").has_value());
}

TEST(SoundDesign, EveryCueHasItsLengthPeakAndSilentEnd) {
  for (const Recipe& r : kRecipes) {
    SCOPED_TRACE(SoundDesign::name(r.sound));
    const StereoSignal s = SoundDesign::render(r.sound);
    EXPECT_EQ(s.frameCount(), r.frames);
    EXPECT_EQ(s.right.size(), r.frames);
    EXPECT_EQ(s.left.back(), 0.0f);
    EXPECT_EQ(s.right.back(), 0.0f);
    const double target = std::pow(10.0, r.peakDecibels / 20);
    EXPECT_NEAR(s.peak(), target, target * 1e-6);
    for (float v : s.left) ASSERT_TRUE(std::isfinite(v));
    // Rendering again gives the very same samples.
    const StereoSignal again = SoundDesign::render(r.sound);
    EXPECT_EQ(again.left, s.left);
    EXPECT_EQ(again.right, s.right);
  }
  EXPECT_NEAR(SoundDesign::render(Sound::tick).peak(), 0.0355, 0.0001);
  EXPECT_NEAR(SoundDesign::render(Sound::open).peak(), 0.188, 0.001);
}

TEST(Synth, TickNoiseSteps) {
  Synth synth(2880, 48000);
  synth.noise(0, 0.02, 0.4, 6000);
  const auto& left = synth.left();
  for (std::size_t i = 960; i < left.size(); ++i) ASSERT_EQ(left[i], 0.0f) << i;
  // The level flips only on frames that clock the register: every eighth one.
  int flips = 0;
  for (std::size_t i = 1; i < 960; ++i) {
    if (left[i] == 0 || left[i - 1] == 0) continue;
    if ((left[i] > 0) != (left[i - 1] > 0)) {
      EXPECT_EQ(i % 8, 7u) << i;
      ++flips;
    }
  }
  EXPECT_GT(flips, 10);
  EXPECT_EQ(synth.left(), synth.right());  // centred
}

TEST(Synth, VoicesArePlacedAndCut) {
  Synth beyond(1000, 48000);
  beyond.triangle(440, 1.0, 0.1, 0.5);  // starts at frame 48000
  beyond.pulse(440, 0.5, 0.1, 0.5, 0.5);
  beyond.noise(0.03, 0.01, 0.5, 6000);
  EXPECT_EQ(energy(beyond.left()) + energy(beyond.right()), 0);

  Synth past(1000, 48000);
  past.pulse(440, 0.01, 1.0, 0.5, 0.5);  // frames 480 to 999
  EXPECT_EQ(energy(past.left(), 0, 481), 0);  // frame 480 is the phase's first step at zero attack
  EXPECT_GT(energy(past.left(), 481, 1000), 0);

  Synth echoed(1000, 48000);
  echoed.triangle(440, 0, 0.005, 0.5);  // frames 0 to 239
  echoed.echo(0.01, 0.5);               // repeated 480 frames later
  EXPECT_EQ(energy(echoed.left(), 240, 480), 0);
  EXPECT_GT(energy(echoed.left(), 480, 720), 0);
  EXPECT_NEAR(energy(echoed.right(), 480, 720), energy(echoed.left(), 480, 720) * 0.85 * 0.85, 1e-9);
  echoed.echo(1000.0 / 48000.0, 1);  // a delay of the whole buffer does nothing
  echoed.echo(1.0, 1);               // nor a longer one
}

TEST(Synth, PanPlacesTheVoice) {
  Synth openFirst(24000, 48000);
  openFirst.pulse(523.25, 0, 0.06, 0.32, 0.25, -0.18);
  EXPECT_GT(energy(openFirst.left()), energy(openFirst.right()));

  Synth close(19200, 48000);
  const double notes[] = {783.99, 659.26, 523.25};
  for (int k = 0; k < 3; ++k) close.pulse(notes[k], k * 0.04, k == 2 ? 0.14 : 0.05, 0.3, 0.125, 0.18 - 0.12 * k);
  // First note (frames 0 to 1919, alone): right; last note alone (frames 4320 on): left.
  EXPECT_GT(energy(close.right(), 0, 1920), energy(close.left(), 0, 1920));
  EXPECT_GT(energy(close.left(), 4320), energy(close.right(), 4320));
}

TEST(StereoSignal, Measures) {
  EXPECT_EQ(StereoSignal{}.peak(), 0);
  EXPECT_EQ(StereoSignal{}.ringTime(20), 0);
  EXPECT_EQ(StereoSignal{}.warmth(), 0);

  // Windows of 480 frames at levels 0.5, 1, 0.5, 0.25, 0.6, then a short last window at 0.1.
  StereoSignal steps;
  for (float level : {0.5f, 1.0f, 0.5f, 0.25f, 0.6f})
    for (int i = 0; i < 480; ++i) {
      steps.left.push_back(level);
      steps.right.push_back(-level);
    }
  for (int i = 0; i < 100; ++i) {
    steps.left.push_back(0.1f);
    steps.right.push_back(0.1f);
  }
  EXPECT_EQ(steps.peak(), 1.0f);
  EXPECT_NEAR(steps.ringTime(6.0206), 0.03, 1e-12);  // the last window at half the loudest is window 4
  EXPECT_NEAR(steps.ringTime(3), 0, 1e-12);          // nothing after window 1 is within 3 dB
  EXPECT_NEAR(steps.ringTime(40), 0.04, 1e-12);

  // A low hum is warmer than a high whistle.
  const StereoSignal low = SoundDesign::render(Sound::error);
  const StereoSignal high = SoundDesign::render(Sound::copy);
  EXPECT_GT(low.warmth(), high.warmth());
  EXPECT_GT(SoundDesign::render(Sound::done).ringTime(20), SoundDesign::render(Sound::tick).ringTime(20));
}

std::string run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
  std::string out;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  return out;
}

// The written file checked by an independent reader.
TEST(SoundDesign, WrittenWAVReadsBackWithSox) {
  VELMO_NEEDS(test::notInstalled("sox", "sox"));
  const auto dir = std::filesystem::temp_directory_path() / ("velmo-sound-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  for (const Recipe& r : {kRecipes[0], kRecipes[8]}) {
    SCOPED_TRACE(SoundDesign::name(r.sound));
    const std::string path = (dir / (SoundDesign::name(r.sound) + ".wav")).string();
    SoundDesign::writeWAV(SoundDesign::render(r.sound), path);
    EXPECT_EQ(run("sox --i -r '" + path + "'"), "48000\n");
    EXPECT_EQ(run("sox --i -c '" + path + "'"), "2\n");
    EXPECT_EQ(run("sox --i -s '" + path + "'"), std::to_string(r.frames) + "\n");
    EXPECT_NEAR(std::stod(run("sox --i -D '" + path + "'")), r.frames / 48000.0, 1e-6);

    const std::string stat = run("sox '" + path + "' -n stat");
    const Regex maxAmp(R"(Maximum amplitude:\s+(\S+))"), minAmp(R"(Minimum amplitude:\s+(\S+))");
    const auto max = maxAmp.firstMatch(stat), min = minAmp.firstMatch(stat);
    ASSERT_TRUE(max && min) << stat;
    const double peak = std::max(std::fabs(std::stod(*max->group(1))), std::fabs(std::stod(*min->group(1))));
    EXPECT_NEAR(peak, std::pow(10.0, r.peakDecibels / 20), 2e-6) << stat;
  }
  EXPECT_THROW(SoundDesign::writeWAV(SoundDesign::render(Sound::tick), (dir / "missing" / "x.wav").string()),
               SoundDesignError);
  std::filesystem::remove_all(dir);
}

}  // namespace
