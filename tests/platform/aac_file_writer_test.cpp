#include "platform/aac_file_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/audio_decoder.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

std::vector<std::int16_t> tone(int rate, double seconds, double hz = 440) {
  std::vector<std::int16_t> out(std::size_t(rate * seconds));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::int16_t(12000 * std::sin(2 * M_PI * hz * double(i) / rate));
  return out;
}

std::string freshPath(const std::string& name) {
  const std::string path = testing::testHome() + "/" + name;
  std::filesystem::remove(path);
  return path;
}

TEST(AacFileWriter, WritesSixteenKilohertzMonoAacInAPrivateMpeg4File) {
  const std::string path = freshPath("tone.m4a");
  const auto samples = tone(48000, 1.5);
  {
    AacFileWriter file(path, 48000, 1);
    // Microphone-sized pieces.
    for (std::size_t offset = 0; offset < samples.size(); offset += 2400) {
      file.write(samples.data() + offset, std::min<std::size_t>(2400, samples.size() - offset));
    }
    EXPECT_NEAR(file.seconds(), 1.5, 1e-9);
    file.finish();
  }
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const AudioDecoder::Info info2 = AudioDecoder::probe(path);
  EXPECT_NE(info2.container.find("m4a"), std::string::npos) << info2.container;
  EXPECT_EQ(info2.codec, "aac");
  EXPECT_EQ(info2.sampleRate, 16000);
  EXPECT_EQ(info2.channels, 1);
  EXPECT_NEAR(info2.seconds, 1.5, 0.1);
  // The brand of an audio-only MPEG-4 file.
  std::ifstream in(path, std::ios::binary);
  char head[12] = {};
  in.read(head, sizeof head);
  EXPECT_EQ(std::string(head + 4, 8), "ftypM4A ");

  const AudioDecoder::PCM pcm = AudioDecoder::decodeFile(path, 16000, 1);
  EXPECT_NEAR(pcm.seconds(), 1.5, 0.1);
  double sum = 0;
  for (std::int16_t s : pcm.samples) sum += double(s) * s;
  EXPECT_GT(std::sqrt(sum / double(pcm.samples.size())), 4000);  // the tone survived
}

TEST(AacFileWriter, NeverWritesOverAnExistingFileOrThroughALink) {
  const std::string existing = freshPath("existing.m4a");
  std::ofstream(existing) << "keep me";
  EXPECT_THROW(AacFileWriter(existing, 48000, 1), AacFileWriter::Error);
  std::ifstream in(existing);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "keep me");

  const std::string target = freshPath("target.txt");
  const std::string link = freshPath("link.m4a");
  std::filesystem::create_symlink(target, link);
  EXPECT_THROW(AacFileWriter(link, 48000, 1), AacFileWriter::Error);
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(AacFileWriter, AnUnwrittenRecordingIsStillAReadableFile) {
  const std::string path = freshPath("empty.m4a");
  { AacFileWriter file(path, 48000, 1); }  // the destructor finishes it
  EXPECT_EQ(AudioDecoder::decodeFile(path, 16000, 1).samples.size(), 0u);
}

}  // namespace
}  // namespace velmo
