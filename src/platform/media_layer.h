// MediaLayer: what audio files and speech recognition need of FFmpeg's codecs
// and containers and of pocketsphinx, kept in the library libvelmo_media.so
// (src/platform/media) that is opened the first time a recording is written,
// an audio file is read or speech is recognised. Those libraries pull in
// some seventy others (video codecs, hardware decoders, graphics) that the
// app's start, its tray and its windows never need. The public faces stay
// AudioDecoder, AacFileWriter and SpeechRecognizer; they forward here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/aac_file_writer.h"
#include "platform/audio_decoder.h"
#include "platform/speech_recognizer.h"

namespace velmo {

class MediaLayer {
 public:
  static constexpr std::string_view layerName = "media";

  virtual ~MediaLayer() = default;

  // AudioDecoder's work; throws AudioDecoder::Error.
  virtual AudioDecoder::Info probe(const std::string& path) = 0;
  virtual AudioDecoder::PCM decodeFile(const std::string& path, int sampleRate, int channels,
                                       std::stop_token stop) = 0;
  virtual AudioDecoder::PCM decodeBytes(std::string_view bytes, int sampleRate, int channels,
                                        std::stop_token stop) = 0;

  // An open AAC recording file; throws AacFileWriter::Error.
  class AacEncoder {
   public:
    virtual ~AacEncoder() = default;
    virtual void write(const std::int16_t* samples, std::size_t frames) = 0;
    // Idempotent.
    virtual void finish() = 0;
  };
  // Creates the file (never over an existing one); on failure no file is left.
  virtual std::unique_ptr<AacEncoder> aacEncoder(const std::string& path, int inputRate, int inputChannels,
                                                 const AacFormat& format) = 0;

  // A recognition in progress on a loaded model; throws SpeechRecognizer::Error.
  class Recognition {
   public:
    virtual ~Recognition() = default;
    virtual void process(const std::int16_t* samples, std::size_t count,
                         const SpeechRecognizer::OnResult& onResult) = 0;
    virtual void finish(const SpeechRecognizer::OnResult& onResult) = 0;
  };
  // On the given model's files.
  virtual std::unique_ptr<Recognition> recognition(const SpeechRecognizer::Model& model) = 0;
  // Loads a model for the next recognition, which waits for the load under
  // way rather than load one more. Blocking: worker threads only.
  virtual void prepareRecognition(const SpeechRecognizer::Model& model) = 0;
  // Frees the models kept loaded for later recognitions.
  virtual void releaseRecognitionCache() = 0;

  // The layer, its library opened on first use. Throws LayerLoader::Missing.
  static MediaLayer& get();
  // The layer when its library is open already, else null (opens nothing).
  static MediaLayer* ifOpen();
};

}  // namespace velmo

// The library's one export.
extern "C" __attribute__((visibility("default"))) velmo::MediaLayer* velmo_media_layer();
