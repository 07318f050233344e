// libvelmo_sound.so: AudioRecorder's microphone on the sound server's own
// client (platform/audio_recorder.h).
//
// Each recording connects anew, so the first one after the server was
// restarted reaches the new server. Its stream never moves: when its
// source goes (a headset unplugged, the server gone) the server ends the
// stream, and the recording ends with what it heard and says the input
// was lost. A server that moves it anyway is watched: once the stream
// records a monitor of an output, which hears what this computer plays,
// nothing more of it is written and the recording ends the same way.
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <cstring>
#include <mutex>
#include <set>

#include "core/log.h"
#include "platform/sound/pulse_connection.h"
#include "platform/sound/sound_parts.h"

namespace velmo {

namespace {

// The one thread of every recorder's start and completion, and an object
// living on it to post work to. The samples themselves are written on each
// recording's connection thread.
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

// How long a start may wait for the server before it gives up.
constexpr std::chrono::seconds kConnectLimit(5);

// What the recording needs to know of a source.
struct Source {
  std::string name;
  bool monitor = false;
};

// Lives on the audio thread; its stream's callbacks run on its connection's
// thread with the connection locked.
class PulseRecording final : public QObject {
 public:
  PulseRecording(std::shared_ptr<AudioRecorder::Shared> shared, std::string path, AacFileWriter::Format format,
                 std::string device, double maxSeconds, AudioRecorder::SampleTap tap)
      : shared_(std::move(shared)),
        tap_(std::move(tap)),
        path_(std::move(path)),
        format_(format),
        device_(std::move(device)),
        maxFrames_(std::int64_t(maxSeconds * AudioRecorder::kCaptureRate)) {}

  ~PulseRecording() override { complete(); }

  // Every engine not yet released, for shutdown().
  static std::set<PulseRecording*>& live() {
    static std::set<PulseRecording*> engines;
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
    pulse_ = std::make_unique<PulseConnection>();
    if (const int status = pulse_->connect("Velmo voice input", "velmo.rec", kConnectLimit)) {
      return fail(AudioRecorder::Failure::Kind::start,
                  std::string("the sound server is out of reach (") + pa_strerror(status) + ")");
    }
    if (auto failure = reach()) return fail(failure->kind, failure->message);
    // A source that stops delivering must not keep the recording open forever.
    QTimer::singleShot(int((maxSeconds + 2) * 1000), this, [this] { endSoon(AudioRecorder::Ending::limit); });
    shared_->recording = true;
    return std::nullopt;
  }

