#include "platform/audio_stream_player.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QIODevice>
#include <QMediaDevices>
#include <QSemaphore>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "platform/layer_loader.h"
#include "platform/media_devices.h"
#include "platform/resampler_layer.h"

namespace velmo {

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

}  // namespace

// What producers append and the output thread takes, under one lock.
struct AudioStreamPlayer::Queue {
  std::mutex mutex;
  std::condition_variable space;
  std::uint64_t id = 0;
  int inputRate = 0;
  // Made with the stream's first samples rather than at begin(), which may
  // run on the GUI thread: the first one opens the resampler's library.
  std::unique_ptr<AudioResampler> resampler;
  bool resamplerDue = false;
  std::deque<float> samples;  // 48 kHz mono, not yet handed to the output
  bool ended = false;
  bool discard = false;  // no output: nothing is kept
  // What the owner reads; written by the output thread.
  std::atomic<std::size_t> heard{0};
  std::atomic<double> power{kSilentPower};
  std::atomic<bool> outputOpen{false};
  std::atomic<int> outputsOpened{0};
  // Under the lock: the default output as last read on the owner's thread
  // (Qt Multimedia's device list is not safe to read anywhere else); the
  // output thread opens its stream on it.
  QAudioDevice device;
  // Under the lock: the player to tell, none once it has let the output
  // thread go (a thread stuck in the sound server's client outlives it).
  AudioStreamPlayer* owner = nullptr;

  // Under the lock: a new stream (0: none).
  void reset(std::uint64_t newID, int rate) {
    id = newID;
    inputRate = rate;
    samples.clear();
    ended = false;
    resampler.reset();
    resamplerDue = newID != 0 && rate > 0;
  }

  // Under the lock: the stream's converter, made on first use.
  AudioResampler* ensureResampler() {
    if (!resamplerDue) return resampler.get();
    resamplerDue = false;
    try {
      // Mono stays mono here and goes to both speakers at full level (a
      // converter's stereo upmix would lower it by 3 dB).
      resampler = ResamplerLayer::get().resampler({AudioFormat::Sample::int16, inputRate, 1},
                                                  {AudioFormat::Sample::float32, kOutputRate, 1});
      if (!resampler) logLine("couldn't prepare the speech output's sample converter");
    } catch (const LayerLoader::Missing& missing) {
      logLine(std::string("couldn't prepare the speech output's sample converter: ") + missing.what());
    }
    return resampler.get();
  }

  // Under the lock: converts and queues input samples (nothing: flush).
  void push(const std::int16_t* input, std::size_t count) {
    if (discard) return;
    AudioResampler* converter = ensureResampler();
    if (!converter) return;
    const int capacity = converter->outputFrames(int(count)) + 32;
    std::vector<float> converted(static_cast<std::size_t>(capacity));
    auto* out = reinterpret_cast<std::uint8_t*>(converted.data());
    const auto* in = reinterpret_cast<const std::uint8_t*>(input);
    const int frames = converter->convert(out, capacity, input ? in : nullptr, input ? int(count) : 0);
    if (frames <= 0) return;
    samples.insert(samples.end(), converted.begin(), converted.begin() + frames);
  }
};

// Lives on the output thread: owns the sink, feeds it from the queue and
// works out what has been heard.
class AudioStreamPlayer::Engine : public QObject {
 public:
  explicit Engine(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}

  // A stream began: make sure the output runs.
  void wake() {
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

  void close() {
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
      rest_->setInterval(kRestMs);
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
      std::lock_guard lock(queue_->mutex);
      device = queue_->device;
    }
    if (device.isNull()) {
      logOnce("no audio output device; read-aloud is silent");
      return false;
    }
    QAudioFormat format;
    format.setSampleRate(kOutputRate);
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
    double power = kSilentPower;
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
        const auto played = std::size_t(std::max<qint64>(0, sink_->processedUSecs() * kOutputRate / 1000000));
        heardOut = played > *startGiven ? std::min(played - *startGiven, realGiven) : 0;
        while (blocks_.size() > 1 && blocks_[1].start <= heardOut) blocks_.pop_front();
        if (!blocks_.empty() && blocks_.front().start <= heardOut && heardOut < realGiven) power = blocks_.front().power;
      }
    }
    queue_->heard = inputRate > 0 ? std::size_t(double(heardOut) * inputRate / kOutputRate) : 0;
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

  std::shared_ptr<Queue> queue_;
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

