// How well the call's side of meeting notes hears, beside the same clips
// recognised offline: word error rates over pocketsphinx's read-English test
// clips (Sense and Sensibility, five sentences, with their transcription).
//
// - offline: the clip's 16 kHz samples given to the recogniser directly
//   (the peer).
// - converted: the clip as the call's capture hands it on (48 kHz stereo
//   float in 20 ms blocks) through a LiveTranscriber, without a sound
//   server: what the conversion does.
// - call: the clip played by a posed call app on a private sound server
//   (PulseAudio, a null sink) and heard through the tap that follows the
//   app, into a LiveTranscriber, as meeting notes hear a call.
//
// A rate is the words substituted, dropped and added over the words of the
// transcription (lower case, without punctuation), all five clips together.
// The sound server runs in real time: one round takes about a minute.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "alternate.h"
#include "app/meetings/live_transcriber.h"
#include "platform/audio_decoder.h"
#include "platform/speech_recognizer.h"
#include "platform/system_audio_tap.h"
#include "pulse/pulse_server.h"

namespace {

using namespace std::chrono_literals;
const std::string kClips = "/usr/share/pocketsphinx/test/data/librivox/";

struct Clip {
  std::string file;
  std::vector<std::string> words;  // the transcription
};

std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text + " ") {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'') {
      word += char(std::tolower(static_cast<unsigned char>(c)));
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

std::vector<Clip> clips() {
  std::vector<Clip> out;
  std::ifstream in(kClips + "transcription");
  for (std::string line; std::getline(in, line);) {
    const auto open = line.rfind('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string text = line.substr(0, open);
    for (const char* tag : {"<s>", "</s>"})
      for (auto at = text.find(tag); at != std::string::npos; at = text.find(tag)) text.erase(at, std::strlen(tag));
    out.push_back({kClips + line.substr(open + 1, close - open - 1) + ".wav", wordsOf(text)});
  }
  return out;
}

// Word-level edit distance.
std::size_t errors(const std::vector<std::string>& reference, const std::vector<std::string>& heard) {
  std::vector<std::size_t> row(heard.size() + 1);
  for (std::size_t j = 0; j <= heard.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= reference.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= heard.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (reference[i - 1] == heard[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[heard.size()];
}

// The final texts of a transcriber, in order.
struct Finals {
  std::mutex mutex;
  std::string text;
  velmo::LiveTranscriber::OnResult handler() {
    return [this](std::string words, bool isFinal, double) {
      if (!isFinal || words.empty()) return;
      std::lock_guard lock(mutex);
      text += words + " ";
    };
  }
};

std::string offline(const Clip& clip) {
  const auto pcm = velmo::AudioDecoder::decodeFile(clip.file, 16000, 1);
  velmo::SpeechRecognizer recognizer;
  std::string text;
  const auto hand = [&](const velmo::SpeechRecognizer::Result& r) {
    if (r.isFinal) text += r.text + " ";
  };
  recognizer.process(pcm.samples.data(), pcm.samples.size(), hand);
  recognizer.finish(hand);
  return text;
}

std::string converted(const Clip& clip) {
  const auto pcm = velmo::AudioDecoder::decodeFile(clip.file, 48000, 2);
  velmo::LiveTranscriber transcriber;
  Finals finals;
  transcriber.start("en_US", {}, finals.handler());
  const velmo::AudioFormat format{velmo::AudioFormat::Sample::float32, 48000, 2};
  std::vector<float> samples(pcm.samples.size() + 2 * 48000, 0.0f);  // a second of pause after
  for (std::size_t i = 0; i < pcm.samples.size(); ++i) samples[i] = pcm.samples[i] / 32768.0f;
  for (std::size_t at = 0; at < samples.size(); at += 960 * 2) {
    velmo::AudioBlock block;
    block.format = format;
    const std::size_t n = std::min<std::size_t>(960 * 2, samples.size() - at);
    block.bytes.resize(n * sizeof(float));
    std::memcpy(block.bytes.data(), samples.data() + at, block.bytes.size());
    transcriber.feed(std::move(block));
  }
  transcriber.finish();
  return finals.text;
}

std::string call(const Clip& clip, velmo::test::PulseServer& pulse) {
  velmo::LiveTranscriber transcriber;
  Finals finals;
  transcriber.start("en_US", {}, finals.handler());
  velmo::SystemAudioTap tap;
  tap.start({}, [&](velmo::AudioBlock block) { transcriber.feed(std::move(block)); }, "us.zoom");
  auto player = pulse.play(clip.file, {}, {"application.id=us.zoom.Zoom"});
  if (!player || !player->waitForEnd(60s)) return {};
  // The pause after the words, as the call goes on.
  std::this_thread::sleep_for(1500ms);
  tap.stop();
  transcriber.finish();
  return finals.text;
}

void CallWordErrorRate(benchmark::State& state) {
  const std::vector<Clip> all = clips();
  velmo::test::PulseServer pulse;
  if (!pulse.isRunning()) return state.SkipWithError("no sound server");
  pulse.exportEnvironment();
  std::size_t words = 0, offlineErrors = 0, convertedErrors = 0, callErrors = 0;
  for (auto _ : state) {
    for (const Clip& clip : all) {
      words += clip.words.size();
      offlineErrors += errors(clip.words, wordsOf(offline(clip)));
      convertedErrors += errors(clip.words, wordsOf(converted(clip)));
      callErrors += errors(clip.words, wordsOf(call(clip, pulse)));
    }
  }
  const double n = double(std::max<std::size_t>(words, 1));
  state.counters["words"] = double(words);
  state.counters["wer_offline"] = double(offlineErrors) / n;
  state.counters["wer_converted"] = double(convertedErrors) / n;
  state.counters["wer_call"] = double(callErrors) / n;
  state.counters["load1"] = velmo::bench::loadAverage();
}
BENCHMARK(CallWordErrorRate)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