  // Stops the microphone and completes the file; later calls do nothing.
  void complete() {
    if (completed_) return;
    completed_ = true;
    shared_->recording = false;
    if (pulse_) {
      {
        PulseConnection::Lock lock(*pulse_);
        release();
      }
      pulse_->close();
    }
    if (writer_) {
      try {
        writer_->finish();
      } catch (const AacFileWriter::Error& e) {
        logLine(std::string("couldn't complete a recording: ") + e.what());
      }
      writer_.reset();
    }
    pulse_.reset();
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

 private:
  // Finds the input and starts its stream; what failed (fail() follows,
  // without the lock).
  std::optional<AudioRecorder::Failure> reach() {
    using Kind = AudioRecorder::Failure::Kind;
    PulseConnection::Lock lock(*pulse_);
    std::optional<Source> source = find();
    if (!source) {
      if (device_.empty()) return AudioRecorder::Failure{Kind::noMicrophone, "no microphone"};
      return AudioRecorder::Failure{Kind::start, "no input named " + device_};
    }
    if (source->monitor) return AudioRecorder::Failure{Kind::noMicrophone, source->name + " is a monitor of an output"};
    if (auto step = open(source->name)) {
      return AudioRecorder::Failure{Kind::start, "the microphone would not start (" + *step + ", " +
                                                     pa_strerror(pulse_->error()) + ")"};
    }
    return std::nullopt;
  }

  // With the lock held: the source to record, the asked-for input or the
  // server's default; nothing when there is none.
  std::optional<Source> find() {
    pa_context* context = pulse_->context();
    std::string name = device_;
    if (name.empty()) {
      auto listed = [](pa_context*, const pa_server_info* info, void* data) {
        if (info && info->default_source_name) *static_cast<std::string*>(data) = info->default_source_name;
      };
      if (!pulse_->await(pa_context_get_server_info(context, listed, &name)) || name.empty()) return std::nullopt;
    }
    std::optional<Source> source;
    auto described = [](pa_context*, const pa_source_info* info, int eol, void* data) {
      if (eol || !info) return;
      *static_cast<std::optional<Source>*>(data) = Source{info->name, info->monitor_of_sink != PA_INVALID_INDEX};
    };
    pulse_->await(pa_context_get_source_info_by_name(context, name.c_str(), described, &source));
    return source;
  }

  // With the lock held: records `source` from now on; the step that failed.
  std::optional<std::string> open(const std::string& source) {
    const pa_sample_spec spec{PA_SAMPLE_S16NE, std::uint32_t(AudioRecorder::kCaptureRate), 1};
    stream_ = pa_stream_new(pulse_->context(), "Velmo voice input", &spec, nullptr);
    if (!stream_) return std::string("stream");
    pa_stream_set_state_callback(stream_, &PulseRecording::streamChanged, this);
    pa_stream_set_read_callback(stream_, &PulseRecording::readable, this);
    pa_stream_set_moved_callback(stream_, &PulseRecording::moved, this);
    pa_buffer_attr attributes;
    attributes.maxlength = std::uint32_t(-1);
    attributes.tlength = std::uint32_t(-1);
    attributes.prebuf = std::uint32_t(-1);
    attributes.minreq = std::uint32_t(-1);
    attributes.fragsize = std::uint32_t(pa_usec_to_bytes(pa_usec_t(AudioRecorder::kChunkMs) * 1000, &spec));
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, source.c_str(), &attributes, flags) < 0) {
      release();
      return std::string("reader");
    }
    if (!pulse_->wait([this] { return ready_ || !stream_; }) || !ready_) {
      release();
      return std::string("start");
    }
    return std::nullopt;
  }

