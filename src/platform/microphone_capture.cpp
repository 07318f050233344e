#include "platform/microphone_capture.h"

#include <cstring>
#include <optional>

#include "core/log.h"
#include "platform/layer_loader.h"
#include "platform/sound_layer.h"

namespace velmo {

MicrophoneCaptureError::MicrophoneCaptureError(Kind kind, std::string step, int status, const std::string& text)
    : std::runtime_error(text), kind_(kind), step_(std::move(step)), status_(status) {}

MicrophoneCaptureError MicrophoneCaptureError::noInput() {
  return MicrophoneCaptureError(
      Kind::noInput, {}, 0,
      "There's no microphone to record from. Connect one, or pick one in your sound settings.");
}

MicrophoneCaptureError MicrophoneCaptureError::engine(std::string step, int status) {
  const std::string text = "Couldn't record from the microphone (" + step + ", " + std::to_string(status) +
                           "). Check that the sound server (PulseAudio or PipeWire) is running.";
  return MicrophoneCaptureError(Kind::engine, std::move(step), status, text);
}

MicrophoneCapture::MicrophoneCapture() = default;

MicrophoneCapture::~MicrophoneCapture() { stop(); }

void MicrophoneCapture::start(std::function<void(AudioBlock)> onBuffer, CaptureOptions options) {
  stop();
  SoundLayer* layer = nullptr;
  try {
    layer = &SoundLayer::get();
  } catch (const LayerLoader::Missing& missing) {
    logLine(missing.what());
    throw MicrophoneCaptureError::engine("layer", 0);
  }
  engine_ = layer->startMicrophone(std::move(onBuffer), std::move(options));
}

void MicrophoneCapture::stop() { engine_.reset(); }

}  // namespace velmo
