#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace velmo {

// SpellingLayer: Hunspell dictionaries, kept in libvelmo_spelling.so
// (src/platform/spelling) and opened with the first dictionary loaded.
// SpellChecker is its public face.
class SpellingLayer {
 public:
  static constexpr std::string_view layerName = "spelling";

  virtual ~SpellingLayer() = default;
  class Dictionary {
   public:
    virtual ~Dictionary() = default;
    virtual bool spell(const std::string& word) = 0;
  };
  virtual std::unique_ptr<Dictionary> dictionary(const std::string& affixFile, const std::string& dictionaryFile) = 0;

  // The layer, its library opened on first use. Throws LayerLoader::Missing.
  static SpellingLayer& get();
};

}  // namespace velmo

// The library's one export.
extern "C" __attribute__((visibility("default"))) velmo::SpellingLayer* velmo_spelling_layer();
