#include "app/meetings/live_transcriber.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "platform/audio_processes.h"
#include "platform/microphone_capture.h"
#include "platform/system_audio_tap.h"
#include "pulse/pulse_server.h"

namespace velmo {
namespace VELMO_UNITY_ID {

const std::string kGoForward = "/usr/share/pocketsphinx/test/data/goforward.raw";
// Where "go" begins in the recording (its own silence comes first).
constexpr double kFirstWordAt = 0.46;
constexpr double kRecordingSeconds = 2.786;

std::vector<float> speech16k() {
  std::ifstream in(kGoForward, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<float> out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::int16_t s;
    std::memcpy(&s, bytes.data() + 2 * i, 2);
    out[i] = s / 32768.0f;
  }
  return out;
}

// Call audio the way the tap delivers it: 48 kHz stereo float, in short
// blocks. `parts` alternates silence (seconds) and the recording.
std::vector<AudioBlock> callAudio(const std::vector<double>& silences) {
  const std::vector<float> speech = speech16k();
  std::vector<float> mono48;
  auto silence = [&](double seconds) { mono48.insert(mono48.end(), std::size_t(seconds * 48000), 0.0f); };
  for (std::size_t i = 0; i < silences.size(); ++i) {
    silence(silences[i]);
    if (i + 1 < silences.size())
      for (float s : speech) mono48.insert(mono48.end(), 3, s);  // held 16 kHz -> 48 kHz
  }
  std::vector<AudioBlock> blocks;
  const AudioFormat format{AudioFormat::Sample::float32, 48000, 2};
  for (std::size_t at = 0; at < mono48.size(); at += 960) {
    AudioBlock block;
    block.format = format;
    const std::size_t frames = std::min<std::size_t>(960, mono48.size() - at);
    std::vector<float> stereo;
    for (std::size_t i = 0; i < frames; ++i) stereo.insert(stereo.end(), 2, mono48[at + i]);
    block.bytes.resize(stereo.size() * sizeof(float));
    std::memcpy(block.bytes.data(), stereo.data(), block.bytes.size());
    blocks.push_back(std::move(block));
  }
  return blocks;
}

struct Result {
  std::string text;
  bool isFinal;
  double start;
  std::string thread;
};

struct Collected {
  std::mutex mutex;
  std::vector<Result> results;
  LiveTranscriber::OnResult handler() {
    return [this](std::string text, bool isFinal, double start) {
      char name[32] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      std::lock_guard lock(mutex);
      results.push_back({std::move(text), isFinal, start, name});
    };
  }
  std::vector<Result> finals() {
    std::lock_guard lock(mutex);
    std::vector<Result> out;
    for (const auto& r : results)
      if (r.isFinal && !r.text.empty()) out.push_back(r);
    return out;
  }
};

// Both sides of a call at once, each with its own time line from its own
// first block: the phrase is heard in final segments that start where its
// first word was spoken, after tentative texts, on the transcribers' own
// threads; finish() returns only after the last of them. The second round
// runs on speech models that the first one used.
TEST(LiveTranscriber, HearsEachSideOnItsOwnTimeLine) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const struct {
      std::vector<double> silences;  // before, between and after the phrases
    } sides[] = {
        {{1.5, 1.2, 1.5}},
        {{0.2, 2.0}},
    };
    std::vector<std::unique_ptr<LiveTranscriber>> transcribers;
    std::vector<std::unique_ptr<Collected>> collected;
    for (std::size_t i = 0; i < std::size(sides); ++i) {
      transcribers.push_back(std::make_unique<LiveTranscriber>());
      collected.push_back(std::make_unique<Collected>());
      transcribers[i]->feed(callAudio({0.5, 0.5}).front());  // before the start: dropped
      transcribers[i]->start("en_US", {"Velmo"}, collected[i]->handler());
    }
    std::vector<std::jthread> feeders;
    for (std::size_t i = 0; i < std::size(sides); ++i)
      feeders.emplace_back([&, i] {
        for (auto& block : callAudio(sides[i].silences)) transcribers[i]->feed(std::move(block));
      });
    feeders.clear();
    for (auto& transcriber : transcribers) transcriber->finish();

