#include "platform/audio_recorder.h"

#include <QPointer>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <unordered_map>

#include "platform/sound_layer.h"

namespace velmo {

namespace {

// Files a recorder is still writing, so that readers can wait for them.
class PendingFiles {
 public:
  static PendingFiles& shared() {
    static PendingFiles* files = new PendingFiles;
    return *files;
  }
  void add(const std::string& path) {
    std::lock_guard lock(mutex_);
    ++pending_[path];
  }
  void remove(const std::string& path) {
    {
      std::lock_guard lock(mutex_);
      auto it = pending_.find(path);
      if (it == pending_.end()) return;
      if (--it->second == 0) pending_.erase(it);
    }
    changed_.notify_all();
  }
  bool waitUntilGone(const std::string& path, const std::stop_token& stop, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    while (pending_.count(path) != 0) {
      if (stop.stop_requested()) return false;
      // Short slices, so a stop request is noticed without a callback.
      const auto slice = std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
      if (changed_.wait_until(lock, slice) == std::cv_status::timeout && std::chrono::steady_clock::now() >= end) {
        return pending_.count(path) == 0;
      }
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::unordered_map<std::string, int> pending_;
};

}  // namespace

void recordingCompleted(const std::string& path) { PendingFiles::shared().remove(path); }

bool AudioRecorder::hasMicrophone() {
  if (SoundLayer* layer = SoundLayer::ifOpen()) return layer->hasMicrophone();
  // Not known until the sound layer is open (asked for now, off this thread).
  SoundLayer::openInBackground();
  return false;
}

AudioRecorder::AudioRecorder(std::string path, AacFileWriter::Format format, std::string device, QObject* parent)
    : QObject(parent), path_(std::move(path)), format_(format), device_(std::move(device)) {}

AudioRecorder::~AudioRecorder() { stop(); }

void AudioRecorder::discard() { end(true); }

void AudioRecorder::stop() { end(false); }

void AudioRecorder::record(double maxSeconds, std::function<void(std::optional<Failure>)> done) {
  if (engine_ || opening_) {
    if (done) done(Failure{Failure::Kind::start, "already recording"});
    return;
  }
  // The previous recording's numbers belong to that recording.
  shared_ = std::make_shared<Shared>();
  SoundLayer* layer = SoundLayer::ifOpen();
  if (layer == nullptr) {
    // The microphone is the sound layer's: it is opened off this thread, and
    // the recording starts once it is open (and still ends as asked meanwhile).
    opening_ = true;
    endedWhileOpening_.reset();
    SoundLayer::openAhead(this, [this, maxSeconds, done = std::move(done)]() mutable {
      opening_ = false;
      if (SoundLayer::ifOpen() == nullptr) {
        if (done) done(Failure{Failure::Kind::start, "the sound layer is missing"});
        return;
      }
      const std::optional<bool> ended = endedWhileOpening_;
      record(maxSeconds, std::move(done));
      if (ended) end(*ended);
    });
    return;
  }
  PendingFiles::shared().add(path_);
  QPointer<AudioRecorder> self(this);
  engine_ = layer->startRecording({shared_, path_, format_, device_, maxSeconds, tap_},
                                  [self, layer, done = std::move(done)](std::optional<Failure> failure, QObject* engine) {
                                    if (failure && self && self->engine_ == engine) {
                                      // Nothing to keep of a recording that never started.
                                      self->engine_ = nullptr;
                                      layer->releaseRecording(engine, true);
                                    }
                                    if (done && self) done(failure);
                                  });
}

bool AudioRecorder::isRecording() const { return shared_ && shared_->recording.load(); }

AudioRecorder::Ending AudioRecorder::ending() const { return shared_ ? shared_->ending.load() : Ending::none; }

double AudioRecorder::averagePower() const { return shared_ ? shared_->power.load() : kSilentPower; }

double AudioRecorder::takeLoudestPower() { return shared_ ? shared_->loudestPower.exchange(kSilentPower) : kSilentPower; }

double AudioRecorder::currentTime() const {
  return shared_ ? double(shared_->frames.load()) / kCaptureRate : 0;
}

void AudioRecorder::end(bool discard) {
  if (shared_) shared_->recording = false;
  if (opening_) {
    endedWhileOpening_ = endedWhileOpening_.value_or(false) || discard;
    return;
  }
  if (!engine_) return;
  QObject* engine = engine_;
  engine_ = nullptr;
  SoundLayer::get().releaseRecording(engine, discard);
}

bool AudioRecorder::waitUntilWritten(const std::string& path, std::stop_token stop, std::chrono::milliseconds limit) {
  return PendingFiles::shared().waitUntilGone(path, stop, limit);
}

double AudioRecorder::powerOf(const std::int16_t* samples, std::size_t count) {
  if (count == 0) return kSilentPower;
  double sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += double(samples[i]) * samples[i];
  const double rms = std::sqrt(sum / double(count)) / 32768.0;
  if (rms <= 0) return kSilentPower;
  return std::max(kSilentPower, 20 * std::log10(rms));
}

void AudioRecorder::shutdown() {
  if (SoundLayer* layer = SoundLayer::ifOpen()) layer->shutdownRecordings();
}

}  // namespace velmo
