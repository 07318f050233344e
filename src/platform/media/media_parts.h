// The pieces of the media layer's library, put together by its factory
// (media_module.cpp).
#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/media_layer.h"

namespace velmo::AudioDecoder {

Info ffmpegProbe(const std::string& path);
PCM ffmpegDecodeFile(const std::string& path, int sampleRate, int channels, std::stop_token stop);
PCM ffmpegDecodeBytes(std::string_view bytes, int sampleRate, int channels, std::stop_token stop);

}  // namespace velmo::AudioDecoder

namespace velmo::media {

// FFmpeg's words for one of its error codes.
std::string ffmpegMessage(int code);

// A failed FFmpeg call as the caller's error: "couldn't <what>: <FFmpeg's
// words>".
template <class Error>
Error ffmpegFailure(const std::string& what, int code) {
  return Error("couldn't " + what + ": " + ffmpegMessage(code));
}

// FFmpeg's own notes on stderr carry no "Velmo: " and nothing a user needs
// (failures come back as errors): silences them, once per process.
void quietFFmpeg();

std::unique_ptr<MediaLayer::AacEncoder> ffmpegAacEncoder(const std::string& path, int inputRate, int inputChannels,
                                                        const AacFormat& format);
std::unique_ptr<MediaLayer::Recognition> pocketsphinxRecognition(const SpeechRecognizer::Model& model);
void preparePocketsphinx(const SpeechRecognizer::Model& model);
void releasePocketsphinx();

}  // namespace velmo::media
