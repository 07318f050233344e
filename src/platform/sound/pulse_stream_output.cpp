// libvelmo_sound.so: AudioStreamPlayer's output on the sound server
// (platform/audio_stream_player.h).
#include <QAudioDevice>
#include <QMediaDevices>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "platform/audio_stream_queue.h"
#include "platform/sound/pulse_playback.h"
#include "platform/sound/qt_media_devices.h"
#include "platform/sound/sound_parts.h"

namespace velmo {

// The default output as last read on the owner's thread (Qt Multimedia's
// device list is not safe to read anywhere else); the player's streams open
// on it.
struct SoundOutputChoice {
  std::mutex mutex;
  QAudioDevice device;

  void read() {
    QAudioDevice now = MediaDevices::defaultAudioOutput();
    std::lock_guard lock(mutex);
    device = std::move(now);
  }
};

namespace {

constexpr int kChannels = 2;
// About 40 ms queued at the server: speech starts promptly, and a busy
// machine still keeps the stream fed.
constexpr std::size_t kSpeechBufferFrames = 2048;
// Loudness is measured over blocks this long.
constexpr std::size_t kPowerBlockFrames = AudioStreamPlayer::kOutputRate / 50;
constexpr int kPollMs = 10;

double powerOf(const float* interleaved, std::size_t frames) {
  if (frames == 0) return AudioStreamPlayer::kSilentPower;
  double sum = 0;
  for (std::size_t i = 0; i < frames; ++i) sum += double(interleaved[i * kChannels]) * interleaved[i * kChannels];
  const double rms = std::sqrt(sum / double(frames));
  return rms <= 0 ? AudioStreamPlayer::kSilentPower : std::max(AudioStreamPlayer::kSilentPower, 20 * std::log10(rms));
}

// Lives on the output thread: owns the stream, which the sound server feeds
// from the queue on its loop thread, and works out what has been heard.
class PulseStreamEngine final : public AudioStreamEngine {
 public:
  PulseStreamEngine(std::shared_ptr<AudioStreamPlayer::Queue> queue, std::shared_ptr<SoundOutputChoice> output)
      : queue_(std::move(queue)), output_(std::move(output)) {}

  // A stream began: make sure the output runs.
  void wake() override {
    {
      // Cut off before this came round: nothing to play, and no reason to
      // reach for the sound server.
      std::lock_guard lock(queue_->mutex);
      if (queue_->id == 0) return;
    }
    restTimer().stop();
    if (!ensureOpen()) {
      std::lock_guard lock(queue_->mutex);
      queue_->discard = true;
      queue_->samples.clear();
      queue_->space.notify_all();
    }
    pollTimer().start();
  }

  void close() override {
    pollTimer().stop();
    restTimer().stop();
    playback_.close();
    open_ = false;
    queue_->outputOpen = false;
  }

  // Loop thread, under its lock: what goes to the server next: queued
  // sound, then silence, so the output stays open between streams until it
  // rests.
  void fill(float* out, std::size_t frames) {
    std::size_t real = 0;
    {
      std::lock_guard lock(queue_->mutex);
      follow(queue_->id);
      real = std::min(frames, queue_->samples.size());
      for (std::size_t i = 0; i < real; ++i) {
        const float sample = queue_->samples[i];
        for (int c = 0; c < kChannels; ++c) out[i * kChannels + std::size_t(c)] = sample;
      }
      queue_->samples.erase(queue_->samples.begin(), queue_->samples.begin() + std::ptrdiff_t(real));
      if (real > 0) queue_->space.notify_all();
    }
    std::fill(out + real * kChannels, out + frames * kChannels, 0.0f);
    if (real > 0) {
      if (!startGiven_) {
        startGiven_ = given_;
        tellOwner(&AudioStreamPlayer::started, stream_);
      }
      for (std::size_t offset = 0; offset < real; offset += kPowerBlockFrames) {
        const std::size_t n = std::min(kPowerBlockFrames, real - offset);
        blocks_.push_back({realGiven_ + offset, powerOf(out + offset * kChannels, n)});
      }
      realGiven_ += real;
    }
    given_ += frames;
  }

 private:

  struct Block {
    std::size_t start;
    double power;
  };

  // Under the queue lock: the bookkeeping follows the current stream.
  void follow(std::uint64_t id) {
    if (id == stream_) return;
    stream_ = id;
    startGiven_.reset();
    realGiven_ = 0;
    blocks_.clear();
    finishedSent_ = false;
  }

  QTimer& pollTimer() {
    if (!poll_) {
      poll_ = new QTimer(this);
      poll_->setInterval(kPollMs);
      QObject::connect(poll_, &QTimer::timeout, this, [this] { pollOnce(); });
    }
    return *poll_;
  }
  QTimer& restTimer() {
    if (!rest_) {
      rest_ = new QTimer(this);
      rest_->setSingleShot(true);
      rest_->setInterval(AudioStreamPlayer::kRestMs);
      QObject::connect(rest_, &QTimer::timeout, this, [this] { close(); });
    }
    return *rest_;
  }

