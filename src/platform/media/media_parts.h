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

std::unique_ptr<MediaLayer::AacEncoder> ffmpegAacEncoder(const std::string& path, int inputRate, int inputChannels,
                                                        const AacFormat& format);
std::unique_ptr<MediaLayer::Recognition> pocketsphinxRecognition(const SpeechRecognizer::Model& model);
void preparePocketsphinx(const SpeechRecognizer::Model& model);
void releasePocketsphinx();

}  // namespace velmo::media