  // With the lock held: lets the stream go; no callback of it runs after.
  void release() {
    if (!stream_) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_moved_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  static void streamChanged(pa_stream* s, void* self) {
    auto* engine = static_cast<PulseRecording*>(self);
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (state == PA_STREAM_READY) engine->ready_ = true;
    if (!PA_STREAM_IS_GOOD(state)) {
      // Before it ran this is a failed start; afterwards the source, or the
      // whole server, went away under it.
      const bool ran = engine->ready_;
      engine->ready_ = false;
      engine->release();
      if (ran) {
        logLine("the microphone went away while recording");
        engine->endSoon(AudioRecorder::Ending::inputLost);
      }
    }
    engine->pulse_->signal();
  }

  static void moved(pa_stream* s, void* self) {
    auto* engine = static_cast<PulseRecording*>(self);
    // Nothing of the new source is written until it is known to be a
    // microphone.
    engine->checking_ = true;
    const int generation = ++engine->moves_;
    const char* name = pa_stream_get_device_name(s);
    struct Lookup {
      PulseRecording* engine;
      int generation;
      bool monitor = true;  // an answer that never comes is no microphone
    };
    auto* lookup = new Lookup{engine, generation};
    auto described = [](pa_context*, const pa_source_info* info, int eol, void* data) {
      auto* lookup = static_cast<Lookup*>(data);
      if (!eol) {
        if (info) lookup->monitor = info->monitor_of_sink != PA_INVALID_INDEX;
        return;
      }
      PulseRecording* engine = lookup->engine;
      if (lookup->generation == engine->moves_ && engine->stream_) {
        if (lookup->monitor) {
          logLine("the recording was moved to a monitor of an output");
          engine->release();
          engine->endSoon(AudioRecorder::Ending::inputLost);
        } else {
          engine->checking_ = false;
        }
      }
      delete lookup;
    };
    pa_operation* op =
        name ? pa_context_get_source_info_by_name(pa_stream_get_context(s), name, described, lookup) : nullptr;
    if (op) {
      pa_operation_unref(op);
      return;
    }
    delete lookup;
    engine->release();
    engine->endSoon(AudioRecorder::Ending::inputLost);
  }

  static void readable(pa_stream* s, std::size_t, void* self) {
    auto* engine = static_cast<PulseRecording*>(self);
    while (engine->stream_ && pa_stream_readable_size(s) > 0) {
      const void* bytes = nullptr;
      std::size_t size = 0;
      if (pa_stream_peek(s, &bytes, &size) < 0 || size == 0) break;
      if (!engine->checking_) engine->take(bytes, size);
      pa_stream_drop(s);
    }
  }

  // Loop thread: writes what the microphone delivered (a hole is silence).
  void take(const void* bytes, std::size_t size) {
    if (!writer_ || ending_) return;
    const std::int64_t written = shared_->frames.load();
    std::int64_t frames = std::int64_t(size / sizeof(std::int16_t));
    frames = std::min(frames, std::max<std::int64_t>(0, maxFrames_ - written));
    if (frames > 0) {
      const std::int16_t* samples = static_cast<const std::int16_t*>(bytes);
      if (!samples) {
        silence_.assign(std::size_t(frames), 0);
        samples = silence_.data();
      }
      try {
        writer_->write(samples, std::size_t(frames));
      } catch (const AacFileWriter::Error& e) {
        logLine(std::string("couldn't write a recording: ") + e.what());
        endSoon(AudioRecorder::Ending::inputLost);
        return;
      }
      if (tap_) tap_(samples, std::size_t(frames));
      const double power = AudioRecorder::powerOf(samples, std::size_t(frames));
      shared_->power = power;
      double loudest = shared_->loudestPower.load();
      while (power > loudest && !shared_->loudestPower.compare_exchange_weak(loudest, power)) {
      }
      shared_->frames = written + frames;
    }
    if (written + frames >= maxFrames_) endSoon(AudioRecorder::Ending::limit);
  }

  std::optional<AudioRecorder::Failure> fail(AudioRecorder::Failure::Kind kind, const std::string& message) {
    if (pulse_) {
      {
        PulseConnection::Lock lock(*pulse_);
        release();
      }
      pulse_->close();
      pulse_.reset();
    }
    writer_.reset();
    ::unlink(path_.c_str());
    completed_ = true;
    recordingCompleted(path_);
    endTap();
    return AudioRecorder::Failure{kind, message};
  }

  void endTap() {
    if (!tap_) return;
    AudioRecorder::SampleTap tap = std::move(tap_);
    tap_ = nullptr;
    tap(nullptr, 0);
  }

  // The recording ends by itself (time limit, lost input): the first reason
  // stands. It is completed on the audio thread, not inside the stream's
  // own callback.
  void endSoon(AudioRecorder::Ending why) {
    if (completed_) return;
    if (!ending_) {
      ending_ = true;
      AudioRecorder::Ending none = AudioRecorder::Ending::none;
      shared_->ending.compare_exchange_strong(none, why);
    }
    shared_->recording = false;
    QMetaObject::invokeMethod(this, [this] { complete(); }, Qt::QueuedConnection);
  }

  std::shared_ptr<AudioRecorder::Shared> shared_;
  AudioRecorder::SampleTap tap_;
  std::string path_;
  AacFileWriter::Format format_;
  std::string device_;
  std::int64_t maxFrames_;
  std::unique_ptr<AacFileWriter> writer_;
  std::unique_ptr<PulseConnection> pulse_;
  pa_stream* stream_ = nullptr;  // with the connection's lock
  bool ready_ = false;
  bool checking_ = false;            // moved: the new source is not known yet
  int moves_ = 0;
  std::atomic<bool> ending_{false};  // ended by itself; nothing more is written
  std::vector<std::int16_t> silence_;
  std::atomic<bool> completed_{false};
};

}  // namespace

QObject* startRecording(const AudioRecording& recording, AudioRecording::Started started) {
  auto* engine = new PulseRecording(recording.shared, recording.path, recording.format, recording.device,
                                    recording.maxSeconds, recording.tap);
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
  auto* recording = static_cast<PulseRecording*>(engine);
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
        std::lock_guard guard(PulseRecording::liveLock());
        for (PulseRecording* engine : PulseRecording::live()) {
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
