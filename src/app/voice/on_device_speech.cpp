#include "app/voice/on_device_speech.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <set>

#include "core/cancellation.h"
#include "app/voice/voice_tasks.h"
#include "core/text.h"
#include "platform/audio_decoder.h"
#include "platform/audio_recorder.h"
#include "platform/speech_recognizer.h"

namespace velmo::OnDeviceSpeech {

namespace {

// pocketsphinx as the general-purpose transcriber.
class PocketsphinxAnalyzer final : public Analyzer {
 public:
  void setContext(const std::vector<std::string>& contextualStrings) override {
    if (!recognizer_.setContext(contextualStrings)) {
      throw std::runtime_error("pocketsphinx cannot favour words of a list");
    }
  }

  std::optional<double> analyze(const std::string& file, const OnResult& onResult, std::stop_token stop) override {
    // A recording may still be being completed by its recorder.
    AudioRecorder::waitUntilWritten(file, stop);
    throwIfCancelled(stop);
    const AudioDecoder::PCM pcm = AudioDecoder::decodeFile(file, SpeechRecognizer::kSampleRate, 1, stop);
    if (pcm.samples.empty()) return std::nullopt;
    const auto forward = [&onResult](const SpeechRecognizer::Result& r) { onResult(Result{r.text, r.isFinal}); };
    constexpr std::size_t kPiece = SpeechRecognizer::kSampleRate / 2;
    for (std::size_t offset = 0; offset < pcm.samples.size(); offset += kPiece) {
      throwIfCancelled(stop);
      recognizer_.process(pcm.samples.data() + offset, std::min(kPiece, pcm.samples.size() - offset), forward);
    }
    return pcm.seconds();
  }

  void finalizeAndFinish(double, const OnResult& onResult) override {
    recognizer_.finish([&onResult](const SpeechRecognizer::Result& r) { onResult(Result{r.text, r.isFinal}); });
  }

  void cancelAndFinishNow() override {}

 private:
  SpeechRecognizer recognizer_;
};

class PocketsphinxLive final : public LiveRecognizer {
 public:
  void process(const std::int16_t* samples, std::size_t count, const OnResult& onResult) override {
    recognizer_.process(samples, count, [&onResult](const SpeechRecognizer::Result& r) {
      onResult(Result{r.text, r.isFinal});
    });
  }
  void finish(const OnResult& onResult) override {
    recognizer_.finish([&onResult](const SpeechRecognizer::Result& r) { onResult(Result{r.text, r.isFinal}); });
  }

 private:
  SpeechRecognizer recognizer_;
};

// The live recognizer's audio per step (0.1 s at 16 kHz).
constexpr std::size_t kProgressStep = SpeechRecognizer::kSampleRate / 10;

// Brings captured audio down to the recogniser's 16 kHz: a windowed-sinc
// low-pass below the new Nyquist frequency, then every n-th sample. The
// filter's history runs across buffers, so pieces join without clicks.
class Decimator {
 public:
  explicit Decimator(int factor) : factor_(factor) {
    if (factor_ == 1) return;
    constexpr int kTaps = 47;
    const double cutoff = 0.45 / factor_;  // of the input rate, a little under the new Nyquist
    taps_.resize(kTaps);
    double sum = 0;
    for (int i = 0; i < kTaps; ++i) {
      const double x = i - (kTaps - 1) / 2.0;
      const double sinc = x == 0 ? 2 * cutoff : std::sin(2 * M_PI * cutoff * x) / (M_PI * x);
      const double window = 0.54 - 0.46 * std::cos(2 * M_PI * i / (kTaps - 1));
      taps_[std::size_t(i)] = sinc * window;
      sum += taps_[std::size_t(i)];
    }
    for (double& t : taps_) t /= sum;
    history_.assign(taps_.size() - 1, 0);
  }

  void run(const std::vector<std::int16_t>& in, std::vector<std::int16_t>& out) {
    out.clear();
    if (factor_ == 1) {
      out = in;
      return;
    }
    // The filter sees the previous buffer's tail, then this one.
    std::vector<std::int16_t> span(history_);
    span.insert(span.end(), in.begin(), in.end());
    const std::size_t width = taps_.size();
    for (; phase_ + width <= span.size(); phase_ += std::size_t(factor_)) {
      double acc = 0;
      for (std::size_t k = 0; k < width; ++k) acc += taps_[k] * span[phase_ + k];
      out.push_back(std::int16_t(std::clamp(std::lround(acc), -32768L, 32767L)));
    }
    const std::size_t keep = width - 1;
    const std::size_t from = span.size() - keep;
    phase_ -= std::min(phase_, from);
    history_.assign(span.begin() + std::ptrdiff_t(from), span.end());
  }

