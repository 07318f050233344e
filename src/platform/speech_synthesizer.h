// SpeechSynthesizer: the voices installed on this computer and speech made
// with them, by espeak-ng (its voices from espeak-ng-data). The audio comes
// back to the caller in pieces as it is made, with the moment each word
// begins, so that the caller plays it through its own stream and knows which
// word is being heard.
//
//   for (const auto& v : SpeechSynthesizer::voices()) ...
//   SpeechSynthesizer::speak(text, "gmw/en-US",
//       [&](const std::int16_t* samples, std::size_t count, const std::vector<Word>& words) {
//         player.append(samples, count); ...; return true;   // false stops
//       }, stop);
//
// espeak-ng keeps global state: one speech is made at a time (others wait
// their turn). speak() blocks: worker threads only. Every espeak-ng voice has
// the standard quality; none is a novelty voice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::SpeechSynthesizer {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Gender { unspecified, male, female };
// Ordered as the voices' quality; espeak-ng's are all standard.
enum class Quality { standard = 1, enhanced = 2, premium = 3 };

struct Voice {
  std::string identifier;  // e.g. "gmw/en-US"
  std::string name;        // e.g. "English (America)"
  std::string language;    // a language tag with its region in capitals, e.g. "en-US"
  Gender gender = Gender::unspecified;
  Quality quality = Quality::standard;
  bool isNovelty = false;

  friend bool operator==(const Voice&, const Voice&) = default;
};

// A word about to be spoken: where it begins in the audio, and where it is
// in the text (in characters, from 0).
struct Word {
  std::size_t sample = 0;
  std::size_t textOffset = 0;
  std::size_t length = 0;
};

using OnAudio = std::function<bool(const std::int16_t* samples, std::size_t count, const std::vector<Word>& words)>;

// The installed voices, read afresh at every call (empty when espeak-ng or
// its data is missing).
std::vector<Voice> voices();
std::optional<Voice> voice(std::string_view identifier);
// The voice espeak-ng itself would choose for a language code ("en",
// "en-US", "de-CH"...): the best-ranked voice of exactly that language;
// nothing when no voice speaks it.
std::optional<Voice> defaultVoice(std::string_view languageCode);
// Samples per second of the audio speak() delivers (mono, 16-bit).
int sampleRate();

// Speaks `text` (UTF-8) with the voice (empty: espeak-ng's default voice),
// handing over the audio as it is made; returns when all of it was handed
// over, onAudio returned false or `stop` was requested. Throws Error when
// espeak-ng cannot start or the voice cannot be used.
void speak(std::string_view text, std::string_view voiceIdentifier, const OnAudio& onAudio, std::stop_token stop = {});

}  // namespace velmo::SpeechSynthesizer
