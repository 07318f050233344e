// Sticky notes: the record with its lenient JSON reading, and the pure
// operations applied to lists of notes and to typed text.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dates.h"
#include "core/json.h"

namespace velmo {

struct StickyNote {
  enum class Color { yellow, pink, blue, green, orange, purple };

  std::string id;  // UUID, 36 upper-case characters
  std::string text;
  Color color = Color::yellow;
  bool pinned = false;
  dates::TimePoint created{};
  dates::TimePoint edited{};

  StickyNote() = default;
  // Without `edited`, the note's edited date is `created`.
  StickyNote(std::string id, std::string text, Color color, bool pinned, dates::TimePoint created,
             std::optional<dates::TimePoint> edited = std::nullopt);

  // The first line that is not blank, trimmed of spaces and tabs; "" when none.
  std::string title() const;

  // All six members, written in this order; dates as seconds since 2001-01-01 UTC.
  JSON toJSON() const;
  // Lenient: absent or null members take defaults, a "color" that names no
  // colour is yellow; a present member of the wrong kind otherwise throws JSONError.
  static StickyNote fromJSON(const JSON& json);
  static JSON listToJSON(const std::vector<StickyNote>& notes);
  static std::vector<StickyNote> listFromJSON(const JSON& json);

  friend bool operator==(const StickyNote& a, const StickyNote& b);
};

namespace sticky_color {
inline constexpr std::array<StickyNote::Color, 6> allCases = {
    StickyNote::Color::yellow, StickyNote::Color::pink,   StickyNote::Color::blue,
    StickyNote::Color::green,  StickyNote::Color::orange, StickyNote::Color::purple};
std::string rawValue(StickyNote::Color c);
// "Yellow", "Pink", ...
std::string label(StickyNote::Color c);
// Exact match of the stored value.
std::optional<StickyNote::Color> fromRawValue(std::string_view raw);
}  // namespace sticky_color

// The pure operations on lists of notes and on typed text.
struct StickyNotes {
  // Pinned first, then the latest edit first; ties keep their order.
  static std::vector<StickyNote> sorted(std::vector<StickyNote> notes);
  // The notes in which every query word names the colour or occurs in the text
  // (case- and diacritic-insensitively); every note for a blank query.
  static std::vector<StickyNote> matching(const std::vector<StickyNote>& notes, std::string_view query);
  // A leading colour word picks the colour: "blue buy milk" -> ("buy milk", blue).
  static std::pair<std::string, std::optional<StickyNote::Color>> parse(std::string_view typed);
};

}  // namespace velmo