 private:
  int factor_;
  std::vector<double> taps_;
  std::vector<std::int16_t> history_;
  std::size_t phase_ = 0;
};

class PocketsphinxModule final : public Module {
 public:
  std::string name() const override { return "pocketsphinx"; }
  std::optional<std::string> supportedLocale(const std::string& locale) const override {
    return SpeechRecognizer::supportedLocale(locale);
  }
  std::vector<std::string> supportedLocales() const override { return SpeechRecognizer::supportedLocales(); }
  bool assetsInstalled(const std::string&) const override { return SpeechRecognizer::modelInstalled(); }
  std::unique_ptr<Analyzer> analyzer(const std::string&) override { return std::make_unique<PocketsphinxAnalyzer>(); }
  std::unique_ptr<LiveRecognizer> liveRecognizer(const std::string&) override {
    return std::make_unique<PocketsphinxLive>();
  }
};

std::mutex& modulesLock() {
  static std::mutex lock;
  return lock;
}

std::optional<std::vector<std::shared_ptr<Module>>>& replacement() {
  static std::optional<std::vector<std::shared_ptr<Module>>> modules;
  return modules;
}

struct Choice {
  std::shared_ptr<Module> module;
  std::string locale;
};

std::optional<Choice> choose(const std::string& locale) {
  for (const auto& module : modules()) {
    if (auto supported = module->supportedLocale(locale)) return Choice{module, *supported};
  }
  return std::nullopt;
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

Failure Failure::unsupportedLanguage(const std::string& locale) {
  return Failure(Kind::unsupportedLanguage, locale,
                 "On-device dictation doesn't support " + displayName(locale) +
                     " yet. Pick another language in Settings → Voice, or use OpenAI.");
}

Failure Failure::needsOpenAIKey() {
  return Failure(Kind::needsOpenAIKey, {},
                 "Dictation is set to OpenAI, which needs an OpenAI API key. Add one in Settings → General, or "
                 "switch dictation to On this computer in Settings → Voice.");
}

std::vector<std::shared_ptr<Module>> modules() {
  std::lock_guard guard(modulesLock());
  if (replacement()) return *replacement();
  static const std::vector<std::shared_ptr<Module>> platform = {std::make_shared<PocketsphinxModule>()};
  return platform;
}

void setModules(std::optional<std::vector<std::shared_ptr<Module>>> modules) {
  std::lock_guard guard(modulesLock());
  replacement() = std::move(modules);
}

std::string localeOf(std::string_view language) {
  if (!language.empty()) return std::string(language);
  return icu::Locale::getDefault().getName();
}

std::string displayName(std::string_view locale) {
  const icu::Locale parsed = icu::Locale::createFromName(std::string(locale).c_str());
  icu::UnicodeString name;
  parsed.getDisplayName(icu::Locale::getDefault(), name);
  const std::string text = utf8(name);
  return text.empty() ? std::string(locale) : text;
}

Readiness readiness(std::string_view language) {
  const auto choice = choose(localeOf(language));
  if (!choice) return Readiness::unsupported;
  return choice->module->assetsInstalled(choice->locale) ? Readiness::installed : Readiness::needsDownload;
}

std::string transcribe(const std::string& file, std::string_view language, const std::vector<std::string>& vocabulary,
                       const std::function<void()>& onDownload, std::stop_token stop) {
  const std::string requested = localeOf(language);
  const auto choice = choose(requested);
  if (!choice) throw Failure::unsupportedLanguage(requested);
  Module& module = *choice->module;

  if (!module.assetsInstalled(choice->locale)) {
    try {
      module.reserve(choice->locale);
    } catch (...) {
      // Reserving is a courtesy; the download is asked for anyway.
    }
    if (auto download = module.installRequest(choice->locale)) {
      if (onDownload) onDownload();
      download(stop);
    }
  }
  throwIfCancelled(stop);

  // Only final texts make the transcript, each trimmed; blank ones add
  // nothing, not even a separator.
  std::vector<std::string> finals;
  const OnResult collect = [&finals](const Result& result) {
    if (!result.isFinal) return;
    std::string text = text::trim(result.text);
    if (!text.empty()) finals.push_back(std::move(text));
  };
  std::unique_ptr<Analyzer> analyzer = module.analyzer(choice->locale);
  try {
    analyzer->setContext(analysisContext(vocabulary));
  } catch (...) {
    // Favoured words are a hint; recognition goes on without them.
  }
  const std::optional<double> last = analyzer->analyze(file, collect, stop);
  if (last) {
    analyzer->finalizeAndFinish(*last, collect);
  } else {
    analyzer->cancelAndFinishNow();
  }
  return text::join(finals, " ");
}

struct LiveTranscript::State {
  std::mutex lock;
  std::condition_variable_any changed;
  std::vector<std::int16_t> queued;
  bool ended = false;
  bool done = false;
  // Whether the recognizer is loaded, and a count of the audio it has
  // worked through: finish() gives up on a recognizer that stopped moving,
  // not on one a busy machine slows down.
  bool loaded = false;
  std::uint64_t progress = 0;
  std::string text;
  std::optional<std::string> error;
  std::stop_source worker;

  void fail(const std::string& message) {
    {
      std::lock_guard guard(lock);
      error = message;
      queued.clear();
    }
    changed.notify_all();
  }
};

std::shared_ptr<LiveTranscript> LiveTranscript::start(std::string_view language, int sampleRate) {
  if (sampleRate <= 0 || sampleRate % SpeechRecognizer::kSampleRate != 0) return nullptr;
  const auto choice = choose(localeOf(language));
  if (!choice || !choice->module->assetsInstalled(choice->locale)) return nullptr;
  auto state = std::make_shared<State>();
  const int factor = sampleRate / SpeechRecognizer::kSampleRate;
  state->worker = VoiceTasks::run([state, module = choice->module, locale = choice->locale,
                                   factor](std::stop_token stop) {
    std::vector<std::string> finals;
    const OnResult collect = [&finals](const Result& result) {
      if (!result.isFinal) return;
      std::string text = text::trim(result.text);
      if (!text.empty()) finals.push_back(std::move(text));
    };
    try {
      // Loading may take a moment; the audio waits in the queue meanwhile.
      std::unique_ptr<LiveRecognizer> recognizer = module->liveRecognizer(locale);
      if (!recognizer) throw std::runtime_error(module->name() + " does not recognise live audio");
      const auto advanced = [&state](bool loading) {
        {
          std::lock_guard guard(state->lock);
          if (loading) state->loaded = true;
          ++state->progress;
        }
        state->changed.notify_all();
      };
      advanced(true);
      Decimator decimator(factor);
      std::vector<std::int16_t> piece, converted;
      for (;;) {
        bool last = false;
        {
          std::unique_lock guard(state->lock);
          if (!state->changed.wait(guard, stop, [&] { return !state->queued.empty() || state->ended; })) return;
          piece.swap(state->queued);
          state->queued.clear();
          last = state->ended;
        }
        decimator.run(piece, converted);
        // A backlog (the audio that came while the recognizer loaded) goes
        // in steps, each one progress the caller can see.
        for (std::size_t at = 0; at < converted.size(); at += kProgressStep) {
          recognizer->process(converted.data() + at, std::min(kProgressStep, converted.size() - at), collect);
          advanced(false);
        }
        if (last) break;
      }
      recognizer->finish(collect);
    } catch (const std::exception& e) {
      state->fail(e.what());
      return;
    }
    {
      std::lock_guard guard(state->lock);
      state->text = text::join(finals, " ");
      state->done = true;
    }
    state->changed.notify_all();
  });
  return std::shared_ptr<LiveTranscript>(new LiveTranscript(std::move(state)));
}

LiveTranscript::~LiveTranscript() { state_->worker.request_stop(); }

void LiveTranscript::feed(const std::int16_t* samples, std::size_t count) {
  {
    std::lock_guard guard(state_->lock);
    if (state_->ended || state_->error) return;
    if (count == 0) {
      state_->ended = true;
    } else {
      state_->queued.insert(state_->queued.end(), samples, samples + count);
    }
  }
  state_->changed.notify_all();
}

std::string LiveTranscript::finish(std::stop_token stop, std::chrono::milliseconds limit) {
  std::unique_lock guard(state_->lock);
  const auto settled = [&] { return state_->done || state_->error.has_value(); };
  // The limit runs from the last progress: a recognizer still working
  // through the audio on a loaded machine is waited for (the recording would
  // only start the same work over), one that stopped moving is not. While
  // the model loads there is nothing to fall back to: the recording waits
  // for the same load.
  while (!settled()) {
    const std::uint64_t seen = state_->progress;
    const bool moved = state_->changed.wait_until(guard, stop, std::chrono::steady_clock::now() + limit,
                                                  [&] { return settled() || state_->progress != seen; });
    throwIfCancelled(stop);
    if (!moved && state_->loaded) break;
  }
  if (state_->error) throw std::runtime_error(*state_->error);
  if (!state_->done) throw std::runtime_error("live recognition did not finish in time");
  return state_->text;
}

std::vector<std::string> analysisContext(const std::vector<std::string>& vocabulary) {
  std::vector<std::string> strings = {"Velmo"};
  strings.insert(strings.end(), vocabulary.begin(), vocabulary.end());
  return strings;
}

std::vector<std::string> supportedLocales() {
  std::vector<std::string> locales;
  std::set<std::string> seen;
  for (const auto& module : modules()) {
    for (const std::string& locale : module->supportedLocales()) {
      if (seen.insert(locale).second) locales.push_back(locale);
    }
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getDefault(), status));
  std::vector<std::pair<std::string, std::string>> named;
  for (const std::string& locale : locales) named.emplace_back(displayName(locale), locale);
  std::stable_sort(named.begin(), named.end(), [&](const auto& a, const auto& b) {
    if (!collator || U_FAILURE(status)) return a.first < b.first;
    UErrorCode compareStatus = U_ZERO_ERROR;
    return collator->compareUTF8(a.first, b.first, compareStatus) == UCOL_LESS;
  });
  std::vector<std::string> sorted;
  for (auto& [name, locale] : named) sorted.push_back(std::move(locale));
  return sorted;
}

}  // namespace velmo::OnDeviceSpeech
