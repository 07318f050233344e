#include "app/meetings/translator.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace velmo {

const std::vector<std::string>& Translator::targetCodes() {
  static const std::vector<std::string> codes{"en", "sv", "de", "fr", "es", "it", "pt", "nl", "da", "nb", "fi",
                                              "pl", "tr", "ar", "fa", "hi", "zh", "ja", "ko", "ru", "uk"};
  return codes;
}

std::vector<Translator::Choice> Translator::choicesFor(const std::vector<std::string>& codes) {
  std::vector<Choice> list;
  for (const std::string& code : codes) {
    icu::UnicodeString name;
    icu::Locale(code.c_str()).getDisplayLanguage(icu::Locale::getDefault(), name);
    std::string text;
    name.toUTF8String(text);
    list.push_back({code, text.empty() ? code : text});
  }
  // UTF-8 bytes sort in code-point order.
  std::stable_sort(list.begin(), list.end(), [](const Choice& a, const Choice& b) { return a.name < b.name; });
  return list;
}

const std::vector<Translator::Choice>& Translator::choices() {
  static const std::vector<Choice> list = choicesFor(targetCodes());
  return list;
}

}  // namespace velmo
