#include "platform/audio_recorder.h"

#include <unistd.h>

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QCoreApplication>
#include <QIODevice>
#include "platform/media_devices.h"
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <set>
#include <unordered_map>

#include "core/log.h"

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

// The one thread of every recorder's capture and encoding, and an object
// living on it to post work to.
QThread* gAudioThread = nullptr;
QObject* gAnchor = nullptr;

QThread* audioThread() {
  if (gAudioThread) return gAudioThread;
  gAudioThread = new QThread;
  gAudioThread->setObjectName(QStringLiteral("velmo-audio-in"));
  gAnchor = new QObject;
  gAnchor->moveToThread(gAudioThread);
  gAudioThread->start();
  // The thread must be gone before the sound server's client library is torn
  // down at exit: at the end of the event loop, and at the latest when the
  // application object goes (a process that never ran its loop, or left it
  // another way, gets no aboutToQuit).
  static bool hooked = false;
  if (QCoreApplication* app = QCoreApplication::instance(); app && !hooked) {
    hooked = true;
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { AudioRecorder::shutdown(); });
    qAddPostRoutine([] { AudioRecorder::shutdown(); });
  }
  return gAudioThread;
}

// The input named `device` (the default input when empty), or a null device.
// Qt Multimedia's device list is not safe to read off the GUI thread, so this
// runs where record() is called, never on the audio thread.
QAudioDevice inputDevice(const std::string& device) {
  if (device.empty()) return MediaDevices::defaultAudioInput();
  for (const QAudioDevice& candidate : MediaDevices::audioInputs()) {
    if (candidate.id() == QByteArray::fromStdString(device)) return candidate;
  }
  return {};
}

}  // namespace

bool AudioRecorder::hasMicrophone() { return !MediaDevices::audioInputs().isEmpty(); }

struct AudioRecorder::Shared {
  std::atomic<bool> recording{false};
  std::atomic<double> power{kSilentPower};
  std::atomic<std::int64_t> frames{0};
};

// Lives on the audio thread: the microphone stream writes into it (pull
// mode), and it feeds the encoder.
class AudioRecorder::Engine : public QIODevice {
 public:
  // `input` is null when no input was found; `device` names the one asked for.
  Engine(std::shared_ptr<Shared> shared, std::string path, AacFileWriter::Format format, std::string device,
         QAudioDevice input, double maxSeconds, SampleTap tap)
      : shared_(std::move(shared)),
        tap_(std::move(tap)),
        path_(std::move(path)),
        format_(format),
        device_(std::move(device)),
        input_(std::move(input)),
        maxFrames_(std::int64_t(maxSeconds * kCaptureRate)) {}

  ~Engine() override { complete(); }

  // Every engine not yet released, for shutdown().
  static std::set<Engine*>& live() {
    static std::set<Engine*> engines;
    return engines;
  }
  static std::mutex& liveLock() {
    static std::mutex lock;
    return lock;
  }

