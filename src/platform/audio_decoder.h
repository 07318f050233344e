// AudioDecoder: reads an audio file (a recording, an MP3 from the speech
// service, anything FFmpeg's libraries read) into 16-bit samples at the rate
// and channel count the caller needs: 16 kHz mono for speech recognition, the
// file's own rate for playback.
//
//   AudioDecoder::PCM pcm = AudioDecoder::decodeFile(path, 16000, 1);
//   AudioDecoder::PCM speech = AudioDecoder::decodeBytes(mp3, AudioDecoder::kOwnRate, 1);
//
// Blocking: call it on a worker thread. Failures throw AudioDecoder::Error
// with a sentence for the log; a stop request throws CancellationError.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::AudioDecoder {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a file holds, as its container says.
struct Info {
  std::string container;  // FFmpeg's name of the format, e.g. "mov,mp4,m4a,3gp,3g2,mj2"
  std::string codec;      // e.g. "aac", "mp3"
  int sampleRate = 0;
  int channels = 0;
  double seconds = 0;     // the container's duration, 0 when unknown
};

struct PCM {
  int sampleRate = 0;
  int channels = 0;
  std::vector<std::int16_t> samples;  // interleaved

  std::size_t frames() const { return channels > 0 ? samples.size() / std::size_t(channels) : 0; }
  double seconds() const { return sampleRate > 0 ? double(frames()) / sampleRate : 0; }
};

// A rate of 0 keeps the file's own sample rate.
inline constexpr int kOwnRate = 0;
// More than this much audio is refused rather than held in memory.
inline constexpr double kMaxSeconds = 3 * 3600;

Info probe(const std::string& path);
PCM decodeFile(const std::string& path, int sampleRate, int channels, std::stop_token stop = {});
PCM decodeBytes(std::string_view bytes, int sampleRate, int channels, std::stop_token stop = {});

}  // namespace velmo::AudioDecoder
