#include "app/foundation/sound_player.h"

#include <QTimer>
#include <algorithm>
#include <utility>
#include <cmath>
#include <limits>

#include "app/foundation/app_settings.h"
#include "core/log.h"

namespace velmo {

SoundPlayer& SoundPlayer::shared() {
  static SoundPlayer* instance = new SoundPlayer(AppSettings::shared());
  return *instance;
}

SoundPlayer::SoundPlayer(AppSettings& settings, QObject* parent) : QObject(parent), settings_(settings) {
  rest_ = new QTimer(this);
  rest_->setSingleShot(true);
  rest_->setTimerType(Qt::PreciseTimer);
  connect(rest_, &QTimer::timeout, this, [this] {
    if (output_) output_->pause();
  });
  // A few dozen milliseconds of arithmetic: off the GUI thread.
  synthesis_ = std::jthread([this](std::stop_token stop) {
    Buffers buffers = synthesize(stop);
    if (stop.stop_requested()) return;
    // Delivered on the GUI thread; dropped with the player if it goes first
    // (it waits for this thread before it goes).
    QMetaObject::invokeMethod(
        this, [this, buffers = std::move(buffers)]() mutable { take(std::move(buffers)); }, Qt::QueuedConnection);
  });
}

SoundPlayer::Buffers SoundPlayer::synthesize(const std::stop_token& stop) {
  Buffers buffers{};
  for (std::size_t i = 0; i < SoundDesign::allCases.size() && !stop.stop_requested(); ++i) {
    const SoundDesign::Sound sound = SoundDesign::allCases[i];
    try {
      const StereoSignal signal = SoundDesign::render(sound);
      const std::size_t frames = signal.frameCount();
      // A cue must fit a 32-bit frame count and have both channels.
      if (frames == 0 || frames > std::numeric_limits<std::uint32_t>::max() || signal.right.size() < frames) continue;
      auto interleaved = std::make_shared<std::vector<float>>(frames * AudioOutput::kChannels);
      for (std::size_t f = 0; f < frames; ++f) {
        (*interleaved)[2 * f] = signal.left[f];
        (*interleaved)[2 * f + 1] = signal.right[f];
      }
      buffers[i] = std::move(interleaved);
    } catch (const std::exception& e) {
      logLine("couldn't make the " + SoundDesign::name(sound) + " sound: " + e.what());
    }
  }
  return buffers;
}

void SoundPlayer::take(Buffers buffers) {
  buffers_ = std::move(buffers);
  ready_ = true;
  for (const SoundDesign::Sound cue : std::exchange(waiting_, {})) sound(cue);
  emit ready();
}

SoundPlayer::~SoundPlayer() = default;

std::size_t SoundPlayer::frameCount(SoundDesign::Sound sound) const {
  const auto& buffer = buffers_[std::size_t(sound)];
  return buffer ? buffer->size() / AudioOutput::kChannels : 0;
}

bool SoundPlayer::hasRestTask() const { return rest_->isActive(); }

int SoundPlayer::restDelayMs() const { return rest_->interval(); }

void SoundPlayer::play(SoundDesign::Sound sound) {
  if (!ready_) {
    waiting_.push_back(sound);
    return;
  }
  this->sound(sound);
}

void SoundPlayer::prepare() {
  if (!settings_.soundsEnabled()) return;
  if (!output_) output_ = std::make_unique<AudioOutput>(kVoices);
  output_->prepare();
}

void SoundPlayer::sound(SoundDesign::Sound sound) {
  if (!settings_.soundsEnabled()) return;
  const AudioOutput::Samples& buffer = buffers_[std::size_t(sound)];
  if (!buffer) return;
  // Out-of-range stored volumes are held to the mixer's 0 to 1.
  const double volume = settings_.soundVolume();
  const float gain = std::isfinite(volume) ? float(std::clamp(volume, 0.0, 1.0)) : 0.6f;
  if (!output_) output_ = std::make_unique<AudioOutput>(kVoices);
  const int voice = nextPlayer_;
  nextPlayer_ = (nextPlayer_ + 1) % kVoices;
  output_->play(voice, buffer, gain);
  // Rest 2 seconds after this cue's own end; only the last cue's rest counts.
  const double seconds = double(buffer->size() / AudioOutput::kChannels) / AudioOutput::kSampleRate;
  rest_->start(int(std::lround(seconds * 1000)) + kRestMs);
}

}  // namespace velmo
