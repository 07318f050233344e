// Speech recognised with pocketsphinx, for SpeechRecognizer.
#include "platform/speech_recognizer.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "platform/media/media_parts.h"

namespace velmo {

namespace {

constexpr const char* kModelFolder = "/usr/share/pocketsphinx/model/en-us";
// A loaded model takes about 90 MB: it is kept this long after its last use.
constexpr auto kKeepLoaded = std::chrono::minutes(3);
// Interim results are worked out this often while someone speaks.
constexpr std::size_t kInterimSamples = SpeechRecognizer::kSampleRate / 2;
// The decoder is fed (and asked whether speech goes on) in steps this long.
constexpr std::size_t kStepSamples = SpeechRecognizer::kSampleRate / 10;

}  // namespace

struct PsDecoder {
  cmd_ln_t* config = nullptr;
  ps_decoder_t* decoder = nullptr;
  // Samples this decoder was ever given: its frame numbers count from its
  // first one, not from the utterance's start.
  std::size_t samplesEver = 0;

  explicit PsDecoder(const SpeechRecognizer::Model& m) {
    // pocketsphinx logs to one stream for the whole process, and a decoder
    // told where to log ("-logfn") opens its file and closes the stream it
    // replaces, unlocked: two decoders loading at once closed a stream the
    // other was writing or closing, which crashed the process or left a
    // thread blocked for good in the C library's stream lock. The log is
    // switched off once, before the first decoder, and never touched again.
    static std::once_flag silenced;
    std::call_once(silenced, [] { err_set_logfp(nullptr); });
    // The second (flat) pass and the lattice search make the last words of
    // an utterance wait far longer for little gain with this model; the
    // limit on active states keeps recognition well under real time.
    config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", m.acousticModel.c_str(), "-lm", m.languageModel.c_str(),
                         "-dict", m.dictionary.c_str(), "-fwdflat", "no", "-bestpath", "no", "-maxhmmpf", "10000",
                         nullptr);
    if (!config) throw SpeechRecognizer::Error("couldn't configure speech recognition");
    decoder = ps_init(config);
    if (!decoder) {
      cmd_ln_free_r(config);
      throw SpeechRecognizer::Error("couldn't load the speech model from " + std::string(kModelFolder));
    }
  }
  ~PsDecoder() {
    ps_free(decoder);
    cmd_ln_free_r(config);
  }
  PsDecoder(const PsDecoder&) = delete;
  PsDecoder& operator=(const PsDecoder&) = delete;
};

namespace {

// Loaded decoders waiting for the next recognizer; freed when unused for a
// while. Never destroyed: a worker may still return a decoder at exit.
class DecoderCache {
 public:
  using Decoder = PsDecoder;

  static DecoderCache& shared() {
    static DecoderCache* cache = new DecoderCache;
    return *cache;
  }

  std::unique_ptr<Decoder> take() {
    std::unique_lock lock(mutex_);
    // A load under way (prepare) is worth waiting for: it is ahead of us.
    changed_.wait(lock, [this] { return !loading_ || !idle_.empty(); });
    if (idle_.empty()) return nullptr;
    auto decoder = std::move(idle_.back());
    idle_.pop_back();
    return decoder;
  }

  void put(std::unique_ptr<Decoder> decoder) {
    {
      std::lock_guard lock(mutex_);
      idle_.push_back(std::move(decoder));
      lastUse_ = std::chrono::steady_clock::now();
      startReaper();
    }
    changed_.notify_all();
  }

  // Loads a decoder for the next recognizer, in the calling thread (a
  // worker). A recognizer made meanwhile waits for this load: the load is
  // marked and unmarked by this one call, so the wait ends however the load
  // does. (It had a thread of its own, started after the mark: when the
  // system refused the thread, the mark stayed and every later recognizer
  // waited for good.)
  void prepare(const SpeechRecognizer::Model& model) {
    {
      std::lock_guard lock(mutex_);
      if (loading_ || !idle_.empty()) return;
      loading_ = true;
    }
    struct Unmark {
      DecoderCache& cache;
      std::unique_ptr<Decoder> decoder;
      ~Unmark() {
        {
          std::lock_guard lock(cache.mutex_);
          cache.loading_ = false;
          if (decoder) {
            cache.idle_.push_back(std::move(decoder));
            cache.lastUse_ = std::chrono::steady_clock::now();
            cache.startReaper();
          }
        }
        cache.changed_.notify_all();
      }
    } unmark{*this, nullptr};
    try {
      unmark.decoder = std::make_unique<Decoder>(model);
    } catch (const std::exception& e) {
      logLine(std::string("couldn't prepare speech recognition: ") + e.what());
    }
  }

  void clear() {
    std::vector<std::unique_ptr<Decoder>> freed;
    {
      std::lock_guard lock(mutex_);
      freed.swap(idle_);
    }
  }

 private:
  // Under the lock. A reaper the system refuses a thread leaves the
  // decoders to the next put, which tries again.
  void startReaper() {
    if (reaperRunning_) return;
    try {
      std::thread(&DecoderCache::reap, this).detach();
      reaperRunning_ = true;
    } catch (const std::system_error& e) {
      logLine(std::string("couldn't start freeing unused speech models: ") + e.what());
    }
  }

