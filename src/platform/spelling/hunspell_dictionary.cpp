// Hunspell dictionaries, for SpellChecker.
#include <hunspell.hxx>

#include <memory>

#include "platform/spelling_layer.h"

namespace velmo {

namespace {

class HunspellDictionary final : public SpellingLayer::Dictionary {
 public:
  HunspellDictionary(const std::string& affixFile, const std::string& dictionaryFile)
      : hunspell_(affixFile.c_str(), dictionaryFile.c_str()) {}
  bool spell(const std::string& word) override { return hunspell_.spell(word); }

 private:
  Hunspell hunspell_;
};

class Layer final : public SpellingLayer {
 public:
  std::unique_ptr<Dictionary> dictionary(const std::string& affixFile, const std::string& dictionaryFile) override {
    return std::make_unique<HunspellDictionary>(affixFile, dictionaryFile);
  }
};

}  // namespace

}  // namespace velmo

extern "C" velmo::SpellingLayer* velmo_spelling_layer() {
  static velmo::SpellingLayer* layer = new velmo::Layer;  // never destroyed
  return layer;
}
