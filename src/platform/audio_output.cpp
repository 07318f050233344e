#include "platform/audio_output.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QIODevice>
#include "platform/media_devices.h"
#include <QThread>
#include <algorithm>
#include <cstring>

#include "core/log.h"

namespace velmo {

namespace {

// About 40 ms of sound queued at the server: a cue starts promptly, and a
// busy machine still keeps the stream fed.
constexpr qint64 kBufferBytes = 2048 * AudioOutput::kChannels * qint64(sizeof(float));

// The voices, mixed on demand. The sink pulls from it on the audio thread;
// when nothing plays it gives silence, so the stream stays open until paused.
class Mixer : public QIODevice {
 public:
  explicit Mixer(int voices) : voices_(std::size_t(voices)) {}

  void setVolume(float volume) { volume_ = std::clamp(volume, 0.0f, 1.0f); }
  void play(int voice, AudioOutput::Samples samples) {
    if (voice < 0 || std::size_t(voice) >= voices_.size()) return;
    voices_[std::size_t(voice)] = {std::move(samples), 0};
  }
  void stopAll() {
    for (Voice& v : voices_) v = {};
  }

  bool isSequential() const override { return true; }
  qint64 bytesAvailable() const override { return kBufferBytes + QIODevice::bytesAvailable(); }

 protected:
  qint64 readData(char* data, qint64 maxSize) override {
    const std::size_t count = std::size_t(maxSize) / sizeof(float) / AudioOutput::kChannels * AudioOutput::kChannels;
    if (count == 0) return 0;
    mix_.assign(count, 0.0f);
    for (Voice& v : voices_) {
      if (!v.samples) continue;
      const std::vector<float>& s = *v.samples;
      const std::size_t n = std::min(count, s.size() - v.position);
      for (std::size_t i = 0; i < n; ++i) mix_[i] += s[v.position + i];
      v.position += n;
      if (v.position >= s.size()) v = {};
    }
    for (float& x : mix_) x = std::clamp(x * volume_, -1.0f, 1.0f);
    std::memcpy(data, mix_.data(), count * sizeof(float));
    return qint64(count * sizeof(float));
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  struct Voice {
    AudioOutput::Samples samples;
    std::size_t position = 0;
  };
  std::vector<Voice> voices_;
  std::vector<float> mix_;
  float volume_ = 1.0f;
};

}  // namespace

// Lives on the audio thread: owns the sink and the mixer.
class AudioOutput::Engine : public QObject {
 public:
  Engine(AudioOutput* owner, int voices) : owner_(owner), mixer_(new Mixer(voices)) {
    mixer_->setParent(this);
    mixer_->open(QIODevice::ReadOnly);
  }

  // `device` is the default output as read on the GUI thread.
  void play(int voice, Samples samples, float volume, const QAudioDevice& device) {
    mixer_->setVolume(volume);
    if (!ensureStarted(device)) {
      owner_->playsDropped_.fetch_add(1);
      return;
    }
    mixer_->play(voice, std::move(samples));
  }

  void pause() {
    mixer_->stopAll();
    if (!sink_) return;
    sink_->stop();
    delete sink_;
    sink_ = nullptr;
    setRunning(false);
  }

 private:
  bool ensureStarted(const QAudioDevice& device) {
    if (sink_ && sink_->state() != QAudio::StoppedState) return true;
    if (sink_) {
      delete sink_;
      sink_ = nullptr;
    }
    if (device.isNull()) {
      logOnce("no audio output device; sound cues are silent");
      return false;
    }
    QAudioFormat format;
    format.setSampleRate(kSampleRate);
    format.setChannelCount(kChannels);
    format.setSampleFormat(QAudioFormat::Float);
    format.setChannelConfig(QAudioFormat::ChannelConfigStereo);
    sink_ = new QAudioSink(device, format, this);
    sink_->setBufferSize(kBufferBytes);
    sink_->start(mixer_);
    if (sink_->state() == QAudio::StoppedState || sink_->error() != QAudio::NoError) {
      logOnce("couldn't start the sound output");
      delete sink_;
      sink_ = nullptr;
      return false;
    }
    QObject::connect(sink_, &QAudioSink::stateChanged, this, [this](QAudio::State state) {
      if (state == QAudio::StoppedState) setRunning(false);
    });
    owner_->streamsOpened_.fetch_add(1);
    setRunning(true);
    return true;
  }

  void setRunning(bool running) {
    if (owner_->running_.exchange(running) == running) return;
    QMetaObject::invokeMethod(owner_, [o = owner_, running] { emit o->runningChanged(running); },
                              Qt::QueuedConnection);
  }

  void logOnce(const std::string& message) {
    if (logged_) return;
    logged_ = true;
    logLine(message);
  }

  AudioOutput* owner_;
  Mixer* mixer_;
  QAudioSink* sink_ = nullptr;
  bool logged_ = false;
};

AudioOutput::AudioOutput(int voices, QObject* parent) : QObject(parent), voices_(std::max(1, voices)) {
  // The audio thread must be gone before the sound server's client library
  // is torn down at exit.
  if (QCoreApplication* app = QCoreApplication::instance()) {
    connect(app, &QCoreApplication::aboutToQuit, this, &AudioOutput::shutdown);
  }
}

AudioOutput::~AudioOutput() { shutdown(); }

void AudioOutput::shutdown() {
  if (!thread_) return;
  // The stream is closed on its own thread, and the engine comes back to
  // this one to be deleted once that thread has ended.
  QThread* here = QThread::currentThread();
  QMetaObject::invokeMethod(
      engine_,
      [e = engine_, here] {
        e->pause();
        e->moveToThread(here);
      },
      Qt::BlockingQueuedConnection);
  thread_->quit();
  thread_->wait();
  delete engine_;
  delete thread_;
  thread_ = nullptr;
  engine_ = nullptr;
  running_ = false;
}

void AudioOutput::ensureThread() {
  if (thread_) return;
  thread_ = new QThread;
  thread_->setObjectName(QStringLiteral("velmo-audio"));
  engine_ = new Engine(this, voices_);
  engine_->moveToThread(thread_);
  thread_->start();
}

void AudioOutput::play(int voice, Samples samples, float volume) {
  ensureThread();
  // Qt Multimedia's device list is read here, on the GUI thread: it is not
  // safe to read from the audio thread.
  QMetaObject::invokeMethod(
      engine_,
      [e = engine_, voice, s = std::move(samples), volume, device = MediaDevices::defaultAudioOutput()]() mutable {
        e->play(voice, std::move(s), volume, device);
      },
      Qt::QueuedConnection);
}

void AudioOutput::pause() {
  if (!thread_) return;
  QMetaObject::invokeMethod(engine_, [e = engine_] { e->pause(); }, Qt::QueuedConnection);
}

}  // namespace velmo
