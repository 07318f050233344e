#include "platform/aac_file_writer.h"

#include "platform/layer_loader.h"
#include "platform/media_layer.h"

namespace velmo {

// The encoder lives in the media layer, opened with the first recording.
struct AacFileWriter::State {
  std::unique_ptr<MediaLayer::AacEncoder> encoder;
  std::int64_t inputFrames = 0;
  bool finished = false;
};

AacFileWriter::AacFileWriter(const std::string& path, int inputRate, int inputChannels, Format format)
    : path_(path), inputRate_(inputRate), state_(std::make_unique<State>()) {
  if (inputRate <= 0 || inputChannels <= 0 || format.sampleRate <= 0 || format.channels <= 0) {
    throw Error("couldn't create the recording: unusable audio format");
  }
  MediaLayer* layer = nullptr;
  try {
    layer = &MediaLayer::get();
  } catch (const LayerLoader::Missing& missing) {
    throw Error(missing.what());
  }
  state_->encoder = layer->aacEncoder(path, inputRate, inputChannels, format);
}

AacFileWriter::~AacFileWriter() {
  try {
    finish();
  } catch (const Error&) {
  }
}

void AacFileWriter::write(const std::int16_t* samples, std::size_t frames) {
  State& s = *state_;
  if (s.finished || frames == 0) return;
  s.encoder->write(samples, frames);
  s.inputFrames += std::int64_t(frames);
}

void AacFileWriter::finish() {
  if (!state_ || state_->finished) return;
  state_->finished = true;
  state_->encoder->finish();
}

double AacFileWriter::seconds() const { return state_ ? double(state_->inputFrames) / inputRate_ : 0; }

}  // namespace velmo
