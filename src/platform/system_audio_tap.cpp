#include "platform/system_audio_tap.h"

#include "core/log.h"
#include "platform/layer_loader.h"
#include "platform/sound_layer.h"

namespace velmo {

namespace {

std::string recordingProblem(const std::string& step, int status) {
  return "Couldn't record the call's audio (" + step + ", " + std::to_string(status) +
         "). Check that the sound server (PulseAudio or PipeWire) is running.";
}

}  // namespace

SystemAudioTapError::SystemAudioTapError(std::string step, int status)
    : std::runtime_error(recordingProblem(step, status)), step_(std::move(step)), status_(status) {}

SystemAudioTap::SystemAudioTap() = default;

SystemAudioTap::~SystemAudioTap() { stop(); }

void SystemAudioTap::start(std::vector<std::uint32_t> processes, std::function<void(AudioBlock)> onBuffer,
                           std::string app, CaptureOptions options) {
  stop();
  SoundLayer* layer = nullptr;
  try {
    layer = &SoundLayer::get();
  } catch (const LayerLoader::Missing& missing) {
    logLine(missing.what());
    throw SystemAudioTapError("tap", 0);
  }
  engine_ = layer->startCallAudio(std::move(processes), std::move(onBuffer), std::move(app), std::move(options));
}

void SystemAudioTap::follow(const std::string& app) {
  if (engine_) engine_->follow(app);
}

void SystemAudioTap::stop() { engine_.reset(); }

}  // namespace velmo
