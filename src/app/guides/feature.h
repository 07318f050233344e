// Feature: one feature of the feature guide, the home-page section it sits in
// and the demo scene that shows it. Two features are the same feature when
// their ids are equal, whatever their texts (the texts follow the settings).
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

struct Feature {
  enum class Section { ask, automate, write, meetings, screen, yours };
  enum class Demo {
    ask,
    selection,
    dictate,
    snippets,
    dictionary,
    meeting,
    reminders,
    grabText,
    askScreen,
    readAloud,
    agent,
    providers,
    avatar,
    search,
    page,
    macActions,
    memory
  };
  static constexpr std::array<Demo, 17> allDemos = {
      Demo::ask,       Demo::selection, Demo::dictate,   Demo::snippets,  Demo::dictionary, Demo::meeting,
      Demo::reminders, Demo::grabText,  Demo::askScreen, Demo::readAloud, Demo::agent,      Demo::providers,
      Demo::avatar,    Demo::search,    Demo::page,      Demo::macActions, Demo::memory};

  std::string id;
  Section section = Section::ask;
  std::string symbol;
  std::string title;
  std::string tagline;
  std::vector<std::string> steps;
  Demo demo = Demo::ask;
  std::optional<std::string> settingsTab;  // a settings page title
  std::optional<std::string> tryLabel;
  bool practice = false;

  friend bool operator==(const Feature& a, const Feature& b) { return a.id == b.id; }
};

namespace feature_section {
inline constexpr std::array<Feature::Section, 6> allCases = {
    Feature::Section::ask,      Feature::Section::automate, Feature::Section::write,
    Feature::Section::meetings, Feature::Section::screen,   Feature::Section::yours};
// The heading the guide shows: "Ask", "Assistants & automation", …
std::string rawValue(Feature::Section section);
// Exactly one of the six headings (case included); nothing for any other text.
std::optional<Feature::Section> fromRawValue(std::string_view raw);
}  // namespace feature_section

namespace feature_demo {
inline constexpr std::size_t count = 17;
}  // namespace feature_demo

}  // namespace velmo

template <>
struct std::hash<velmo::Feature> {
  std::size_t operator()(const velmo::Feature& feature) const noexcept { return std::hash<std::string>{}(feature.id); }
};
