#include "platform/streaming_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

namespace velmo {
namespace VELMO_UNITY_ID {

const AudioFormat kSpeech{AudioFormat::Sample::int16, 16000, 1};
const AudioFormat kCall{AudioFormat::Sample::float32, 48000, 2};

// `frames` of a 440 Hz tone in stereo float, continuing from frame `first`.
AudioBlock tone(std::size_t first, std::size_t frames, const AudioFormat& format = kCall) {
  AudioBlock block{format, {}};
  std::vector<float> samples;
  for (std::size_t i = first; i < first + frames; ++i) {
    const float v = 0.5f * float(std::sin(2 * std::numbers::pi * 440.0 * double(i) / format.sampleRate));
    for (int c = 0; c < format.channels; ++c) samples.push_back(v);
  }
  block.bytes.resize(samples.size() * sizeof(float));
  std::memcpy(block.bytes.data(), samples.data(), block.bytes.size());
  return block;
}

std::vector<std::int16_t> samples(const AudioBlock& block) {
  std::vector<std::int16_t> out(block.bytes.size() / 2);
  std::memcpy(out.data(), block.bytes.data(), out.size() * 2);
  return out;
}

TEST(StreamingConverter, OutputCapacity) {
  const struct {
    std::size_t frames;
    int in;
    int out;
    std::optional<std::uint32_t> capacity;
  } cases[] = {
      {4096, 48000, 16000, 1429},  // 1365.33 is truncated before the 64 are added
      {4096, 16000, 16000, 4160},
      {441, 44100, 16000, 224},
      {0, 48000, 16000, 64},
      {4096, 0, 16000, std::nullopt},  // never a division by zero
      {4096, 48000, 0, std::nullopt},
      {std::size_t(1) << 40, 8000, 48000, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StreamingConverter::outputCapacity(c.frames, c.in, c.out), c.capacity) << c.frames << " " << c.in;
}

TEST(StreamingConverter, ABlockInTheOutputFormatComesBackAsACopy) {
  StreamingConverter converter(kCall);
  const AudioBlock block = tone(0, 480);
  const auto copy = converter.convert(block);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->format, kCall);
  EXPECT_EQ(copy->bytes, block.bytes);
  EXPECT_NE(copy->bytes.data(), block.bytes.data());
}

TEST(StreamingConverter, BlocksWithoutARateOrChannelsGiveNothing) {
  StreamingConverter converter(kSpeech);
  for (const AudioFormat format : {AudioFormat{AudioFormat::Sample::float32, 0, 2},
                                   AudioFormat{AudioFormat::Sample::float32, 48000, 0}}) {
    AudioBlock block{format, std::vector<std::uint8_t>(4096 * 8)};
    EXPECT_FALSE(converter.convert(block));
  }
  // And the converter still works afterwards.
  EXPECT_TRUE(converter.convert(tone(0, 4096)));
}

TEST(StreamingConverter, ConsecutiveBlocksConvertAsOneStream) {
  StreamingConverter converter(kSpeech);
  std::vector<std::int16_t> stream;
  std::size_t fed = 0;
  for (int i = 0; i < 20; ++i) {
    const auto out = converter.convert(tone(fed, 4096));
    fed += 4096;
    ASSERT_TRUE(out);
    EXPECT_EQ(out->format, kSpeech);
    EXPECT_LE(out->frames(), 1429u);
    const auto part = samples(*out);
    stream.insert(stream.end(), part.begin(), part.end());
  }
  // A third of the frames, less what the resampler still holds back.
  EXPECT_LE(stream.size(), fed / 3);
  EXPECT_GE(stream.size(), fed / 3 - 64);
  // The tone carries on across block edges: no step bigger than a 440 Hz
  // sine at half scale takes in one 16 kHz sample (about 2830) plus slack.
  int largest = 0;
  for (std::size_t i = 1; i < stream.size(); ++i) largest = std::max(largest, std::abs(stream[i] - stream[i - 1]));
  EXPECT_LT(largest, 3200);
  EXPECT_GT(largest, 2000);

  // Another input format gets a converter of its own.
  const auto mono = converter.convert(tone(0, 4410, AudioFormat{AudioFormat::Sample::float32, 44100, 1}));
  ASSERT_TRUE(mono);
  EXPECT_LE(mono->frames(), 1664u);
  EXPECT_GT(mono->frames(), 1500u);
}

}  // namespace
}  // namespace velmo
