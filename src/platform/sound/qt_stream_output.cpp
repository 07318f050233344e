// libvelmo_sound.so: AudioStreamPlayer's output through Qt Multimedia's
// QAudioSink (platform/audio_stream_player.h).
#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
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
constexpr qint64 kSinkBufferBytes = 2048 * kChannels * qint64(sizeof(float));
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

// Lives on the output thread: owns the sink, feeds it from the queue and
// works out what has been heard.
class QtStreamEngine final : public AudioStreamEngine {
 public:
  QtStreamEngine(std::shared_ptr<AudioStreamPlayer::Queue> queue, std::shared_ptr<SoundOutputChoice> output)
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
    if (sink_) {
      sink_->stop();
      delete sink_;
      sink_ = nullptr;
      io_ = nullptr;
    }
    queue_->outputOpen = false;
  }

  // What goes to the sink next: queued sound, then silence, so the output
  // stays open between streams until it rests.
  qint64 fill(char* data, qint64 maxSize) {
    const std::size_t frames = std::size_t(maxSize) / sizeof(float) / kChannels;
    if (frames == 0) return 0;
    auto* out = reinterpret_cast<float*>(data);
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
    return qint64(frames * kChannels * sizeof(float));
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
    if (sink_ && sink_->state() != QAudio::StoppedState) return true;
    if (sink_) {
      delete sink_;
      sink_ = nullptr;
    }
    QAudioDevice device;
    {
      std::lock_guard lock(output_->mutex);
      device = output_->device;
    }
    if (device.isNull()) {
      logOnce("no audio output device; read-aloud is silent");
      return false;
    }
    QAudioFormat format;
    format.setSampleRate(AudioStreamPlayer::kOutputRate);
    format.setChannelCount(kChannels);
    format.setSampleFormat(QAudioFormat::Float);
    format.setChannelConfig(QAudioFormat::ChannelConfigStereo);
    sink_ = new QAudioSink(device, format, this);
    sink_->setBufferSize(kSinkBufferBytes);
    given_ = 0;
    {
      std::lock_guard lock(queue_->mutex);
      startGiven_.reset();
      queue_->discard = false;
    }
    // Pushed rather than pulled: Qt's pull mode hands the sound server a
    // chunk only when a whole period is free, and stalls on a null sink.
    io_ = sink_->start();
    if (!io_ || sink_->state() == QAudio::StoppedState || sink_->error() != QAudio::NoError) {
      logOnce("couldn't start the speech output");
      delete sink_;
      sink_ = nullptr;
      io_ = nullptr;
      return false;
    }
    queue_->outputOpen = true;
    queue_->outputsOpened.fetch_add(1);
    return true;
  }

  // Keeps the sink's buffer full: whatever it has room for.
  void push() {
    if (!sink_ || !io_) return;
    const qint64 free = sink_->bytesFree();
    const qint64 frameBytes = kChannels * qint64(sizeof(float));
    const qint64 bytes = std::min(free, kSinkBufferBytes) / frameBytes * frameBytes;
    if (bytes <= 0) return;
    chunk_.resize(std::size_t(bytes));
    const qint64 filled = fill(chunk_.data(), bytes);
    io_->write(chunk_.data(), filled);
  }

  void pollOnce() {
    push();
    std::uint64_t id = 0;
    bool ended = false;
    bool empty = false;
    bool discard = false;
    int inputRate = 0;
    std::optional<std::size_t> startGiven;
    std::size_t realGiven = 0;
    double power = AudioStreamPlayer::kSilentPower;
    std::size_t heardOut = 0;
    {
      std::lock_guard lock(queue_->mutex);
      follow(queue_->id);
      id = queue_->id;
      ended = queue_->ended;
      empty = queue_->samples.empty();
      discard = queue_->discard;
      inputRate = queue_->inputRate;
      startGiven = startGiven_;
      realGiven = realGiven_;
      if (sink_ && startGiven) {
        // What the server has taken, less its own latency: what is heard now.
        const auto played = std::size_t(std::max<qint64>(0, sink_->processedUSecs() * AudioStreamPlayer::kOutputRate / 1000000));
        heardOut = played > *startGiven ? std::min(played - *startGiven, realGiven) : 0;
        while (blocks_.size() > 1 && blocks_[1].start <= heardOut) blocks_.pop_front();
        if (!blocks_.empty() && blocks_.front().start <= heardOut && heardOut < realGiven) power = blocks_.front().power;
      }
    }
    queue_->heard = inputRate > 0 ? std::size_t(double(heardOut) * inputRate / AudioStreamPlayer::kOutputRate) : 0;
    queue_->power = power;
    if (id == 0) {
      if (!restTimer().isActive() && sink_) restTimer().start();
      return;
    }
    const bool allHeard = discard || !sink_ || (startGiven ? heardOut >= realGiven : true);
    if (ended && empty && allHeard && !finishedSent_) {
      finishedSent_ = true;
      tellOwner(&AudioStreamPlayer::finished, id);
      if (sink_) restTimer().start();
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
  QAudioSink* sink_ = nullptr;
  QIODevice* io_ = nullptr;  // the sink's own device, written to
  std::vector<char> chunk_;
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
  bool logged_ = false;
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
  return new QtStreamEngine(std::move(queue), std::move(output));
}

}  // namespace velmo
