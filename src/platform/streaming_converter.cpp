#include "platform/streaming_converter.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>

#include "core/log.h"
#include "platform/layer_loader.h"
#include "platform/resampler_layer.h"

namespace velmo {

namespace {

bool usable(const AudioFormat& format) { return format.sampleRate > 0 && format.channels > 0; }

}  // namespace

StreamingConverter::StreamingConverter(AudioFormat output) : output_(output) {}

StreamingConverter::~StreamingConverter() { reset(); }

void StreamingConverter::reset() { converter_.reset(); }

std::optional<std::uint32_t> StreamingConverter::outputCapacity(std::size_t frames, int inputRate, int outputRate) {
  if (inputRate <= 0 || outputRate <= 0) return std::nullopt;
  const double converted = std::floor(double(frames) * (double(outputRate) / double(inputRate))) + 64;
  if (converted > double(std::numeric_limits<std::uint32_t>::max())) return std::nullopt;
  return static_cast<std::uint32_t>(converted);
}

std::optional<AudioBlock> StreamingConverter::convert(const AudioBlock& block) {
  if (block.format == output_) return block;  // its own copy
  if (!usable(block.format) || !usable(output_)) return std::nullopt;
  if (!inputFormat_ || *inputFormat_ != block.format) {
    reset();
    inputFormat_ = block.format;
    try {
      converter_ = ResamplerLayer::get().resampler(block.format, output_);
    } catch (const LayerLoader::Missing& missing) {
      static std::once_flag said;
      std::call_once(said, [&] { logLine(std::string("no audio conversion: ") + missing.what()); });
    }
  }
  if (!converter_) return std::nullopt;
  const std::size_t frames = block.frames();
  const auto capacity = outputCapacity(frames, block.format.sampleRate, output_.sampleRate);
  if (!capacity || frames > std::size_t(std::numeric_limits<int>::max()) ||
      *capacity > std::uint32_t(std::numeric_limits<int>::max()))
    return std::nullopt;
  AudioBlock result;
  result.format = output_;
  result.bytes.resize(std::size_t(*capacity) * output_.bytesPerFrame());
  std::uint8_t* out = result.bytes.data();
  const std::uint8_t* in = block.bytes.data();
  // Never flushed: what the resampler holds back waits for the next block.
  const int converted = converter_->convert(out, int(*capacity), frames ? in : nullptr, int(frames));
  if (converted <= 0) return std::nullopt;
  result.bytes.resize(std::size_t(converted) * output_.bytesPerFrame());
  return result;
}

}  // namespace velmo
