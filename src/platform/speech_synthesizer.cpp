#include "platform/speech_synthesizer.h"

#include "core/log.h"
#include "platform/layer_loader.h"
#include "platform/voice_layer.h"

namespace velmo::SpeechSynthesizer {

namespace {

// espeak-ng lives in the voices layer, opened with the first voice asked
// for. Without it there are no voices; speaking says why.
VoiceLayer* layer() {
  try {
    return &VoiceLayer::get();
  } catch (const LayerLoader::Missing& missing) {
    logLine(std::string("system voices: ") + missing.what());
    return nullptr;
  }
}

}  // namespace

std::vector<Voice> voices() {
  VoiceLayer* voices = layer();
  return voices ? voices->voices() : std::vector<Voice>{};
}

std::optional<Voice> voice(std::string_view identifier) {
  VoiceLayer* voices = layer();
  return voices ? voices->voice(identifier) : std::nullopt;
}

std::optional<Voice> defaultVoice(std::string_view languageCode) {
  VoiceLayer* voices = layer();
  return voices ? voices->defaultVoice(languageCode) : std::nullopt;
}

int sampleRate() {
  VoiceLayer* voices = layer();
  return voices ? voices->sampleRate() : 0;
}

void speak(std::string_view text, std::string_view voiceIdentifier, const OnAudio& onAudio, std::stop_token stop) {
  try {
    VoiceLayer::get().speak(text, voiceIdentifier, onAudio, std::move(stop));
  } catch (const LayerLoader::Missing& missing) {
    throw Error(missing.what());
  }
}

}  // namespace velmo::SpeechSynthesizer
