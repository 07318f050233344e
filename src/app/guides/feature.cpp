#include "app/guides/feature.h"

namespace velmo::feature_section {

std::string rawValue(Feature::Section section) {
  switch (section) {
    case Feature::Section::ask: return "Ask";
    case Feature::Section::automate: return "Assistants & automation";
    case Feature::Section::write: return "Write & speak";
    case Feature::Section::meetings: return "Meetings";
    case Feature::Section::screen: return "Your screen";
    case Feature::Section::yours: return "Make it yours";
  }
  return "Ask";
}

std::optional<Feature::Section> fromRawValue(std::string_view raw) {
  for (Feature::Section section : allCases) {
    if (rawValue(section) == raw) return section;
  }
  return std::nullopt;
}

}  // namespace velmo::feature_section