  std::optional<Failure> start(double maxSeconds) {
    {
      std::lock_guard guard(liveLock());
      live().insert(this);
    }
    try {
      writer_ = std::make_unique<AacFileWriter>(path_, kCaptureRate, 1, format_);
    } catch (const AacFileWriter::Error& e) {
      completed_ = true;
      PendingFiles::shared().remove(path_);
      return Failure{Failure::Kind::create, e.what()};
    }
    if (input_.isNull()) return fail(device_.empty() ? "no microphone" : "no input named " + device_);
    QAudioFormat format;
    format.setSampleRate(kCaptureRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    source_ = new QAudioSource(input_, format, this);
    source_->setBufferSize(format.bytesForDuration(kChunkMs * 1000));
    open(QIODevice::WriteOnly);
    source_->start(this);
    if (source_->state() == QAudio::StoppedState || source_->error() != QAudio::NoError) {
      return fail("the microphone would not start (error " + std::to_string(int(source_->error())) + ")");
    }
    QObject::connect(source_, &QAudioSource::stateChanged, this, [this](QAudio::State state) {
      if (state == QAudio::StoppedState && source_ && source_->error() != QAudio::NoError && !completed_) {
        logLine("the microphone stopped (error " + std::to_string(int(source_->error())) + ")");
        endSoon();
      }
    });
    // A source that stops delivering must not keep the recording open forever.
    QTimer::singleShot(int((maxSeconds + 2) * 1000), this, [this] { endSoon(); });
    shared_->recording = true;
    return std::nullopt;
  }

  // Stops the microphone and completes the file; later calls do nothing.
  void complete() {
    if (completed_) return;
    completed_ = true;
    shared_->recording = false;
    if (source_) {
      source_->disconnect(this);
      source_->stop();
    }
    if (writer_) {
      try {
        writer_->finish();
      } catch (const AacFileWriter::Error& e) {
        logLine(std::string("couldn't complete a recording: ") + e.what());
      }
      writer_.reset();
    }
    close();
    PendingFiles::shared().remove(path_);
    endTap();
  }

  void release(bool discard) {
    complete();
    // The file goes only once the writer is done with it, so nothing can
    // create it again afterwards.
    if (discard) ::unlink(path_.c_str());
    {
      std::lock_guard guard(liveLock());
      live().erase(this);
    }
    deleteLater();
  }

 protected:
  qint64 readData(char*, qint64) override { return -1; }

  qint64 writeData(const char* data, qint64 size) override {
    if (completed_ || !writer_) return size;
    const auto* samples = reinterpret_cast<const std::int16_t*>(data);
    std::int64_t frames = size / qint64(sizeof(std::int16_t));
    const std::int64_t written = shared_->frames.load();
    frames = std::min(frames, std::max<std::int64_t>(0, maxFrames_ - written));
    if (frames > 0) {
      try {
        writer_->write(samples, std::size_t(frames));
      } catch (const AacFileWriter::Error& e) {
        logLine(std::string("couldn't write a recording: ") + e.what());
        endSoon();
        return size;
      }
      if (tap_) tap_(samples, std::size_t(frames));
      shared_->power = powerOf(samples, std::size_t(frames));
      shared_->frames = written + frames;
    }
    if (written + frames >= maxFrames_) endSoon();
    return size;
  }

 private:
  std::optional<Failure> fail(const std::string& message) {
    if (source_) {
      source_->stop();
      delete source_;
      source_ = nullptr;
    }
    writer_.reset();
    ::unlink(path_.c_str());
    completed_ = true;
    close();
    PendingFiles::shared().remove(path_);
    endTap();
    return Failure{Failure::Kind::start, message};
  }

  void endTap() {
    if (!tap_) return;
    SampleTap tap = std::move(tap_);
    tap_ = nullptr;
    tap(nullptr, 0);
  }

  // The recording ends by itself (time limit, lost input); it is not
  // stopped from inside the stream's own callback.
  void endSoon() {
    shared_->recording = false;
    QMetaObject::invokeMethod(this, [this] { complete(); }, Qt::QueuedConnection);
  }

  std::shared_ptr<Shared> shared_;
  SampleTap tap_;
  std::string path_;
  AacFileWriter::Format format_;
  std::string device_;
  QAudioDevice input_;
  std::int64_t maxFrames_;
  std::unique_ptr<AacFileWriter> writer_;
  QAudioSource* source_ = nullptr;
  bool completed_ = false;
};

AudioRecorder::AudioRecorder(std::string path, AacFileWriter::Format format, std::string device, QObject* parent)
    : QObject(parent), path_(std::move(path)), format_(format), device_(std::move(device)) {}

AudioRecorder::~AudioRecorder() { stop(); }

void AudioRecorder::discard() { end(true); }

void AudioRecorder::stop() { end(false); }

void AudioRecorder::record(double maxSeconds, std::function<void(std::optional<Failure>)> done) {
  if (engine_) {
    if (done) done(Failure{Failure::Kind::start, "already recording"});
    return;
  }
  // The previous recording's numbers belong to that recording.
  shared_ = std::make_shared<Shared>();
  PendingFiles::shared().add(path_);
  engine_ = new Engine(shared_, path_, format_, device_, inputDevice(device_), maxSeconds, tap_);
  QThread* thread = audioThread();
  engine_->moveToThread(thread);
  QPointer<AudioRecorder> self(this);
  Engine* engine = engine_;
  QMetaObject::invokeMethod(
      engine,
      [engine, self, maxSeconds, done = std::move(done)] {
        std::optional<Failure> failure = engine->start(maxSeconds);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, engine, failure, done] {
              if (failure && self && self->engine_ == engine) {
                // Nothing to keep of a recording that never started.
                self->engine_ = nullptr;
                QMetaObject::invokeMethod(engine, [engine] { engine->release(true); }, Qt::QueuedConnection);
              }
              if (done && self) done(failure);
            },
            Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
}

bool AudioRecorder::isRecording() const { return shared_ && shared_->recording.load(); }

double AudioRecorder::averagePower() const { return shared_ ? shared_->power.load() : kSilentPower; }

double AudioRecorder::currentTime() const {
  return shared_ ? double(shared_->frames.load()) / kCaptureRate : 0;
}

void AudioRecorder::end(bool discard) {
  if (shared_) shared_->recording = false;
  if (!engine_) return;
  Engine* engine = engine_;
  engine_ = nullptr;
  QMetaObject::invokeMethod(engine, [engine, discard] { engine->release(discard); }, Qt::QueuedConnection);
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
  if (!gAudioThread) return;
  // Every file is completed and every engine comes back to this thread: an
  // engine its recorder still holds is released here later, and nothing is
  // left to a deferred delete at the end of the thread (not safe with the
  // sound server's client).
  QThread* here = QThread::currentThread();
  QMetaObject::invokeMethod(
      gAnchor,
      [here] {
        std::lock_guard guard(Engine::liveLock());
        for (Engine* engine : Engine::live()) {
          // One that went to this thread at an earlier shutdown stays there.
          if (engine->thread() != QThread::currentThread()) continue;
          engine->complete();
          engine->moveToThread(here);
        }
        gAnchor->moveToThread(here);
      },
      Qt::BlockingQueuedConnection);
  gAudioThread->quit();
  gAudioThread->wait();
  delete gAnchor;
  delete gAudioThread;
  gAudioThread = nullptr;
  gAnchor = nullptr;
}

}  // namespace velmo