    for (std::size_t i = 0; i < std::size(sides); ++i) {
      SCOPED_TRACE(i);
      const auto finals = collected[i]->finals();
      const std::size_t phrases = sides[i].silences.size() - 1;
      ASSERT_EQ(finals.size(), phrases);
      double expected = 0;
      for (std::size_t p = 0; p < phrases; ++p) {
        expected += sides[i].silences[p] + (p ? kRecordingSeconds : 0);
        EXPECT_EQ(finals[p].text, "go forward ten meters");
        EXPECT_NEAR(finals[p].start, expected + kFirstWordAt, 0.15) << finals[p].text;
      }
      std::lock_guard lock(collected[i]->mutex);
      const auto& all = collected[i]->results;
      ASSERT_FALSE(all.empty());
      EXPECT_FALSE(all.front().isFinal);  // tentative text comes first
      for (const auto& r : all) EXPECT_EQ(r.thread, "velmo.listening");
    }

    // After finish() nothing more is taken.
    const std::size_t before = collected[0]->results.size();
    for (auto& block : callAudio({0.1, 0.5})) transcribers[0]->feed(std::move(block));
    transcribers[0]->finish();
    EXPECT_EQ(collected[0]->results.size(), before);
  }
}

// A posed call on a private sound server: "Zoom" (a player that calls itself
// us.zoom.Zoom) plays the other side's speech, and the user speaks into the
// default microphone. Captured and transcribed as the meeting notes do, each
// side is heard in its own final segment.
TEST(LiveTranscriber, TranscribesBothSidesOfAPosedCall) {
  test::PulseServer pulse;
  ASSERT_TRUE(pulse.isRunning()) << pulse.log();
  pulse.exportEnvironment();
  ASSERT_TRUE(pulse.addSpeechSource("mic"));
  ASSERT_TRUE(pulse.setDefaultSource("mic"));
  LiveTranscriber you, others;
  Collected heardYou, heardOthers;
  you.start("", {}, heardYou.handler());
  others.start("", {}, heardOthers.handler());

  // The call's speech with two seconds of silence first, so that it is
  // still to come when the capture begins.
  QTemporaryDir temporary;
  const std::string callFile = temporary.path().toStdString() + "/call.raw";
  {
    std::ifstream in(kGoForward, std::ios::binary);
    const std::string speech((std::istreambuf_iterator<char>(in)), {});
    std::ofstream out(callFile, std::ios::binary);
    out << std::string(64000, '\0') << speech << std::string(64000, '\0');
  }
  const auto zoom = pulse.play(callFile, {"--format=s16le", "--rate=16000", "--channels=1"},
                               {"application.id=us.zoom.Zoom", "application.name=Zoom"});
  ASSERT_TRUE(zoom);
  std::optional<std::uint32_t> zoomClient;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (const auto& p : AudioProcesses::all())
          if (p.bundleID.rfind("us.zoom", 0) == 0 && p.isRunningOutput) zoomClient = p.objectID;
        return zoomClient.has_value();
      },
      30000));
  SystemAudioTap tap;
  MicrophoneCapture mic;
  tap.start({*zoomClient}, [&](AudioBlock block) { others.feed(std::move(block)); });
  mic.start([&](AudioBlock block) { you.feed(std::move(block)); });
  auto spoken = pulse.playIntoSource("mic", kGoForward);
  ASSERT_TRUE(spoken);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !heardYou.finals().empty() && !heardOthers.finals().empty(); }, 60000));
  mic.stop();
  tap.stop();
  you.finish();
  others.finish();
  for (Collected* side : {&heardYou, &heardOthers}) {
    const auto finals = side->finals();
    ASSERT_FALSE(finals.empty());
    EXPECT_EQ(finals.front().text, "go forward ten meters");
  }
}

