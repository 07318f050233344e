#include "platform/text_language.h"

#include "core/language_guess.h"

namespace velmo::TextLanguage {

std::optional<std::string> dominant(std::string_view text) {
  LanguageGuess* guess = languageGuess();
  return guess != nullptr ? guess->dominant(text) : std::nullopt;
}

}  // namespace velmo::TextLanguage
