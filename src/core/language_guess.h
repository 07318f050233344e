// The language of a text, guessed by CLD2. CLD2 lives in a library of its
// own, libvelmo_language.so beside the core library, opened with the first
// guess: a start (the tray, the MCP server's first answer) guesses nothing,
// and CLD2's tables are a large part of what it would otherwise load. The
// library exports one factory function, velmo_language_guess, with C linkage.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmo {

class LanguageGuess {
 public:
  virtual ~LanguageGuess() = default;

  // The language code ("en", "sv"…) CLD2 is sure of for valid UTF-8 text;
  // empty for a guess it does not trust (short or mixed text).
  virtual std::string reliable(std::string_view validUTF8) = 0;

  // The dominant language of any text by CLD2's extended detector ("he",
  // "zh-Hant"…), judged on the valid UTF-8 before the first invalid byte;
  // none for text without letters or that it cannot place.
  virtual std::optional<std::string> dominant(std::string_view text) = 0;
};

// The guesser, its library opened by the first call (thread-safe); null when
// the library is missing or unusable (logged), so that no language is
// known.
LanguageGuess* languageGuess();

}  // namespace velmo
