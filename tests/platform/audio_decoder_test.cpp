#include "platform/audio_decoder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/cancellation.h"

namespace velmo {
namespace VELMO_UNITY_ID {

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string kSpeechMP3 = std::string(VELMO_TEST_DATA_DIR) + "/audio/speech.mp3";

TEST(AudioDecoder, DecodesSpeechServiceMP3FromMemoryAtItsOwnOrAnotherRate) {
  const std::string mp3 = readBytes(kSpeechMP3);
  ASSERT_FALSE(mp3.empty());
  const AudioDecoder::PCM own = AudioDecoder::decodeBytes(mp3, AudioDecoder::kOwnRate, 1);
  EXPECT_EQ(own.sampleRate, 24000);
  EXPECT_EQ(own.channels, 1);
  EXPECT_NEAR(own.seconds(), 3.4, 0.2);

  const AudioDecoder::PCM stereo = AudioDecoder::decodeBytes(mp3, 48000, 2);
  EXPECT_EQ(stereo.sampleRate, 48000);
  EXPECT_NEAR(stereo.seconds(), own.seconds(), 0.05);
  EXPECT_EQ(stereo.samples.size() % 2, 0u);
}

TEST(AudioDecoder, ReadsAWaveFileAndReportsItsFormat) {
  const std::string wav =
      "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0880.wav";
  const AudioDecoder::Info info = AudioDecoder::probe(wav);
  EXPECT_EQ(info.container, "wav");
  EXPECT_EQ(info.sampleRate, 16000);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(AudioDecoder::decodeFile(wav, 16000, 1).frames(), (95724u - 44u) / 2u);
}

TEST(AudioDecoder, RefusesWhatIsNotSound) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"text", "This is not an audio file at all, just words."},
      {"cut mp3 header", readBytes(kSpeechMP3).substr(0, 3)},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(AudioDecoder::decodeBytes(c.bytes, 16000, 1), AudioDecoder::Error) << c.name;
  }
  EXPECT_THROW(AudioDecoder::decodeFile("/nonexistent/file.m4a", 16000, 1), AudioDecoder::Error);
}

TEST(AudioDecoder, AStopRequestEndsDecoding) {
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(AudioDecoder::decodeBytes(readBytes(kSpeechMP3), 16000, 1, stop.get_token()), CancellationError);
}

}  // namespace
}  // namespace velmo
