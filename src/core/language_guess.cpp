#include "core/language_guess.h"

#include "core/library_opener.h"

namespace velmo {

LanguageGuess* languageGuess() {
  // Looked for beside the core library (or the program, when the core is
  // linked into it), then beside the running executable.
  return LibraryOpener::madeOnce<LanguageGuess>("libvelmo_language.so", "velmo_language_guess", reinterpret_cast<const void*>(&languageGuess));
}

}  // namespace velmo
