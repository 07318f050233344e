#include "app/model/dictation_key.h"

namespace velmo::dictation_key {

std::string rawValue(DictationKey key) {
  switch (key) {
    case DictationKey::rightOption: return "rightOption";
    case DictationKey::rightCommand: return "rightCommand";
    case DictationKey::fn: return "fn";
  }
  return "rightOption";
}

std::optional<DictationKey> fromRawValue(std::string_view raw) {
  for (DictationKey key : allCases) {
    if (rawValue(key) == raw) return key;
  }
  return std::nullopt;
}

std::uint32_t keyCode(DictationKey key) {
  switch (key) {
    case DictationKey::rightOption: return 61;
    case DictationKey::rightCommand: return 54;
    case DictationKey::fn: return 63;
  }
  return 61;
}

}  // namespace velmo::dictation_key
