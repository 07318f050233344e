#include "app/voice/system_voices.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/text.h"
#include "platform/text_language.h"

namespace velmo::SystemVoices {

namespace {

std::mutex& catalogueLock() {
  static std::mutex lock;
  return lock;
}

std::optional<Catalogue>& catalogueReplacement() {
  static std::optional<Catalogue> catalogue;
  return catalogue;
}

Catalogue catalogue() {
  std::lock_guard guard(catalogueLock());
  if (catalogueReplacement()) return *catalogueReplacement();
  return systemCatalogue();
}

// A locale from an identifier or a language tag ("en_US", "en-US", "de").
icu::Locale localeFrom(std::string_view code) {
  const std::string text(code);
  if (text.find('-') != std::string::npos) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale tagged = icu::Locale::forLanguageTag(text, status);
    if (U_SUCCESS(status) && !tagged.isBogus()) return tagged;
  }
  return icu::Locale::createFromName(text.c_str());
}

std::string utf8Text(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// "en_US.UTF-8" -> "en_US"; "C" and "POSIX" name no language.
std::string localeFromEnvironment(const char* value) {
  if (!value) return {};
  std::string text(value);
  text = text.substr(0, text.find_first_of(".@"));
  if (text == "C" || text == "POSIX") return {};
  return text;
}

std::vector<std::string> environmentLanguages() {
  std::vector<std::string> out;
  if (const char* list = std::getenv("LANGUAGE")) {
    for (const std::string& piece : text::split(list, ":")) {
      const std::string code = localeFromEnvironment(piece.c_str());
      if (!code.empty()) out.push_back(code);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const std::string code = localeFromEnvironment(std::getenv(name));
    if (!code.empty()) {
      out.push_back(code);
      break;
    }
  }
  return out;
}

}  // namespace

Catalogue systemCatalogue() {
  Catalogue c;
  c.voices = [] { return SpeechSynthesizer::voices(); };
  c.voiceWithIdentifier = [](std::string_view identifier) { return SpeechSynthesizer::voice(identifier); };
  c.defaultVoice = [](std::string_view code) { return SpeechSynthesizer::defaultVoice(code); };
  c.dominantLanguage = [](std::string_view text) { return TextLanguage::dominant(text); };
  c.currentLocale = [] { return std::string(icu::Locale::getDefault().getName()); };
  c.preferredLanguages = [] { return environmentLanguages(); };
  return c;
}

void setCatalogue(std::optional<Catalogue> replacementCatalogue) {
  std::lock_guard guard(catalogueLock());
  catalogueReplacement() = std::move(replacementCatalogue);
}

std::string languageName(std::string_view code) {
  icu::UnicodeString name;
  localeFrom(code).getDisplayName(icu::Locale::getDefault(), name);
  const std::string text = utf8Text(name);
  return text.empty() ? std::string(code) : text;
}

std::string languageOnlyName(std::string_view code) {
  icu::UnicodeString name;
  localeFrom(code).getDisplayLanguage(icu::Locale::getDefault(), name);
  const std::string text = utf8Text(name);
  return text.empty() ? std::string(code) : text;
}

std::vector<Voice> all() {
  std::vector<Voice> voices = catalogue().voices();
  std::erase_if(voices, [](const Voice& v) { return v.isNovelty; });
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getDefault(), status));
  const bool useCollator = collator && U_SUCCESS(status);
  std::vector<std::pair<std::string, Voice>> named;
  for (Voice& v : voices) named.emplace_back(languageName(v.language), std::move(v));
  std::stable_sort(named.begin(), named.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) {
      if (!useCollator) return a.first < b.first;
      UErrorCode compareStatus = U_ZERO_ERROR;
      const UCollationResult order = collator->compareUTF8(a.first, b.first, compareStatus);
      if (order != UCOL_EQUAL) return order == UCOL_LESS;
    }
    if (a.second.quality != b.second.quality) return a.second.quality > b.second.quality;
    return a.second.name < b.second.name;
  });
  std::vector<Voice> sorted;
  for (auto& [name, v] : named) sorted.push_back(std::move(v));
  return sorted;
}

std::optional<Voice> voice(std::string_view identifier, std::string_view text) {
  const Catalogue c = catalogue();
  if (!identifier.empty()) {
    if (auto saved = c.voiceWithIdentifier(identifier)) return saved;
  }
  const icu::Locale current = localeFrom(c.currentLocale());
  std::string language = c.dominantLanguage(text).value_or("");
  if (language.empty()) language = current.getLanguage();
  if (language.empty()) language = "en";

  std::optional<Voice> base;
  const std::string region = current.getCountry();
  if (!region.empty()) base = c.defaultVoice(language + "-" + region);
  if (!base) base = c.defaultVoice(language);
  if (!base) return std::nullopt;

  for (const Voice& candidate : all()) {
    if (candidate.language == base->language && candidate.quality > base->quality) return candidate;
  }
  return base;
}

std::string label(const Voice& v) {
  std::string out = v.name;
  if (v.quality == Quality::premium) out += " (Premium)";
  if (v.quality == Quality::enhanced) out += " (Enhanced)";
  return out + " — " + languageName(v.language);
}

bool hasNaturalVoice(std::string_view language) {
  for (const Voice& v : all()) {
    if (v.language.starts_with(language) && v.quality != Quality::standard) return true;
  }
  return false;
}

std::vector<std::string> languagesNeedingBetterVoice(std::string_view dictationLanguage) {
  std::vector<std::string> candidates = catalogue().preferredLanguages();
  candidates.emplace_back(dictationLanguage);
  std::vector<std::string> codes;
  for (const std::string& candidate : candidates) {
    if (candidate.empty()) continue;
    const std::string code = localeFrom(candidate).getLanguage();
    if (code.empty() || std::find(codes.begin(), codes.end(), code) != codes.end()) continue;
    codes.push_back(code);
  }
  std::vector<std::string> names;
  for (const std::string& code : codes) {
    if (!hasNaturalVoice(code)) names.push_back(languageOnlyName(code));
  }
  return names;
}

std::optional<std::string> downloadURL() { return std::nullopt; }

}  // namespace velmo::SystemVoices
