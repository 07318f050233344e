#include "platform/audio_decoder.h"

#include "platform/layer_loader.h"
#include "platform/media_layer.h"

namespace velmo::AudioDecoder {

namespace {

// The decoders live in the media layer, opened with the first audio file.
MediaLayer& media() {
  try {
    return MediaLayer::get();
  } catch (const LayerLoader::Missing& missing) {
    throw Error(missing.what());
  }
}

}  // namespace

Info probe(const std::string& path) { return media().probe(path); }

PCM decodeFile(const std::string& path, int sampleRate, int channels, std::stop_token stop) {
  return media().decodeFile(path, sampleRate, channels, std::move(stop));
}

PCM decodeBytes(std::string_view bytes, int sampleRate, int channels, std::stop_token stop) {
  return media().decodeBytes(bytes, sampleRate, channels, std::move(stop));
}

}  // namespace velmo::AudioDecoder
