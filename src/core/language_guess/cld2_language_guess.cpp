// libvelmo_language.so: the language guess on CLD2 (core/language_guess.h).
#include <cstdio>  // CLD2's header names FILE without including it
#include <cstring>

#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>

#include "core/language_guess.h"

// CLD2 publishes the code of a language only in an internal header.
namespace CLD2 {
const char* LanguageCode(Language lang);
}  // namespace CLD2

namespace velmo {
namespace {

class CLD2LanguageGuess final : public LanguageGuess {
 public:
  std::string reliable(std::string_view valid) override {
    bool reliable = false;
    const CLD2::Language language =
        CLD2::DetectLanguage(valid.data(), static_cast<int>(valid.size()), true, &reliable);
    if (!reliable || language == CLD2::UNKNOWN_LANGUAGE || language == CLD2::TG_UNKNOWN_LANGUAGE) return {};
    const char* code = CLD2::LanguageCode(language);
    if (!code || std::string_view(code) == "un") return {};
    return code;
  }

  std::optional<std::string> dominant(std::string_view text) override {
    if (text.empty()) return std::nullopt;
    bool reliable = false;
    int validBytes = 0;
    CLD2::Language language3[3];
    int percent3[3];
    double scores3[3];
    int textBytes = 0;
    // The extended detector answers UNKNOWN_LANGUAGE rather than guessing
    // English for text it cannot place; invalid UTF-8 ends the scan early.
    const CLD2::CLDHints hints{nullptr, nullptr, CLD2::UNKNOWN_ENCODING, CLD2::UNKNOWN_LANGUAGE};
    CLD2::Language language = CLD2::ExtDetectLanguageSummaryCheckUTF8(
        text.data(), int(text.size()), true, &hints, 0, language3, percent3, scores3, nullptr, &textBytes,
        &reliable, &validBytes);
    // CLD2 gives up on invalid UTF-8: judge the valid text before it.
    if (validBytes > 0 && std::size_t(validBytes) < text.size()) {
      language = CLD2::ExtDetectLanguageSummaryCheckUTF8(text.data(), validBytes, true, &hints, 0, language3,
                                                         percent3, scores3, nullptr, &textBytes, &reliable,
                                                         &validBytes);
    }
    if (language == CLD2::UNKNOWN_LANGUAGE || textBytes == 0) return std::nullopt;
    const char* code = CLD2::LanguageCode(language);
    if (!code || !*code || std::strcmp(code, "un") == 0) return std::nullopt;
    // CLD2 keeps a few withdrawn codes.
    if (std::strcmp(code, "iw") == 0) return std::string("he");
    if (std::strcmp(code, "jw") == 0) return std::string("jv");
    return std::string(code);
  }
};

}  // namespace
}  // namespace velmo

extern "C" __attribute__((visibility("default"))) void* velmo_language_guess() {
  static velmo::CLD2LanguageGuess guess;
  return static_cast<velmo::LanguageGuess*>(&guess);
}
