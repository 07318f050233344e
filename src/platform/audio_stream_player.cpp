#include "platform/audio_stream_player.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>
#include <string>

#include "core/log.h"
#include "platform/audio_stream_queue.h"
#include "platform/layer_loader.h"
#include "platform/sound_layer.h"

namespace velmo {

void AudioStreamPlayer::Queue::reset(std::uint64_t newID, int rate) {
  id = newID;
  inputRate = rate;
  samples.clear();
  ended = false;
  // Each stream is kept until the output says it cannot play it: one lost
  // or never opened before does not drop what comes before the output wakes.
  discard = false;
  resampler.reset();
  resamplerDue = newID != 0 && rate > 0;
}

AudioResampler* AudioStreamPlayer::Queue::ensureResampler() {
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

void AudioStreamPlayer::Queue::push(const std::int16_t* input, std::size_t count) {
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


AudioStreamPlayer::AudioStreamPlayer(QObject* parent) : QObject(parent), queue_(std::make_shared<Queue>()) {
  // The output thread must be gone before the sound server's client library
  // is torn down at exit.
  if (QCoreApplication* app = QCoreApplication::instance()) {
    connect(app, &QCoreApplication::aboutToQuit, this, [this] { shutdown(); });
  }
  // The output is the sound layer's, opened off this thread when it is not
  // open yet; a stream begun meanwhile waits in the queue.
  if (SoundLayer::ifOpen() != nullptr) {
    setUp();
  } else {
    SoundLayer::openAhead(this, [this] { setUp(); });
  }
}

void AudioStreamPlayer::setUp() {
  if (SoundLayer* layer = SoundLayer::ifOpen()) {
    // The output device is read here and whenever the sound server's
    // outputs change, on the owner's thread, so that a stream begun on a
    // worker opens at once even while the owner is busy.
    output_ = layer->followOutputs(this);
    // Made here, on the owner's thread, so that streams may begin from any
    // thread.
    ensureThread();
  }
  ready_ = true;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(queue_->mutex);
    id = queue_->id;
  }
  if (id != 0) wake(id);
}

void AudioStreamPlayer::readDevice() {
  SoundLayer* layer = SoundLayer::ifOpen();
  if (layer != nullptr && output_) layer->readOutput(*output_);
}

void AudioStreamPlayer::wake(std::uint64_t id) {
  if (AudioStreamEngine* e = engine_.load()) {
    QMetaObject::invokeMethod(e, [e] { e->wake(); }, Qt::QueuedConnection);
  } else {
    // Without the sound layer (missing, logged) a stream plays nothing.
    QMetaObject::invokeMethod(this, [this, id] { emit finished(id); }, Qt::QueuedConnection);
  }
}

AudioStreamPlayer::~AudioStreamPlayer() { shutdown(); }

void AudioStreamPlayer::ensureThread() {
  if (thread_) return;
  SoundLayer* layer = SoundLayer::ifOpen();
  if (layer == nullptr || !output_) return;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->owner = this;
  }
  thread_ = new QThread;
  thread_->setObjectName(QStringLiteral("velmo-speech-out"));
  AudioStreamEngine* engine = layer->streamEngine(queue_, output_);
  engine->moveToThread(thread_);
  thread_->start();
  engine_ = engine;
}

std::uint64_t AudioStreamPlayer::begin(int sampleRate) {
  const std::uint64_t id = nextID_.fetch_add(1);
  {
    std::lock_guard lock(queue_->mutex);
    queue_->reset(id, sampleRate);
  }
  queue_->space.notify_all();
  current_ = id;
  queue_->heard = 0;
  queue_->power = kSilentPower;
  // Until the sound layer is open, setUp() wakes the output for it.
  if (!ready_.load()) return id;
  ensureThread();
  if (QThread::currentThread() == thread()) {
    readDevice();
  } else {
    // For the next stream: this one opens on the device as last read.
    QMetaObject::invokeMethod(this, &AudioStreamPlayer::readDevice, Qt::QueuedConnection);
  }
  wake(id);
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
  // The wait is bounded: the output thread may be connecting to a server
  // that does not answer (for seconds at most). Then the thread and its
  // engine are let go (they no longer reach this player), and quitting goes
  // on.
  QThread* here = QThread::currentThread();
  auto closed = std::make_shared<QSemaphore>();
  AudioStreamEngine* engine = engine_.load();
  QMetaObject::invokeMethod(
      engine,
      [e = engine, here, closed] {
        e->close();
        e->moveToThread(here);
        closed->release();
      },
      Qt::QueuedConnection);
  if (closed->tryAcquire(1, int(limit.count()))) {
    thread_->quit();
    thread_->wait();
    delete engine;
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