  bool ensureOpen() {
    if (playback_.isOpen()) return true;
    QAudioDevice device;
    {
      std::lock_guard lock(output_->mutex);
      device = output_->device;
    }
    PulsePlayback::Format format;
    format.rate = AudioStreamPlayer::kOutputRate;
    format.channels = kChannels;
    format.bufferFrames = kSpeechBufferFrames;
    // The stream is closed: the loop thread reads none of this meanwhile.
    given_ = 0;
    {
      std::lock_guard lock(queue_->mutex);
      startGiven_.reset();
      queue_->discard = false;
    }
    const int error = playback_.open(
        device.isNull() ? std::string() : device.id().toStdString(), format,
        [this](float* out, std::size_t frames) { fill(out, frames); }, [] {});
    if (error != 0) {
      logOnce(error == PA_ERR_NOENTITY ? std::string("no audio output device; read-aloud is silent")
                                       : std::string("couldn't start the speech output (") + pa_strerror(error) + ")");
      open_ = false;
      return false;
    }
    open_ = true;
    queue_->outputOpen = true;
    queue_->outputsOpened.fetch_add(1);
    return true;
  }

  void pollOnce() {
    if (open_ && !playback_.isOpen()) {
      // The server dropped the stream (it went away or restarted): what is
      // queued can no longer be heard, so the stream ends here rather than
      // waiting for sound that never plays. The next stream connects again.
      logLine("the speech output was lost");
      playback_.close();
      open_ = false;
      queue_->outputOpen = false;
      std::lock_guard lock(queue_->mutex);
      queue_->discard = true;
      queue_->samples.clear();
      queue_->space.notify_all();
    }
    const std::int64_t playedUSecs = open_ ? playback_.playedUSecs() : 0;
    std::uint64_t id = 0;
    bool ended = false;
    bool empty = false;
    bool discard = false;
    int inputRate = 0;
    std::optional<std::size_t> startGiven;
    std::size_t realGiven = 0;
    double power = AudioStreamPlayer::kSilentPower;
    std::size_t heardOut = 0;
    // The loop thread's fill() writes what is read here.
    playback_.locked([&] {
      std::lock_guard lock(queue_->mutex);
      follow(queue_->id);
      id = queue_->id;
      ended = queue_->ended;
      empty = queue_->samples.empty();
      discard = queue_->discard;
      inputRate = queue_->inputRate;
      startGiven = startGiven_;
      realGiven = realGiven_;
      if (open_ && startGiven) {
        // What the server has played: what is heard now.
        const auto played =
            std::size_t(std::max<std::int64_t>(0, playedUSecs * AudioStreamPlayer::kOutputRate / 1000000));
        heardOut = played > *startGiven ? std::min(played - *startGiven, realGiven) : 0;
        while (blocks_.size() > 1 && blocks_[1].start <= heardOut) blocks_.pop_front();
        if (!blocks_.empty() && blocks_.front().start <= heardOut && heardOut < realGiven) power = blocks_.front().power;
      }
    });
    queue_->heard = inputRate > 0 ? std::size_t(double(heardOut) * inputRate / AudioStreamPlayer::kOutputRate) : 0;
    queue_->power = power;
    if (id == 0) {
      if (!restTimer().isActive() && open_) restTimer().start();
      return;
    }
    const bool allHeard = discard || !open_ || (startGiven ? heardOut >= realGiven : true);
    if (ended && empty && allHeard && !finishedSent_) {
      finishedSent_ = true;
      tellOwner(&AudioStreamPlayer::finished, id);
      if (open_) restTimer().start();
    }
  }

  // Queues a signal of the player on its own thread, unless it is gone.
  void tellOwner(void (AudioStreamPlayer::*signal)(std::uint64_t), std::uint64_t id) {
    std::lock_guard lock(queue_->mutex);
    if (AudioStreamPlayer* o = queue_->owner) {
      QMetaObject::invokeMethod(o, [o, signal, id] { emit(o->*signal)(id); }, Qt::QueuedConnection);
    }
  }

  void logOnce(const std::string& message) {
    if (logged_) return;
    logged_ = true;
    logLine(message);
  }

  std::shared_ptr<AudioStreamPlayer::Queue> queue_;
  std::shared_ptr<SoundOutputChoice> output_;
  QTimer* poll_ = nullptr;
  QTimer* rest_ = nullptr;
  // Output frames handed to the sink since it opened, silence included.
  std::size_t given_ = 0;
  // Of the stream being played: given_ when its first sound went out, the
  // sound frames handed out, and their loudness by block.
  std::uint64_t stream_ = 0;
  std::optional<std::size_t> startGiven_;
  std::size_t realGiven_ = 0;
  std::deque<Block> blocks_;
  bool finishedSent_ = false;
  bool open_ = false;  // opened since the last close
  bool logged_ = false;
  // Last: it is closed, and its loop thread ends, before what fill() uses
  // goes.
  PulsePlayback playback_{"Velmo", "velmo-speech"};
};

}  // namespace

std::shared_ptr<SoundOutputChoice> followOutputs(QObject* owner) {
  auto choice = std::make_shared<SoundOutputChoice>();
  auto* devices = new QMediaDevices(owner);
  QObject::connect(devices, &QMediaDevices::audioOutputsChanged, owner,
                   [weak = std::weak_ptr<SoundOutputChoice>(choice)] {
                     if (const auto c = weak.lock()) c->read();
                   });
  choice->read();
  return choice;
}

void readOutput(SoundOutputChoice& output) { output.read(); }

AudioStreamEngine* makeStreamEngine(std::shared_ptr<AudioStreamPlayer::Queue> queue,
                                    std::shared_ptr<SoundOutputChoice> output) {
  return new PulseStreamEngine(std::move(queue), std::move(output));
}

}  // namespace velmo
