// StreamingConverter: turns captured audio blocks into the format a consumer
// needs (the speech recogniser's 16 kHz mono), block after block, as one
// continuous stream: the resampler keeps its history between blocks, so
// block edges leave no clicks or gaps. One per stream, used by one thread
// at a time; it has no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace velmo {

class AudioResampler;

struct AudioFormat {
  enum class Sample { int16, float32 };
  Sample sample = Sample::float32;
  int sampleRate = 0;
  int channels = 0;

  std::size_t bytesPerFrame() const {
    return std::size_t(channels > 0 ? channels : 0) * (sample == Sample::int16 ? 2 : 4);
  }
  friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

// Interleaved samples of one format, owned by the block.
struct AudioBlock {
  AudioFormat format;
  std::vector<std::uint8_t> bytes;

  std::size_t frames() const {
    const std::size_t size = format.bytesPerFrame();
    return size ? bytes.size() / size : 0;
  }
};

class StreamingConverter {
 public:
  explicit StreamingConverter(AudioFormat output);
  ~StreamingConverter();
  StreamingConverter(const StreamingConverter&) = delete;
  StreamingConverter& operator=(const StreamingConverter&) = delete;

  const AudioFormat& output() const { return output_; }

  // The block in the output format: a copy when it is already in it. Nothing
  // when the block gives no audio (yet): no converter for its format (also
  // when the resampler's library is missing, said once in the log), a
  // sample rate or channel count of 0, a conversion error, or no frames out.
  // The first conversion opens the resampler's library: not for the GUI
  // thread.
  std::optional<AudioBlock> convert(const AudioBlock& block);

  // Frames asked of a conversion: the rate-converted length, truncated, and
  // 64 to spare; nothing when a rate is not positive or it would not fit in
  // 32 bits.
  static std::optional<std::uint32_t> outputCapacity(std::size_t frames, int inputRate, int outputRate);

 private:
  void reset();

  AudioFormat output_;
  std::optional<AudioFormat> inputFormat_;
  std::unique_ptr<AudioResampler> converter_;
};

}  // namespace velmo
