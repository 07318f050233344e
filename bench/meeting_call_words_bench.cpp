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
// - notes: the clip played by the posed call app as "Take notes" is
//   pressed, through the meeting notes themselves (their captures, the
//   speech models loading meanwhile, both transcribers): the call's side of
//   the saved transcript. Nothing said from the click on may be missed.
//
// A rate is the words substituted, dropped and added over the words of the
// transcription (lower case, without punctuation), all five clips together.
//
// Beside the rates, how the call's side keeps time, on the same server:
// - drift_ms: a call app opens ten streams one after the other, each on an
//   output that takes 0.3 to 1.2 s to wake; how far the worst stream's sound
//   lies from when it was played on the tap's time line.
// - late_start_lost_ms: how much of the start of a stream that begins mid
//   call goes unheard, the worst of those ten.
// - click_lost_ms: the call talks as "Take notes" is pressed; how long
//   after the click its sound is first handed to the call's transcriber
//   (with the time since the click counted from the time line's start).
// Something records the server's output all along, as a desktop's level
// meter does. The sound server runs in real time: one round takes a few
// minutes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <QCoreApplication>
#include <cmath>

#include "alternate.h"
#include "app/foundation/app_settings.h"
#include "app/meetings/live_transcriber.h"
#include "app/meetings/meeting_notes.h"
#include "offscreen_app.h"
#include "platform/audio_decoder.h"
#include "platform/speech_recognizer.h"
#include "platform/system_audio_tap.h"
#include "pulse/pulse_server.h"
#include "scratch_folder.h"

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

// Serves the GUI thread's queued calls until `done` or a minute passes.
template <class Condition>
bool serveUntil(Condition done) {
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Meeting notes as the app takes them, into a scratch folder.
struct Notes {
  std::string folder = velmo::bench::scratchFolder("velmo-bench-notes");
  velmo::AppSettings settings{velmo::UserDefaults(folder + "/settings.json"), folder};
  std::unique_ptr<velmo::MeetingNotes> notes;
  std::shared_ptr<std::function<void(const velmo::AudioBlock&)>> keepCall =
      std::make_shared<std::function<void(const velmo::AudioBlock&)>>();

  Notes() {
    settings.setDictationLanguage("en-US");
    settings.setUseCalendar(false);
    settings.setMeetingAutoSummary(false);
    settings.setSoundsEnabled(false);
    velmo::MeetingNotes::Services s = velmo::MeetingNotes::Services::live();
    s.settings = &settings;
    s.currentEvent = [] { return std::optional<velmo::CalendarEvent>(); };
    s.providerReady = [] { return false; };
    s.cue = [](velmo::SoundDesign::Sound) {};
    s.toast = [](const std::string&, const std::string&, double) {};
    s.hidePrompt = [] {};
    s.showWindow = [] {};
    s.selectMeeting = [](const std::string&) {};
    // The call's side (the second transcriber) is also shown to `keepCall`.
    auto made = std::make_shared<int>(0);
    s.makeTranscriber = [made, keep = keepCall]() -> std::unique_ptr<velmo::MeetingTranscriber> {
      struct Kept : velmo::MeetingTranscriber {
        std::unique_ptr<velmo::MeetingTranscriber> real = velmo::makeLiveTranscriber();
        std::shared_ptr<std::function<void(const velmo::AudioBlock&)>> keep;
        void start(const std::string& l, const std::vector<std::string>& v, OnResult r) override {
          real->start(l, v, std::move(r));
        }
        void feed(const velmo::AudioBlock& block) override {
          if (*keep) (*keep)(block);
          real->feed(block);
        }
        void finish() override { real->finish(); }
        velmo::AudioBlock takeUnheard() override { return real->takeUnheard(); }
      };
      if ((*made)++ % 2 == 0) return velmo::makeLiveTranscriber();
      auto kept = std::make_unique<Kept>();
      kept->keep = keep;
      return kept;
    };
    notes = std::make_unique<velmo::MeetingNotes>(folder + "/Meetings", s);
    serveUntil([&] { return !notes->isLoading(); });
  }
};

// Where a tone of `hz` sounds in 48 kHz mono samples (5 ms windows): each
// stretch's start and length in seconds.
std::vector<std::pair<double, double>> toneStretches(const std::vector<float>& mono, double hz) {
  constexpr std::size_t kWindow = 240;
  std::vector<std::pair<double, double>> found;
  bool sounding = false;
  const double w = 2 * M_PI * hz / 48000;
  for (std::size_t at = 0; at + kWindow <= mono.size(); at += kWindow) {
    double s1 = 0, s2 = 0;
    for (std::size_t i = at; i < at + kWindow; ++i) {
      const double x = mono[i] + 2 * std::cos(w) * s1 - s2;
      s2 = s1;
      s1 = x;
    }
    const bool now = 2 * std::sqrt(std::max(s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2, 0.0)) / kWindow > 0.1;
    if (now && !sounding) found.emplace_back(double(at) / 48000, 0);
    if (now) found.back().second += double(kWindow) / 48000;
    sounding = now;
  }
  return found;
}

std::string toneFile(const std::string& folder, double seconds, double pause) {
  const std::string path = folder + "/tone-" + std::to_string(int(seconds * 1000)) + ".raw";
  std::vector<float> samples(std::size_t((seconds + pause) * 48000), 0.0f);
  for (std::size_t i = 0; i < std::size_t(seconds * 48000); ++i)
    samples[i] = float(0.3 * std::sin(2 * M_PI * 10000 * double(i) / 48000));
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
  return path;
}

// Keeps what a tap hands on, as mono.
struct Kept {
  std::mutex mutex;
  std::vector<float> mono;
  void add(const velmo::AudioBlock& block) {
    const auto* samples = reinterpret_cast<const float*>(block.bytes.data());
    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i + 1 < block.bytes.size() / sizeof(float); i += 2)
      mono.push_back((samples[i] + samples[i + 1]) / 2);
  }
  double seconds() {
    std::lock_guard lock(mutex);
    return double(mono.size()) / 48000;
  }
};

