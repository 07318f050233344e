// libvelmo_sound.so: AudioRecorder's microphone through Qt Multimedia's
// QAudioSource (platform/audio_recorder.h).
#include <unistd.h>

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QCoreApplication>
#include <QIODevice>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <mutex>
#include <set>

#include "core/log.h"
#include "platform/sound/qt_media_devices.h"
#include "platform/sound/sound_parts.h"

namespace velmo {

namespace {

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

// Lives on the audio thread: the microphone stream writes into it (pull
// mode), and it feeds the encoder.
class MicrophoneRecording final : public QIODevice {
 public:
  // `input` is null when no input was found; `device` names the one asked for.
  MicrophoneRecording(std::shared_ptr<AudioRecorder::Shared> shared, std::string path, AacFileWriter::Format format, std::string device,
         QAudioDevice input, double maxSeconds, AudioRecorder::SampleTap tap)
      : shared_(std::move(shared)),
        tap_(std::move(tap)),
        path_(std::move(path)),
        format_(format),
        device_(std::move(device)),
        input_(std::move(input)),
        maxFrames_(std::int64_t(maxSeconds * AudioRecorder::kCaptureRate)) {}

  ~MicrophoneRecording() override { complete(); }

  // Every engine not yet released, for shutdown().
  static std::set<MicrophoneRecording*>& live() {
    static std::set<MicrophoneRecording*> engines;
    return engines;
  }
  static std::mutex& liveLock() {
    static std::mutex lock;
    return lock;
  }

  std::optional<AudioRecorder::Failure> start(double maxSeconds) {
    {
      std::lock_guard guard(liveLock());
      live().insert(this);
    }
    try {
      writer_ = std::make_unique<AacFileWriter>(path_, AudioRecorder::kCaptureRate, 1, format_);
    } catch (const AacFileWriter::Error& e) {
      completed_ = true;
      recordingCompleted(path_);
      return AudioRecorder::Failure{AudioRecorder::Failure::Kind::create, e.what()};
    }
    if (input_.isNull()) return fail(device_.empty() ? "no microphone" : "no input named " + device_);
    QAudioFormat format;
    format.setSampleRate(AudioRecorder::kCaptureRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    source_ = new QAudioSource(input_, format, this);
    source_->setBufferSize(format.bytesForDuration(AudioRecorder::kChunkMs * 1000));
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
    recordingCompleted(path_);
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
      shared_->power = AudioRecorder::powerOf(samples, std::size_t(frames));
      shared_->frames = written + frames;
    }
    if (written + frames >= maxFrames_) endSoon();
    return size;
  }

 private:
  std::optional<AudioRecorder::Failure> fail(const std::string& message) {
    if (source_) {
      source_->stop();
      delete source_;
      source_ = nullptr;
    }
    writer_.reset();
    ::unlink(path_.c_str());
    completed_ = true;
    close();
    recordingCompleted(path_);
    endTap();
    return AudioRecorder::Failure{AudioRecorder::Failure::Kind::start, message};
  }

  void endTap() {
    if (!tap_) return;
    AudioRecorder::SampleTap tap = std::move(tap_);
    tap_ = nullptr;
    tap(nullptr, 0);
  }

  // The recording ends by itself (time limit, lost input); it is not
  // stopped from inside the stream's own callback.
  void endSoon() {
    shared_->recording = false;
    QMetaObject::invokeMethod(this, [this] { complete(); }, Qt::QueuedConnection);
  }

  std::shared_ptr<AudioRecorder::Shared> shared_;
  AudioRecorder::SampleTap tap_;
  std::string path_;
  AacFileWriter::Format format_;
  std::string device_;
  QAudioDevice input_;
  std::int64_t maxFrames_;
  std::unique_ptr<AacFileWriter> writer_;
  QAudioSource* source_ = nullptr;
  bool completed_ = false;
};

}  // namespace

bool hasMicrophone() { return !MediaDevices::audioInputs().isEmpty(); }

QObject* startRecording(const AudioRecording& recording, AudioRecording::Started started) {
  auto* engine = new MicrophoneRecording(recording.shared, recording.path, recording.format, recording.device,
                                         inputDevice(recording.device), recording.maxSeconds, recording.tap);
  engine->moveToThread(audioThread());
  const double maxSeconds = recording.maxSeconds;
  QMetaObject::invokeMethod(
      engine,
      [engine, maxSeconds, started = std::move(started)] {
        std::optional<AudioRecorder::Failure> failure = engine->start(maxSeconds);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [started, failure, engine] { started(failure, engine); },
            Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
  return engine;
}

void releaseRecording(QObject* engine, bool discard) {
  auto* recording = static_cast<MicrophoneRecording*>(engine);
  QMetaObject::invokeMethod(recording, [recording, discard] { recording->release(discard); }, Qt::QueuedConnection);
}

void shutdownRecordings() {
  if (!gAudioThread) return;
  // Every file is completed and every engine comes back to this thread: an
  // engine its recorder still holds is released here later, and nothing is
  // left to a deferred delete at the end of the thread (not safe with the
  // sound server's client).
  QThread* here = QThread::currentThread();
  QMetaObject::invokeMethod(
      gAnchor,
      [here] {
        std::lock_guard guard(MicrophoneRecording::liveLock());
        for (MicrophoneRecording* engine : MicrophoneRecording::live()) {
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
