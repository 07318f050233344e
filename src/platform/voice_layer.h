// VoiceLayer: the system voices through espeak-ng (and the sound libraries it
// brings), kept in libvelmo_voices.so (src/platform/voices) and opened when a
// voice is first listed or heard, so the app's start never loads them.
// SpeechSynthesizer is its public face.
#pragma once

#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "platform/speech_synthesizer.h"

namespace velmo {

class VoiceLayer {
 public:
  static constexpr std::string_view layerName = "voices";

  virtual ~VoiceLayer() = default;
  // SpeechSynthesizer's work, as it documents it.
  virtual std::vector<SpeechSynthesizer::Voice> voices() = 0;
  virtual std::optional<SpeechSynthesizer::Voice> voice(std::string_view identifier) = 0;
  virtual std::optional<SpeechSynthesizer::Voice> defaultVoice(std::string_view languageCode) = 0;
  virtual int sampleRate() = 0;
  virtual void speak(std::string_view text, std::string_view voiceIdentifier,
                     const SpeechSynthesizer::OnAudio& onAudio, std::stop_token stop) = 0;

  // The layer, its library opened on first use. Throws LayerLoader::Missing.
  static VoiceLayer& get();
};

}  // namespace velmo

// The library's one export.
extern "C" __attribute__((visibility("default"))) velmo::VoiceLayer* velmo_voices_layer();
