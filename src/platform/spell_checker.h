// SpellChecker: whether a word is spelled right in a language, with the
// system's Hunspell dictionaries (/usr/share/hunspell). Dictionaries are
// loaded once per language and kept.
//
//   SpellChecker::shared().isMisspelled("recieve", "en")   // true
//
// Thread-safe. A language without an installed dictionary knows no words
// at all: isKnown() is false for it and isMisspelled() says false, so
// nothing is ever corrected on a guess.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

class SpellChecker {
 public:
  static SpellChecker& shared();
  // Looks for dictionaries in these folders (tests; the system's by default).
  explicit SpellChecker(std::vector<std::string> folders = {"/usr/share/hunspell", "/usr/share/myspell/dicts"});
  ~SpellChecker();

  // Whether a dictionary for the language ("en", "en_US", "de-DE") is installed.
  bool isKnown(std::string_view language);
  // The word (UTF-8) is not in the language's dictionary; false without one.
  bool isMisspelled(std::string_view word, std::string_view language);

  // The file stem ("en_US") of the dictionary used for a language; empty
  // when none is installed. A bare language takes its first country form.
  std::string dictionaryFor(std::string_view language) const;

 private:
  struct Dictionary;
  Dictionary* load(std::string_view language);

  std::vector<std::string> folders_;
  std::mutex lock_;
  std::map<std::string, std::unique_ptr<Dictionary>> loaded_;
};

}  // namespace velmo
