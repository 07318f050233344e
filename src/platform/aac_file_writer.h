// AacFileWriter: AAC audio in an MPEG-4 file (".m4a"), encoded with FFmpeg's
// libraries from interleaved 16-bit samples at whatever rate the microphone
// gives; the samples are converted to the file's own rate and channels on the
// way. The file is created by us, private (mode 0600) and never over an
// existing one, before FFmpeg writes a byte into it.
//
//   AacFileWriter file(path, 48000, 1);         // 16 kHz mono AAC by default
//   file.write(samples.data(), frames);         // as often as audio arrives
//   file.finish();                              // the file is complete now
//
// Not thread-safe: one thread writes and finishes. Every failure throws
// AacFileWriter::Error with a sentence for the log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace velmo {

// The file's own audio format.
struct AacFormat {
  int sampleRate = 16000;
  int channels = 1;
  int bitRate = 48000;  // bits per second; plenty for speech at 16 kHz
};

class AacFileWriter {
 public:
  class Error : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  using Format = AacFormat;

  // Creates `path` (which must not exist yet) and writes the file's header.
  AacFileWriter(const std::string& path, int inputRate, int inputChannels, Format format = {});
  // Finishes the file when finish() was not called; errors are dropped.
  ~AacFileWriter();
  AacFileWriter(const AacFileWriter&) = delete;
  AacFileWriter& operator=(const AacFileWriter&) = delete;

  // Encodes `frames` frames of interleaved samples (inputChannels each).
  void write(const std::int16_t* samples, std::size_t frames);
  // Encodes what is still buffered, writes the index and closes the file.
  // Later calls do nothing.
  void finish();

  // Seconds of input written so far.
  double seconds() const;
  const std::string& path() const { return path_; }

 private:
  struct State;
  std::string path_;
  int inputRate_;
  std::unique_ptr<State> state_;
};

}  // namespace velmo
