#include "platform/streaming_converter.h"

#include <cmath>
#include <cstring>
#include <limits>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace velmo {

namespace {

AVSampleFormat sampleFormat(AudioFormat::Sample sample) {
  return sample == AudioFormat::Sample::int16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLT;
}

bool usable(const AudioFormat& format) { return format.sampleRate > 0 && format.channels > 0; }

}  // namespace

StreamingConverter::StreamingConverter(AudioFormat output) : output_(output) {}

StreamingConverter::~StreamingConverter() { reset(); }

void StreamingConverter::reset() {
  if (converter_) swr_free(&converter_);
  converter_ = nullptr;
}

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
    AVChannelLayout in;
    AVChannelLayout out;
    av_channel_layout_default(&in, block.format.channels);
    av_channel_layout_default(&out, output_.channels);
    SwrContext* made = nullptr;
    if (swr_alloc_set_opts2(&made, &out, sampleFormat(output_.sample), output_.sampleRate, &in,
                            sampleFormat(block.format.sample), block.format.sampleRate, 0, nullptr) >= 0 &&
        swr_init(made) >= 0) {
      converter_ = made;
    } else {
      swr_free(&made);
    }
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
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
  const int converted = swr_convert(converter_, &out, int(*capacity), frames ? &in : nullptr, int(frames));
  if (converted <= 0) return std::nullopt;
  result.bytes.resize(std::size_t(converted) * output_.bytesPerFrame());
  return result;
}

}  // namespace velmo