const std::vector<std::string> kTone = {"--format=float32le", "--rate=48000", "--channels=1"};

// Ten streams, each on an output that takes a while to wake: the worst
// stream's distance from when it played, and the most of a stream's start
// that went unheard (seconds).
std::pair<double, double> tenStreams(velmo::test::PulseServer& pulse, const std::string& folder) {
  const std::string burst = toneFile(folder, 0.3, 0.5);
  const std::string sink = velmo::test::PulseServer::kSink;
  Kept kept;
  velmo::SystemAudioTap tap;
  const velmo::CaptureOptions options;
  const auto clock = [&] {
    return std::chrono::duration<double>(velmo::CaptureOptions::Clock::now() - options.since).count();
  };
  tap.start({}, [&](velmo::AudioBlock block) { kept.add(block); }, "us.zoom", options);
  const auto more = [&](double seconds) {
    const double until = kept.seconds() + seconds;
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (kept.seconds() < until && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(5ms);
  };
  std::vector<std::pair<double, double>> woke;
  for (int i = 0; i < 10; ++i) {
    pulse.pactl({"suspend-sink", sink, "1"});
    auto zoom = pulse.play(burst, kTone, {"application.id=us.zoom.Zoom"});
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (pulse.sinkInputCount() < 1 && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(5ms);
    more(0.3 + 0.1 * i);
    const double before = clock();
    pulse.pactl({"suspend-sink", sink, "0"});
    woke.emplace_back(before, clock());
    if (!zoom || !zoom->waitForEnd(30s)) return {-1, -1};
    more(0.6);
  }
  tap.stop();
  std::lock_guard lock(kept.mutex);
  const auto heard = toneStretches(kept.mono, 10000);
  if (heard.size() != woke.size()) return {-1, -1};
  double drift = 0, lost = 0;
  for (std::size_t i = 0; i < heard.size(); ++i) {
    const auto [start, length] = heard[i];
    drift = std::max(drift, start < woke[i].first ? woke[i].first - start : std::max(0.0, start - woke[i].second));
    lost = std::max(lost, 0.3 - length);
  }
  return {drift, lost};
}

// The call talks (a tone) as "Take notes" is pressed: how long after the
// click its sound first reaches the call's transcriber, on the time line
// that begins at the click, plus how much shorter than the time since the
// click that time line is once both transcribers listen.
double clickLost(velmo::test::PulseServer& pulse, const std::string& folder) {
  auto zoom = pulse.player(toneFile(folder, 120, 0), kTone, {"application.id=us.zoom.Zoom"}, 40);
  if (!zoom || !zoom->waitFor("PLAYING", 60s)) return -1;
  const auto output = pulse.record();  // ends the test server's first long block
  if (!output->waitForSeconds(0.1, 60s)) return -1;
  Notes notes;
  Kept kept;
  *notes.keepCall = [&](const velmo::AudioBlock& block) { kept.add(block); };
  const auto click = std::chrono::steady_clock::now();
  notes.notes->start(std::string("Zoom"), std::string("us.zoom"));
  if (!serveUntil([&] { return notes.notes->phase() == velmo::MeetingNotes::Phase::recording; })) return -1;
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - click).count();
  const double fed = kept.seconds();
  notes.notes->stop();
  serveUntil([&] { return notes.notes->phase() == velmo::MeetingNotes::Phase::idle; });
  notes.notes->flush();
  *notes.keepCall = nullptr;
  std::lock_guard lock(kept.mutex);
  const auto heard = toneStretches(kept.mono, 10000);
  return (heard.empty() ? fed : heard.front().first) + std::max(0.0, elapsed - fed);
}

// The clip played by the call app as "Take notes" is pressed; the call's
// side of the saved meeting.
std::string notesFromClick(const Clip& clip, velmo::test::PulseServer& pulse) {
  Notes notes;
  auto player = pulse.play(clip.file, {}, {"application.id=us.zoom.Zoom"});
  notes.notes->start(std::string("Zoom"), std::string("us.zoom"));
  if (!player || !serveUntil([&] { return player->poll().has_value(); })) return {};
  // The pause after the words, as the call goes on.
  const auto pause = std::chrono::steady_clock::now() + 1500ms;
  serveUntil([&] { return std::chrono::steady_clock::now() > pause; });
  notes.notes->stop();
  serveUntil([&] { return notes.notes->phase() == velmo::MeetingNotes::Phase::idle; });
  notes.notes->flush();
  std::string text;
  const auto meetings = notes.notes->meetings();
  if (meetings && !meetings->empty())
    for (const velmo::Meeting::Segment& segment : meetings->front().segments)
      if (segment.speaker == velmo::Meeting::Speaker::others) text += segment.text + " ";
  return text;
}

void CallWordErrorRate(benchmark::State& state) {
  velmo::bench::offscreenApp();
  const std::vector<Clip> all = clips();
  velmo::test::PulseServer pulse;
  if (!pulse.isRunning()) return state.SkipWithError("no sound server");
  pulse.exportEnvironment();
  const std::string folder = velmo::bench::scratchFolder("velmo-bench-call-words");
  // Something records the output all along (a level meter, as desktops
  // show): the test server's output then renders in short stretches, as a
  // desktop's does while a call app plays, instead of its first long one.
  const auto meter = pulse.record();
  if (!meter->waitForSeconds(0.1, 60s)) return state.SkipWithError("the output records nothing");
  // The user's microphone for the notes: silent.
  if (!pulse.addSpeechSource("mic") || !pulse.setDefaultSource("mic")) return state.SkipWithError("no microphone");
  std::size_t words = 0, offlineErrors = 0, convertedErrors = 0, callErrors = 0, notesErrors = 0;
  double drift = 0, lateLost = 0, clickLoss = 0, load = 0;
  for (auto _ : state) {
    for (const Clip& clip : all) {
      words += clip.words.size();
      offlineErrors += errors(clip.words, wordsOf(offline(clip)));
      convertedErrors += errors(clip.words, wordsOf(converted(clip)));
      callErrors += errors(clip.words, wordsOf(call(clip, pulse)));
      notesErrors += errors(clip.words, wordsOf(notesFromClick(clip, pulse)));
      load = std::max(load, velmo::bench::loadAverage());
    }
    std::tie(drift, lateLost) = tenStreams(pulse, folder);
    clickLoss = clickLost(pulse, folder);
    load = std::max(load, velmo::bench::loadAverage());
  }
  if (drift < 0 || clickLoss < 0) state.SkipWithError("a timing round failed");
  const double n = double(std::max<std::size_t>(words, 1));
  state.counters["words"] = double(words);
  state.counters["wer_offline"] = double(offlineErrors) / n;
  state.counters["wer_converted"] = double(convertedErrors) / n;
  state.counters["wer_call"] = double(callErrors) / n;
  state.counters["wer_notes"] = double(notesErrors) / n;
  state.counters["drift_ms"] = drift * 1000;
  state.counters["late_start_lost_ms"] = lateLost * 1000;
  state.counters["click_lost_ms"] = clickLoss * 1000;
  state.counters["load1"] = load;
}
BENCHMARK(CallWordErrorRate)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
