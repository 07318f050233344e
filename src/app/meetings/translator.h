// Translator: the target languages of live translation (meeting notes and
// "Translate Part of the Screen"), as the Voice settings offer them.
#pragma once

#include <string>
#include <vector>

namespace velmo {

class Translator {
 public:
  struct Choice {
    std::string id;    // a language code: "en", "sv", ...
    std::string name;  // its name in the user's language, else the code
    friend bool operator==(const Choice&, const Choice&) = default;
  };

  // The 21 target languages, sorted by name in plain code-point order; built
  // once per run.
  static const std::vector<Choice>& choices();
  // The same for any list of codes (the names as ICU gives them now).
  static std::vector<Choice> choicesFor(const std::vector<std::string>& codes);
  static const std::vector<std::string>& targetCodes();
};

}  // namespace velmo