AudioStreamPlayer::AudioStreamPlayer(QObject* parent) : QObject(parent), queue_(std::make_shared<Queue>()) {
  // The output thread must be gone before the sound server's client library
  // is torn down at exit.
  if (QCoreApplication* app = QCoreApplication::instance()) {
    connect(app, &QCoreApplication::aboutToQuit, this, [this] { shutdown(); });
  }
  // The output device is read here and whenever the sound server's outputs
  // change, on the owner's thread, so that a stream begun on a worker opens
  // at once even while the owner is busy.
  auto* devices = new QMediaDevices(this);
  connect(devices, &QMediaDevices::audioOutputsChanged, this, &AudioStreamPlayer::readDevice);
  readDevice();
  // Made here, on the owner's thread, so that streams may begin from any
  // thread.
  ensureThread();
}

void AudioStreamPlayer::readDevice() {
  QAudioDevice device = MediaDevices::defaultAudioOutput();
  std::lock_guard lock(queue_->mutex);
  queue_->device = std::move(device);
}

AudioStreamPlayer::~AudioStreamPlayer() { shutdown(); }

void AudioStreamPlayer::ensureThread() {
  if (thread_) return;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->owner = this;
  }
  thread_ = new QThread;
  thread_->setObjectName(QStringLiteral("velmo-speech-out"));
  engine_ = new Engine(queue_);
  engine_->moveToThread(thread_);
  thread_->start();
}

std::uint64_t AudioStreamPlayer::begin(int sampleRate) {
  ensureThread();
  const std::uint64_t id = nextID_.fetch_add(1);
  {
    std::lock_guard lock(queue_->mutex);
    queue_->reset(id, sampleRate);
  }
  queue_->space.notify_all();
  current_ = id;
  queue_->heard = 0;
  queue_->power = kSilentPower;
  if (QThread::currentThread() == thread()) {
    readDevice();
  } else {
    // For the next stream: this one opens on the device as last read.
    QMetaObject::invokeMethod(this, &AudioStreamPlayer::readDevice, Qt::QueuedConnection);
  }
  QMetaObject::invokeMethod(engine_, [e = engine_] { e->wake(); }, Qt::QueuedConnection);
  return id;
}

bool AudioStreamPlayer::append(std::uint64_t id, const std::int16_t* samples, std::size_t count, std::stop_token stop) {
  std::unique_lock lock(queue_->mutex);
  const std::size_t limit = std::size_t(kQueueSeconds * kOutputRate);
  while (queue_->id == id && !queue_->discard && queue_->samples.size() > limit) {
    if (stop.stop_requested()) return false;
    queue_->space.wait_for(lock, std::chrono::milliseconds(50));
  }
  if (queue_->id != id || stop.stop_requested()) return false;
  queue_->push(samples, count);
  return true;
}

void AudioStreamPlayer::end(std::uint64_t id) {
  std::lock_guard lock(queue_->mutex);
  if (queue_->id != id || queue_->ended) return;
  queue_->push(nullptr, 0);
  queue_->ended = true;
}

void AudioStreamPlayer::stop() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->reset(0, 0);
  }
  queue_->space.notify_all();
  current_ = 0;
  queue_->heard = 0;
  queue_->power = kSilentPower;
}

void AudioStreamPlayer::shutdown(std::chrono::milliseconds limit) {
  if (!thread_) return;
  stop();
  // The output is closed on its own thread; the engine then comes back to
  // this one and is deleted once that thread has ended (a deferred delete at
  // the end of a thread is not safe with the sound server's client).
  //
  // The wait is bounded: when the sound server goes away while Qt's client
  // is still connecting, that client waits for an answer that never comes
  // and the output thread with it. Then the thread and its engine are let
  // go (they no longer reach this player), and quitting goes on.
  QThread* here = QThread::currentThread();
  auto closed = std::make_shared<QSemaphore>();
  QMetaObject::invokeMethod(
      engine_,
      [e = engine_, here, closed] {
        e->close();
        e->moveToThread(here);
        closed->release();
      },
      Qt::QueuedConnection);
  if (closed->tryAcquire(1, int(limit.count()))) {
    thread_->quit();
    thread_->wait();
    delete engine_;
    delete thread_;
  } else {
    {
      std::lock_guard lock(queue_->mutex);
      queue_->owner = nullptr;
    }
    logLine("the speech output did not close in time; left behind");
    thread_->quit();
  }
  queue_->outputOpen = false;
  thread_ = nullptr;
  engine_ = nullptr;
}

std::size_t AudioStreamPlayer::heardFrames() const { return queue_->heard.load(); }
double AudioStreamPlayer::averagePower() const { return queue_->power.load(); }
bool AudioStreamPlayer::isOutputOpen() const { return queue_->outputOpen.load(); }
int AudioStreamPlayer::outputsOpened() const { return queue_->outputsOpened.load(); }

}  // namespace velmo