  void reap() {
    std::unique_lock lock(mutex_);
    while (!idle_.empty()) {
      const auto due = lastUse_ + kKeepLoaded;
      if (std::chrono::steady_clock::now() >= due) {
        std::vector<std::unique_ptr<Decoder>> freed;
        freed.swap(idle_);
        lock.unlock();
        freed.clear();
        lock.lock();
        continue;
      }
      changed_.wait_until(lock, due);
    }
    reaperRunning_ = false;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Decoder>> idle_;
  std::chrono::steady_clock::time_point lastUse_;
  bool loading_ = false;
  bool reaperRunning_ = false;
};

}  // namespace

// One recognition on a decoder of the cache.
class PocketsphinxRecognition final : public MediaLayer::Recognition {
 public:
  using OnResult = SpeechRecognizer::OnResult;
  using Result = SpeechRecognizer::Result;
  static constexpr int kSampleRate = SpeechRecognizer::kSampleRate;

  explicit PocketsphinxRecognition(const SpeechRecognizer::Model& model) {
    decoder_ = DecoderCache::shared().take();
    if (!decoder_) decoder_ = std::make_unique<PsDecoder>(model);
  }
  ~PocketsphinxRecognition() override {
    if (!decoder_) return;
    if (inUtterance_) ps_end_utt(decoder_->decoder);
    DecoderCache::shared().put(std::move(decoder_));
  }

  void process(const std::int16_t* samples, std::size_t count, const OnResult& onResult) override;
  void finish(const OnResult& onResult) override;

 private:
  void endUtterance(const OnResult& onResult);
  double speechStart() const;

  std::unique_ptr<PsDecoder> decoder_;
  bool inUtterance_ = false;
  bool inSpeech_ = false;
  std::size_t samplesGiven_ = 0;
  std::size_t utteranceStart_ = 0;      // samples given before the utterance
  std::size_t utteranceStartEver_ = 0;  // ... to the decoder, in all its uses
  std::size_t sinceInterim_ = 0;
  std::string lastInterim_;
};

void PocketsphinxRecognition::process(const std::int16_t* samples, std::size_t count, const OnResult& onResult) {
  ps_decoder_t* ps = decoder_->decoder;
  std::size_t offset = 0;
  while (offset < count) {
    const std::size_t step = std::min(kStepSamples, count - offset);
    if (!inUtterance_) {
      if (ps_start_utt(ps) < 0) throw SpeechRecognizer::Error("couldn't start recognising");
      inUtterance_ = true;
      utteranceStart_ = samplesGiven_;
      utteranceStartEver_ = decoder_->samplesEver;
    }
    if (ps_process_raw(ps, samples + offset, step, FALSE, FALSE) < 0)
      throw SpeechRecognizer::Error("couldn't recognise the audio");
    offset += step;
    samplesGiven_ += step;
    decoder_->samplesEver += step;
    const bool speaking = ps_get_in_speech(ps) != 0;
    if (speaking) {
      inSpeech_ = true;
      sinceInterim_ += step;
      if (sinceInterim_ >= kInterimSamples) {
        sinceInterim_ = 0;
        std::int32_t score = 0;
        const char* hypothesis = ps_get_hyp(ps, &score);
        if (hypothesis && *hypothesis && hypothesis != lastInterim_) {
          lastInterim_ = hypothesis;
          if (onResult) onResult(Result{lastInterim_, false, speechStart()});
        }
      }
    } else if (inSpeech_) {
      endUtterance(onResult);
    }
  }
}

void PocketsphinxRecognition::finish(const OnResult& onResult) {
  if (inUtterance_) endUtterance(onResult);
}

void PocketsphinxRecognition::endUtterance(const OnResult& onResult) {
  ps_decoder_t* ps = decoder_->decoder;
  inUtterance_ = false;
  inSpeech_ = false;
  sinceInterim_ = 0;
  lastInterim_.clear();
  if (ps_end_utt(ps) < 0) throw SpeechRecognizer::Error("couldn't finish recognising");
  std::int32_t score = 0;
  const char* hypothesis = ps_get_hyp(ps, &score);
  if (onResult) onResult(Result{hypothesis ? hypothesis : "", true, speechStart()});
}

double PocketsphinxRecognition::speechStart() const {
  // The decoder's frames count from its first sample ever, silence
  // included; fillers and silence are no words.
  int first = -1;
  for (ps_seg_t* seg = ps_seg_iter(decoder_->decoder); seg; seg = ps_seg_next(seg)) {
    const char* word = ps_seg_word(seg);
    if (first < 0 && word && *word && *word != '<' && *word != '[' && *word != '+') {
      int end = 0;
      ps_seg_frames(seg, &first, &end);
    }
  }
  // The iterator is freed when it runs to its end.
  const long rate = cmd_ln_int32_r(decoder_->config, "-frate");
  const double utterance = double(utteranceStart_) / kSampleRate;
  if (first < 0 || rate <= 0) return utterance;
  const double intoUtterance = double(first) / double(rate) - double(utteranceStartEver_) / kSampleRate;
  return utterance + std::max(intoUtterance, 0.0);
}

namespace media {

std::unique_ptr<MediaLayer::Recognition> pocketsphinxRecognition(const SpeechRecognizer::Model& model) {
  return std::make_unique<PocketsphinxRecognition>(model);
}

void preparePocketsphinx(const SpeechRecognizer::Model& model) { DecoderCache::shared().prepare(model); }

void releasePocketsphinx() { DecoderCache::shared().clear(); }

}  // namespace media

}  // namespace velmo
