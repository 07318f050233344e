// The media layer's library: FFmpeg's decoders and AAC encoder, and
// pocketsphinx, behind MediaLayer.
#include "platform/media/media_parts.h"

namespace velmo {

namespace {

class Layer final : public MediaLayer {
 public:
  AudioDecoder::Info probe(const std::string& path) override { return AudioDecoder::ffmpegProbe(path); }
  AudioDecoder::PCM decodeFile(const std::string& path, int sampleRate, int channels,
                               std::stop_token stop) override {
    return AudioDecoder::ffmpegDecodeFile(path, sampleRate, channels, std::move(stop));
  }
  AudioDecoder::PCM decodeBytes(std::string_view bytes, int sampleRate, int channels,
                                std::stop_token stop) override {
    return AudioDecoder::ffmpegDecodeBytes(bytes, sampleRate, channels, std::move(stop));
  }
  std::unique_ptr<AacEncoder> aacEncoder(const std::string& path, int inputRate, int inputChannels,
                                         const AacFormat& format) override {
    return media::ffmpegAacEncoder(path, inputRate, inputChannels, format);
  }
  std::unique_ptr<Recognition> recognition(const SpeechRecognizer::Model& model) override {
    return media::pocketsphinxRecognition(model);
  }
  void prepareRecognition(const SpeechRecognizer::Model& model) override { media::preparePocketsphinx(model); }
  void releaseRecognitionCache() override { media::releasePocketsphinx(); }
};

}  // namespace

}  // namespace velmo

extern "C" __attribute__((visibility("default"))) velmo::MediaLayer* velmo_media_layer() {
  static velmo::Layer* layer = new velmo::Layer;  // never destroyed: recognitions may end at exit
  return layer;
}
