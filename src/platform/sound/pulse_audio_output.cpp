// libvelmo_sound.so: AudioOutput's stream on the sound server
// (platform/sound_layer.h).
#include <QAudioDevice>
#include <algorithm>
#include <cstring>

#include "core/log.h"
#include "platform/sound/pulse_playback.h"
#include "platform/sound/qt_media_devices.h"
#include "platform/sound/sound_parts.h"

namespace velmo {

namespace {

// About 40 ms of sound queued at the server: a cue starts promptly, and a
// busy machine still keeps the stream fed.
constexpr std::size_t kCueBufferFrames = 2048;

// The voices, mixed on demand on the sound server's loop thread (under its
// lock); when nothing plays it gives silence, so the stream stays open until
// paused.
class Mixer {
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

  void mix(float* out, std::size_t frames) {
    const std::size_t count = frames * AudioOutput::kChannels;
    std::fill(out, out + count, 0.0f);
    for (Voice& v : voices_) {
      if (!v.samples) continue;
      const std::vector<float>& s = *v.samples;
      const std::size_t n = std::min(count, s.size() - v.position);
      for (std::size_t i = 0; i < n; ++i) out[i] += s[v.position + i];
      v.position += n;
      if (v.position >= s.size()) v = {};
    }
    for (std::size_t i = 0; i < count; ++i) out[i] = std::clamp(out[i] * volume_, -1.0f, 1.0f);
  }

 private:
  struct Voice {
    AudioOutput::Samples samples;
    std::size_t position = 0;
  };
  std::vector<Voice> voices_;
  float volume_ = 1.0f;
};

// Lives on the audio thread: owns the stream and the mixer.
class SinkStream final : public SoundOutputStream {
 public:
  SinkStream(AudioOutput& owner, int voices) : SoundOutputStream(owner), mixer_(voices) {}

  std::function<void()> play(int voice, AudioOutput::Samples samples, float volume) override {
    return [this, voice, samples = std::move(samples), volume, device = MediaDevices::defaultAudioOutput()]() mutable {
      if (!ensureStarted(device)) {
        dropped();
        return;
      }
      playback_.locked([&] {
        mixer_.setVolume(volume);
        mixer_.play(voice, std::move(samples));
      });
    };
  }

  // The first read of the device list sets up Qt's media backend and its
  // connection to the sound server.
  void prepare() override { MediaDevices::defaultAudioOutput(); }

  void pause() override {
    playback_.locked([&] { mixer_.stopAll(); });
    if (!open_) return;
    playback_.close();
    open_ = false;
    setRunning(false);
  }

 private:
  bool ensureStarted(const QAudioDevice& device) {
    if (playback_.isOpen()) return true;
    PulsePlayback::Format format;
    format.rate = AudioOutput::kSampleRate;
    format.channels = AudioOutput::kChannels;
    format.bufferFrames = kCueBufferFrames;
    // A new stream starts quiet: what an earlier one left unplayed is gone.
    playback_.locked([&] { mixer_.stopAll(); });
    // The output the desktop picked; the server's own default while Qt's
    // list has none (it reads the server again seconds after a restart).
    const int error = playback_.open(
        device.isNull() ? std::string() : device.id().toStdString(), format, [this](float* out, std::size_t frames) { mixer_.mix(out, frames); },
        [this] { setRunning(false); });
    if (error != 0) {
      logOnce(error == PA_ERR_NOENTITY ? std::string("no audio output device; sound cues are silent")
                                       : std::string("couldn't start the sound output (") + pa_strerror(error) + ")");
      open_ = false;
      setRunning(false);
      return false;
    }
    open_ = true;
    opened();
    setRunning(true);
    return true;
  }

  void logOnce(const std::string& message) {
    if (logged_) return;
    logged_ = true;
    logLine(message);
  }

  Mixer mixer_;
  PulsePlayback playback_{"Velmo", "velmo-cues"};
  bool open_ = false;  // opened since the last pause
  bool logged_ = false;
};

}  // namespace

SoundOutputStream* makeSinkStream(AudioOutput& owner, int voices) { return new SinkStream(owner, voices); }

}  // namespace velmo
