#include "app/meetings/live_transcriber.h"

#include <condition_variable>
#include <cmath>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <stop_token>
#include <thread>

#include "app/voice/on_device_speech.h"
#include "core/log.h"
#include "platform/speech_recognizer.h"

namespace velmo {

namespace {

const AudioFormat kRecognizerFormat{AudioFormat::Sample::int16, SpeechRecognizer::kSampleRate, 1};

// White space and line breaks at both ends go (ASCII is all the recogniser
// writes).
std::string trimmed(const std::string& text) {
  const char* space = " \t\r\n\v\f";
  const std::size_t first = text.find_first_not_of(space);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Meeting notes never leave this computer, so dictation's other way out (a
// provider) does not apply: the sentence says what does.
std::string unsupported(const std::string& locale) {
  if (SpeechRecognizer::supportedLocales().empty())
    return "Meeting notes are transcribed on this computer, and its English speech model isn't installed. Install "
           "the pocketsphinx-en-us package, then try again.";
  return "On-device dictation doesn't support " + OnDeviceSpeech::displayName(locale) +
         " yet. Meeting notes are always transcribed on this computer, which understands English only: pick English "
         "in Settings → Voice.";
}

}  // namespace

LiveTranscriberError::LiveTranscriberError(Kind kind, std::string locale, const std::string& text)
    : std::runtime_error(text), kind_(kind), locale_(std::move(locale)) {}

struct LiveTranscriber::State {
  // The capture thread's side: converts and queues (one feeder at a time).
  std::mutex feeding;
  std::unique_ptr<StreamingConverter> converter;

  // Shared with the worker.
  mutable std::mutex mutex;
  std::condition_variable_any changed;
  std::deque<AudioBlock> queue;  // without limit: audio is never dropped
  std::size_t queuedBytes = 0;
  bool open = false;             // fed blocks are taken
  bool ended = false;            // finish() was called

  std::unique_ptr<SpeechRecognizer> recognizer;
  OnResult onResult;
  std::jthread worker;

  void run(std::stop_token stop) {
    pthread_setname_np(pthread_self(), "velmo.listening");
    const SpeechRecognizer::OnResult hand = [this](const SpeechRecognizer::Result& result) {
      const double start = std::isfinite(result.start) ? result.start : 0.0;
      if (onResult) onResult(trimmed(result.text), result.isFinal, start);
    };
    try {
      for (;;) {
        AudioBlock block;
        {
          std::unique_lock lock(mutex);
          if (!changed.wait(lock, stop, [this] { return !queue.empty() || ended; })) return;
          if (queue.empty()) break;  // ended, and everything heard
          block = std::move(queue.front());
          queue.pop_front();
          queuedBytes -= block.bytes.size();
        }
        const auto* samples = reinterpret_cast<const std::int16_t*>(block.bytes.data());
        recognizer->process(samples, block.bytes.size() / sizeof(std::int16_t), hand);
      }
      recognizer->finish(hand);
    } catch (const std::exception& e) {
      // Recognition stops; what was said so far was handed on.
      logLine(std::string("live transcription stopped: ") + e.what());
      std::lock_guard lock(mutex);
      open = false;
      queue.clear();
      queuedBytes = 0;
    }
  }
};

LiveTranscriber::LiveTranscriber() : state_(std::make_shared<State>()) {}

LiveTranscriber::~LiveTranscriber() {
  // The worker's stop token ends it; the jthread joins.
  if (state_->worker.joinable()) {
    state_->worker.request_stop();
    state_->worker.join();
  }
}

void LiveTranscriber::start(const std::string& language, const std::vector<std::string>& vocabulary, OnResult onResult) {
  const std::string requested = OnDeviceSpeech::localeOf(language);
  if (!SpeechRecognizer::supportedLocale(requested))
    throw LiveTranscriberError(LiveTranscriberError::Kind::unsupportedLanguage, requested, unsupported(requested));
  State& state = *state_;
  try {
    state.recognizer = std::make_unique<SpeechRecognizer>();
  } catch (const SpeechRecognizer::Error& e) {
    throw LiveTranscriberError(LiveTranscriberError::Kind::recognizer, requested,
                               std::string("The speech model won't load (") + e.what() + ").");
  }
  // pocketsphinx cannot favour words; recognition goes on without them.
  state.recognizer->setContext(OnDeviceSpeech::analysisContext(vocabulary));
  state.onResult = std::move(onResult);
  {
    std::lock_guard lock(state.feeding);
    state.converter = std::make_unique<StreamingConverter>(kRecognizerFormat);
  }
  state.worker = std::jthread([&state](std::stop_token stop) { state.run(stop); });
  std::lock_guard lock(state.mutex);
  state.open = true;
}

void LiveTranscriber::feed(AudioBlock block) {
  State& state = *state_;
  std::optional<AudioBlock> converted;
  {
    std::lock_guard lock(state.feeding);
    if (!state.converter) return;
    converted = state.converter->convert(block);
  }
  if (!converted || converted->bytes.empty()) return;
  {
    std::lock_guard lock(state.mutex);
    if (!state.open || state.ended) return;
    state.queuedBytes += converted->bytes.size();
    state.queue.push_back(std::move(*converted));
  }
  state.changed.notify_one();
}

void LiveTranscriber::finish() {
  State& state = *state_;
  {
    std::lock_guard lock(state.mutex);
    state.ended = true;
  }
  state.changed.notify_one();
  {
    std::lock_guard lock(state.feeding);
    state.converter.reset();
  }
  if (state.worker.joinable()) state.worker.join();
}

AudioBlock LiveTranscriber::takeUnheard() {
  State& state = *state_;
  AudioBlock unheard{kRecognizerFormat, {}};
  {
    std::lock_guard lock(state.mutex);
    unheard.bytes.reserve(state.queuedBytes);
    for (const AudioBlock& block : state.queue) unheard.bytes.insert(unheard.bytes.end(), block.bytes.begin(), block.bytes.end());
    state.queue.clear();
    state.queuedBytes = 0;
    state.ended = true;
  }
  state.changed.notify_one();
  return unheard;
}

double LiveTranscriber::pendingSeconds() const {
  std::lock_guard lock(state_->mutex);
  return double(state_->queuedBytes) / double(kRecognizerFormat.bytesPerFrame()) / kRecognizerFormat.sampleRate;
}

}  // namespace velmo
