// Live transcription of a call, both sides at once on two cores, the way
// meeting notes run it: the call's sound as the tap delivers it (48 kHz
// stereo float in 20 ms blocks) and the microphone's (48 kHz mono float in
// 4096-frame blocks), each side converted, queued and recognised by its own
// LiveTranscriber. The peer is pocketsphinx alone: two decoders given the
// same speech at 16 kHz directly, at once, on the same two cores.
//
// - Real-time factor per side: seconds of work for each second of audio,
//   the audio fed as fast as it comes (goal < 0.5).
// - From the end of the last word to its final segment, with the audio fed
//   at its own pace (the recogniser needs half a second of pause to know an
//   utterance ended; that wait is part of the figure).
#include <benchmark/benchmark.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "alternate.h"
#include "app/meetings/live_transcriber.h"
#include "platform/audio_decoder.h"
#include "platform/speech_recognizer.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string kData = "/usr/share/pocketsphinx/test/data/";

// Two cores of those this process may use.
void pinToTwoCores() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  cpu_set_t two;
  CPU_ZERO(&two);
  int taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &two);
      ++taken;
    }
  sched_setaffinity(0, sizeof two, &two);
}

std::vector<float> floats(const velmo::AudioDecoder::PCM& pcm) {
  std::vector<float> out(pcm.samples.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = pcm.samples[i] / 32768.0f;
  return out;
}

std::vector<velmo::AudioBlock> blocks(const std::vector<float>& samples, velmo::AudioFormat format, std::size_t frames) {
  std::vector<velmo::AudioBlock> out;
  const std::size_t step = frames * std::size_t(format.channels);
  for (std::size_t at = 0; at < samples.size(); at += step) {
    velmo::AudioBlock block;
    block.format = format;
    const std::size_t n = std::min(step, samples.size() - at);
    block.bytes.resize(n * sizeof(float));
    std::memcpy(block.bytes.data(), samples.data() + at, block.bytes.size());
    out.push_back(std::move(block));
  }
  return out;
}

const velmo::AudioFormat kCall{velmo::AudioFormat::Sample::float32, 48000, 2};
const velmo::AudioFormat kMicrophone{velmo::AudioFormat::Sample::float32, 48000, 1};

// About 10 seconds of read English per side (a different reading each).
struct Speech {
  std::vector<std::int16_t> you16k, others16k;
  std::vector<velmo::AudioBlock> you, others;
  double youSeconds = 0, othersSeconds = 0;
};

const Speech& speech() {
  static const Speech made = [] {
    namespace AudioDecoder = velmo::AudioDecoder;
    const std::string base = kData + "librivox/sense_and_sensibility_01_austen_64kb-";
    Speech s;
    for (const char* part : {"0870", "0880"}) {
      const auto pcm = AudioDecoder::decodeFile(base + part + ".wav", 16000, 1);
      s.you16k.insert(s.you16k.end(), pcm.samples.begin(), pcm.samples.end());
    }
    for (const char* part : {"0890", "0870"}) {
      const auto pcm = AudioDecoder::decodeFile(base + part + ".wav", 16000, 1);
      s.others16k.insert(s.others16k.end(), pcm.samples.begin(), pcm.samples.end());
    }
    std::vector<float> you, others;
    for (const char* part : {"0870", "0880"}) {
      const auto v = floats(AudioDecoder::decodeFile(base + part + ".wav", 48000, 1));
      you.insert(you.end(), v.begin(), v.end());
    }
    for (const char* part : {"0890", "0870"}) {
      const auto v = floats(AudioDecoder::decodeFile(base + part + ".wav", 48000, 2));
      others.insert(others.end(), v.begin(), v.end());
    }
    s.you = blocks(you, kMicrophone, 4096);
    s.others = blocks(others, kCall, 960);
    s.youSeconds = double(s.you16k.size()) / 16000;
    s.othersSeconds = double(s.others16k.size()) / 16000;
    return s;
  }();
  return made;
}

// Seconds from the first block fed to finish() returning, per side.
std::pair<double, double> ourSides() {
  const Speech& s = speech();
  velmo::LiveTranscriber you, others;
  you.start("en_US", {}, [](std::string, bool, double) {});
  others.start("en_US", {}, [](std::string, bool, double) {});
  double youSeconds = 0, othersSeconds = 0;
  {
    std::jthread a([&] {
      const auto start = Clock::now();
      for (const auto& block : s.you) you.feed(block);
      you.finish();
      youSeconds = velmo::bench::secondsSince(start);
    });
    std::jthread b([&] {
      const auto start = Clock::now();
      for (const auto& block : s.others) others.feed(block);
      others.finish();
      othersSeconds = velmo::bench::secondsSince(start);
    });
  }
  return {youSeconds, othersSeconds};
}

std::pair<double, double> peerSides() {
  const Speech& s = speech();
  velmo::SpeechRecognizer you, others;
  double youSeconds = 0, othersSeconds = 0;
  {
    std::jthread a([&] {
      const auto start = Clock::now();
      you.process(s.you16k.data(), s.you16k.size(), {});
      you.finish({});
      youSeconds = velmo::bench::secondsSince(start);
    });
    std::jthread b([&] {
      const auto start = Clock::now();
      others.process(s.others16k.data(), s.others16k.size(), {});
      others.finish({});
      othersSeconds = velmo::bench::secondsSince(start);
    });
  }
  return {youSeconds, othersSeconds};
}

void BM_BothSidesAtOnceRealTimeFactor(benchmark::State& state) {
  pinToTwoCores();
  const Speech& s = speech();
  // Two models loaded and cached beforehand, as after the first meeting.
  {
    velmo::SpeechRecognizer a, b;
  }
  std::vector<double> you, others, peerYou, peerOthers;
  const double loadBefore = velmo::bench::loadAverage();
  int round = 0;
  for (auto _ : state) {
    auto ours = [&] {
      const auto [y, o] = ourSides();
      you.push_back(y / s.youSeconds);
      others.push_back(o / s.othersSeconds);
    };
    auto peer = [&] {
      const auto [y, o] = peerSides();
      peerYou.push_back(y / s.youSeconds);
      peerOthers.push_back(o / s.othersSeconds);
    };
    if (round++ % 2 == 0) {
      ours();
      peer();
    } else {
      peer();
      ours();
    }
  }
  using velmo::bench::median;
  state.counters["audio_s"] = s.youSeconds;
  state.counters["rtf_you"] = median(you);
  state.counters["rtf_others"] = median(others);
  state.counters["pocketsphinx_rtf_you"] = median(peerYou);
  state.counters["pocketsphinx_rtf_others"] = median(peerOthers);
  state.counters["load1"] = std::max(loadBefore, velmo::bench::loadAverage());
}
BENCHMARK(BM_BothSidesAtOnceRealTimeFactor)->Unit(benchmark::kMillisecond)->Iterations(4);

// "go forward ten meters" after a second of silence, then a pause, fed at
// its own pace on both sides at once; the clock runs from the moment the
// end of "meters" was fed to the final text.
constexpr double kLead = 1.0;
constexpr double kLastWordEnds = 2.12;  // in the recording

std::vector<std::int16_t> goForward16k() {
  std::vector<std::int16_t> samples(std::size_t(kLead * 16000), 0);
  std::FILE* file = std::fopen((kData + "goforward.raw").c_str(), "rb");
  if (file) {
    std::int16_t buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 2, 4096, file)) > 0;) samples.insert(samples.end(), buffer, buffer + n);
    std::fclose(file);
  }
  samples.insert(samples.end(), 2 * 16000, 0);
  return samples;
}

