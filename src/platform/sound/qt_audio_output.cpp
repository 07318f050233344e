// libvelmo_sound.so: AudioOutput's stream through Qt Multimedia's QAudioSink
// (platform/sound_layer.h).
#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <algorithm>
#include <cstring>

#include "core/log.h"
#include "platform/sound/qt_media_devices.h"
#include "platform/sound/sound_parts.h"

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

// Lives on the audio thread: owns the sink and the mixer.
class SinkStream final : public SoundOutputStream {
 public:
  SinkStream(AudioOutput& owner, int voices) : SoundOutputStream(owner), mixer_(new Mixer(voices)) {
    mixer_->setParent(this);
    mixer_->open(QIODevice::ReadOnly);
  }

  std::function<void()> play(int voice, AudioOutput::Samples samples, float volume) override {
    return [this, voice, samples = std::move(samples), volume, device = MediaDevices::defaultAudioOutput()]() mutable {
      mixer_->setVolume(volume);
      if (!ensureStarted(device)) {
        dropped();
        return;
      }
      mixer_->play(voice, std::move(samples));
    };
  }

  void pause() override {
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
    format.setSampleRate(AudioOutput::kSampleRate);
    format.setChannelCount(AudioOutput::kChannels);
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
    opened();
    setRunning(true);
    return true;
  }

  void logOnce(const std::string& message) {
    if (logged_) return;
    logged_ = true;
    logLine(message);
  }

  Mixer* mixer_;
  QAudioSink* sink_ = nullptr;
  bool logged_ = false;
};

}  // namespace

SoundOutputStream* makeSinkStream(AudioOutput& owner, int voices) { return new SinkStream(owner, voices); }

}  // namespace velmo
