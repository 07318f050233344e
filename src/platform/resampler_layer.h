#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/streaming_converter.h"

namespace velmo {

// One continuous stream of conversion: it keeps its history between calls.
class AudioResampler {
 public:
  virtual ~AudioResampler() = default;
  // The most frames the next convert() of `inputFrames` can give.
  virtual int outputFrames(int inputFrames) = 0;
  // Converts interleaved frames into `out` (room for `outputCapacity`
  // frames); a null `input` drains what the resampler holds back. Gives the
  // frames written, negative on an error.
  virtual int convert(std::uint8_t* out, int outputCapacity, const std::uint8_t* input, int inputFrames) = 0;
};

// ResamplerLayer: sample-rate, sample-format and channel conversion of live
// audio through FFmpeg's resampler, kept in libvelmo_resampler.so
// (src/platform/resampler) and opened with the first stream converted. FFmpeg's
// utility library brings the hardware video libraries (VA-API, VDPAU, DRM,
// OpenCL) with it, which neither the start nor the headless paths need.
// StreamingConverter and AudioStreamPlayer are its public faces.
class ResamplerLayer {
 public:
  static constexpr std::string_view layerName = "resampler";

  virtual ~ResamplerLayer() = default;

  // Null when this conversion cannot be set up.
  virtual std::unique_ptr<AudioResampler> resampler(const AudioFormat& input, const AudioFormat& output) = 0;

  // The layer, its library opened on first use. Throws LayerLoader::Missing.
  static ResamplerLayer& get();
};

}  // namespace velmo

// The library's one export.
extern "C" __attribute__((visibility("default"))) velmo::ResamplerLayer* velmo_resampler_layer();