// Ending without waiting (a quit): the audio not recognised yet comes back
// in the recogniser's format, in order and whole, and nothing more is taken.
TEST(LiveTranscriber, TheAudioNotRecognisedYetCanBeTakenBack) {
  LiveTranscriber transcriber;
  Collected collected;
  transcriber.start("en-US", {}, collected.handler());
  // A minute at once: far more than the recogniser goes through meanwhile.
  const std::vector<double> silences(21, 0.1);
  const std::vector<AudioBlock> blocks = callAudio(silences);
  for (const AudioBlock& block : blocks) transcriber.feed(block);
  const double fed = 20 * kRecordingSeconds + 21 * 0.1;
  const double pending = transcriber.pendingSeconds();
  const AudioBlock unheard = transcriber.takeUnheard();
  EXPECT_EQ(unheard.format, (AudioFormat{AudioFormat::Sample::int16, 16000, 1}));
  const double taken = double(unheard.frames()) / 16000;
  EXPECT_GT(taken, fed / 2) << "most of it is still unheard";
  EXPECT_LE(taken, pending + 0.01);
  EXPECT_EQ(transcriber.pendingSeconds(), 0);
  for (const AudioBlock& block : callAudio({0.5, 0.5})) transcriber.feed(block);
  EXPECT_EQ(transcriber.pendingSeconds(), 0) << "nothing is taken after";
  transcriber.finish();
  EXPECT_EQ(transcriber.takeUnheard().frames(), 0u);
  // What came back ends where the minute ended: its last 0.1 s is the
  // closing silence, and before it the recording's end.
  const auto* samples = reinterpret_cast<const std::int16_t*>(unheard.bytes.data());
  const std::size_t count = unheard.bytes.size() / 2;
  ASSERT_GT(count, 3200u);
  EXPECT_TRUE(std::all_of(samples + count - 1000, samples + count, [](std::int16_t s) { return std::abs(s) < 64; }));
  EXPECT_TRUE(std::any_of(samples + count - 16000, samples + count - 1600, [](std::int16_t s) { return std::abs(s) > 500; }));
}

TEST(LiveTranscriber, OnlyEnglishIsHeardHere) {
  const struct {
    std::string language;
    std::string failure;  // empty: starts
  } cases[] = {
      {"en_US", ""},
      {"en_GB", ""},
      // Notes never go to a provider: the sentence says what the user can do.
      {"de_DE",
       "On-device dictation doesn't support German (Germany) yet. Meeting notes are always transcribed on this "
       "computer, which understands English only: pick English in Settings → Voice."},
      {"fr",
       "On-device dictation doesn't support French yet. Meeting notes are always transcribed on this computer, which "
       "understands English only: pick English in Settings → Voice."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    LiveTranscriber transcriber;
    Collected collected;
    try {
      transcriber.start(c.language, {}, collected.handler());
      EXPECT_EQ(c.failure, "");
    } catch (const LiveTranscriberError& e) {
      EXPECT_EQ(e.kind(), LiveTranscriberError::Kind::unsupportedLanguage);
      EXPECT_EQ(e.locale(), c.language);
      EXPECT_EQ(std::string(e.what()), c.failure);
    }
    // A failed start still finishes, at once, and takes nothing.
    for (auto& block : callAudio({0.1, 0.1})) transcriber.feed(std::move(block));
    transcriber.finish();
    if (!c.failure.empty()) {
      EXPECT_TRUE(collected.results.empty());
    }
  }
}

TEST(LiveTranscriber, FinishingWhatNeverStartedReturnsAtOnce) {
  LiveTranscriber transcriber;
  transcriber.finish();
  transcriber.finish();
}

}  // namespace
}  // namespace velmo
