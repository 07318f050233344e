// SystemVoices: chooses and describes the voices installed on this computer
// (espeak-ng's) that read answers aloud when read-aloud does not use OpenAI.
// It stores nothing and reads no settings: the read-aloud player passes the
// saved voice, the Voice settings page lists all() with label().
//
//   auto voice = SystemVoices::voice(settings.systemVoice(), text);   // the saved one, else one for the text's language
//   SystemVoices::label(*voice);    // "English (America) — English (United States)"
//
// Every espeak-ng voice has the standard quality: no voice counts as natural,
// and there is no place on Linux to download better ones, so downloadURL()
// is nothing; the better-voice suggestion leads to the OpenAI voices of the
// Voice settings instead (see BetterVoiceTip).
//
// The voice list, the default voice of a language, the language of a text and
// the user's languages come from a Catalogue: the system's by default; tests
// put one of their own in place.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/speech_synthesizer.h"

namespace velmo::SystemVoices {

using Voice = SpeechSynthesizer::Voice;
using Quality = SpeechSynthesizer::Quality;

struct Catalogue {
  std::function<std::vector<Voice>()> voices;
  // The voice of an identifier, or nothing.
  std::function<std::optional<Voice>(std::string_view)> voiceWithIdentifier;
  // The system's voice for a language code ("en-US", "de"), or nothing.
  std::function<std::optional<Voice>(std::string_view)> defaultVoice;
  // The language code most of a text is in, or nothing.
  std::function<std::optional<std::string>(std::string_view)> dominantLanguage;
  // The current locale (e.g. "en_US"; "" for none).
  std::function<std::string()> currentLocale;
  // The user's preferred languages in order (e.g. "de-CH", "en").
  std::function<std::vector<std::string>()> preferredLanguages;
};

// espeak-ng, CLD2, ICU's default locale and the environment's languages.
Catalogue systemCatalogue();
// Puts another catalogue in place (nothing: the system's again).
void setCatalogue(std::optional<Catalogue> catalogue);

// The installed voices without novelty voices, grouped by the name of their
// language, the better quality first, then by name. Read afresh each time.
std::vector<Voice> all();
// The voice to speak `text` with: the saved voice when it exists, else the
// best installed voice of the text's language (as spoken in the user's
// region when there is one); nothing when no voice speaks it.
std::optional<Voice> voice(std::string_view identifier, std::string_view text);
// "<name>[ (Premium)| (Enhanced)] — <language name>".
std::string label(const Voice& voice);
// Some enhanced or premium voice's language begins with `language`.
bool hasNaturalVoice(std::string_view language);
// Names of the user's languages (preferred ones, then the dictation
// language) that lack a natural voice, each once.
std::vector<std::string> languagesNeedingBetterVoice(std::string_view dictationLanguage);
// Where better voices are downloaded: nowhere on Linux.
std::optional<std::string> downloadURL();

// The name of a language code or locale in the user's language ("English
// (United States)"), or the code itself when there is none.
std::string languageName(std::string_view code);
// The name of a bare language ("English"), or the code itself.
std::string languageOnlyName(std::string_view code);

}  // namespace velmo::SystemVoices