// Feeds `samples` (16 kHz) as 20 ms blocks of 48 kHz stereo at their own
// pace through `feed`; gives the time the end of the last word was fed.
Clock::time_point feedPaced(const std::vector<std::int16_t>& samples,
                            const std::function<void(const std::int16_t*, std::size_t)>& feed) {
  const auto start = Clock::now();
  Clock::time_point lastWordFed{};
  const std::size_t step = 320;  // 20 ms
  for (std::size_t at = 0; at < samples.size(); at += step) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(at * 1000000 / 16000));
    feed(samples.data() + at, std::min(step, samples.size() - at));
    if (lastWordFed == Clock::time_point{} && double(at + step) / 16000 >= kLead + kLastWordEnds)
      lastWordFed = Clock::now();
  }
  return lastWordFed;
}

velmo::AudioBlock asCallBlock(const std::int16_t* samples, std::size_t count) {
  velmo::AudioBlock block;
  block.format = kCall;
  std::vector<float> out;
  out.reserve(count * 6);
  for (std::size_t i = 0; i < count; ++i) out.insert(out.end(), 6, samples[i] / 32768.0f);
  block.bytes.resize(out.size() * sizeof(float));
  std::memcpy(block.bytes.data(), out.data(), block.bytes.size());
  return block;
}

