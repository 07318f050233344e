#include "platform/spell_checker.h"

#include <algorithm>
#include <filesystem>

#include "core/log.h"
#include "platform/layer_loader.h"
#include "platform/spelling_layer.h"

namespace velmo {

// Hunspell lives in the spelling layer, opened with the first dictionary.
struct SpellChecker::Dictionary {
  std::unique_ptr<SpellingLayer::Dictionary> hunspell;
};

SpellChecker& SpellChecker::shared() {
  static SpellChecker checker;
  return checker;
}

SpellChecker::SpellChecker(std::vector<std::string> folders) : folders_(std::move(folders)) {}

SpellChecker::~SpellChecker() = default;

std::string SpellChecker::dictionaryFor(std::string_view language) const {
  std::string wanted(language);
  std::replace(wanted.begin(), wanted.end(), '-', '_');
  if (const auto dot = wanted.find('.'); dot != std::string::npos) wanted.resize(dot);  // "en_US.UTF-8"
  if (wanted.empty()) return {};
  std::vector<std::string> stems;
  for (const std::string& folder : folders_) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      if (entry.path().extension() != ".dic") continue;
      std::filesystem::path aff = entry.path();
      aff.replace_extension(".aff");
      if (std::filesystem::exists(aff, error)) stems.push_back(entry.path().stem().string());
    }
  }
  std::sort(stems.begin(), stems.end());
  if (std::find(stems.begin(), stems.end(), wanted) != stems.end()) return wanted;
  const std::string base = wanted.substr(0, wanted.find('_'));
  // "en" takes en_US before other English forms when it is there.
  if (base == "en" && std::find(stems.begin(), stems.end(), "en_US") != stems.end()) return "en_US";
  for (const std::string& stem : stems)
    if (stem == base || stem.starts_with(base + "_")) return stem;
  return {};
}

SpellChecker::Dictionary* SpellChecker::load(std::string_view language) {
  const std::string stem = dictionaryFor(language);
  if (stem.empty()) return nullptr;
  auto it = loaded_.find(stem);
  if (it != loaded_.end()) return it->second.get();
  for (const std::string& folder : folders_) {
    const std::string aff = folder + "/" + stem + ".aff", dic = folder + "/" + stem + ".dic";
    std::error_code error;
    if (!std::filesystem::exists(aff, error) || !std::filesystem::exists(dic, error)) continue;
    auto dictionary = std::make_unique<Dictionary>();
    try {
      dictionary->hunspell = SpellingLayer::get().dictionary(aff, dic);
    } catch (const LayerLoader::Missing& missing) {
      // Words are then taken as they are, as for a language with no dictionary.
      logLine(std::string("spelling: ") + missing.what());
      return nullptr;
    }
    return loaded_.emplace(stem, std::move(dictionary)).first->second.get();
  }
  return nullptr;
}

bool SpellChecker::isKnown(std::string_view language) {
  std::lock_guard guard(lock_);
  return load(language) != nullptr;
}

bool SpellChecker::isMisspelled(std::string_view word, std::string_view language) {
  std::lock_guard guard(lock_);
  Dictionary* dictionary = load(language);
  if (!dictionary || word.empty()) return false;
  // Hunspell reads the dictionary's own encoding; the installed English
  // ones are UTF-8 or ASCII, and other words just come out as unknown.
  return !dictionary->hunspell->spell(std::string(word));
}

}  // namespace velmo
