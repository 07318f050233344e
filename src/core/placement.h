// Answer placement: a marker line at the start of an answer that asks for the
// answer to be typed into the field the user came from.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmo {

enum class Placement { replace, insert };

namespace placement {
inline constexpr std::array<Placement, 2> allCases = {Placement::replace, Placement::insert};
std::string rawValue(Placement p);
std::optional<Placement> fromRawValue(std::string_view raw);
}  // namespace placement

namespace AutoPlacement {

// "[[replace]]" and "[[insert]]", in the order of the cases.
inline constexpr std::array<std::pair<Placement, std::string_view>, 2> markers = {{
    {Placement::replace, "[[replace]]"},
    {Placement::insert, "[[insert]]"},
}};
std::string_view marker(Placement p);

// The paragraph that teaches the model the markers; nothing when neither
// placement is possible.
std::optional<std::string> instructions(const std::optional<std::string>& appName, bool canReplace, bool canInsert);

struct Split {
  std::optional<Placement> placement;
  std::string body;
  // The text may still turn into a marker: hold it back.
  bool pending = false;

  friend bool operator==(const Split&, const Split&) = default;
};

// Recognises a marker at the start of the answer received so far.
Split split(std::string_view text);

}  // namespace AutoPlacement

}  // namespace velmo