// Feeds both sides at once, paced; gives the seconds from the end of the
// last word to the first side's final text.
template <class Side>
double lastWordToFinal(Side& you, Side& others, std::atomic<bool>& finalHeard, std::atomic<Clock::rep>& finalAt,
                       const std::function<void(Side&, const std::int16_t*, std::size_t)>& feed) {
  const auto samples = goForward16k();
  Clock::time_point lastWordFed;
  {
    std::jthread other([&] { feedPaced(samples, [&](const std::int16_t* s, std::size_t n) { feed(others, s, n); }); });
    lastWordFed = feedPaced(samples, [&](const std::int16_t* s, std::size_t n) { feed(you, s, n); });
  }
  if (!finalHeard) return -1;
  return std::chrono::duration<double>(Clock::time_point(Clock::duration(finalAt.load())) - lastWordFed).count();
}

void BM_LastWordToFinalSegment(benchmark::State& state) {
  pinToTwoCores();
  {
    velmo::SpeechRecognizer a, b;
  }
  std::vector<double> ours, peer;
  int round = 0;
  for (auto _ : state) {
    auto runOurs = [&] {
      std::atomic<bool> heard{false};
      std::atomic<Clock::rep> at{0};
      velmo::LiveTranscriber you, others;
      you.start("en_US", {}, [&](std::string text, bool isFinal, double) {
        if (isFinal && !text.empty() && !heard.exchange(true)) at = Clock::now().time_since_epoch().count();
      });
      others.start("en_US", {}, [](std::string, bool, double) {});
      ours.push_back(lastWordToFinal<velmo::LiveTranscriber>(
          you, others, heard, at, [](velmo::LiveTranscriber& t, const std::int16_t* s, std::size_t n) {
            t.feed(asCallBlock(s, n));
          }));
      you.finish();
      others.finish();
    };
    auto runPeer = [&] {
      std::atomic<bool> heard{false};
      std::atomic<Clock::rep> at{0};
      velmo::SpeechRecognizer you, others;
      const velmo::SpeechRecognizer::OnResult onYou = [&](const velmo::SpeechRecognizer::Result& r) {
        if (r.isFinal && !r.text.empty() && !heard.exchange(true)) at = Clock::now().time_since_epoch().count();
      };
      peer.push_back(lastWordToFinal<velmo::SpeechRecognizer>(
          you, others, heard, at, [&](velmo::SpeechRecognizer& r, const std::int16_t* s, std::size_t n) {
            r.process(s, n, &r == &you ? onYou : velmo::SpeechRecognizer::OnResult{});
          }));
    };
    if (round++ % 2 == 0) {
      runOurs();
      runPeer();
    } else {
      runPeer();
      runOurs();
    }
  }
  state.counters["ours_ms"] = velmo::bench::median(ours) * 1e3;
  state.counters["pocketsphinx_ms"] = velmo::bench::median(peer) * 1e3;
  state.counters["load1"] = velmo::bench::loadAverage();
}
BENCHMARK(BM_LastWordToFinalSegment)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace
