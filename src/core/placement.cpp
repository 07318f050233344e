#include "core/placement.h"

#include <algorithm>

#include "core/text.h"

namespace velmo {

namespace placement {

std::string rawValue(Placement p) { return p == Placement::replace ? "replace" : "insert"; }

std::optional<Placement> fromRawValue(std::string_view raw) {
  if (raw == "replace") return Placement::replace;
  if (raw == "insert") return Placement::insert;
  return std::nullopt;
}

}  // namespace placement

namespace AutoPlacement {

std::string_view marker(Placement p) {
  for (const auto& [placement, text] : markers) {
    if (placement == p) return text;
  }
  return {};
}

std::optional<std::string> instructions(const std::optional<std::string>& appName, bool canReplace, bool canInsert) {
  if (!canReplace && !canInsert) return std::nullopt;
  std::string out = "The user's cursor is in a text field in " + (appName ? *appName : std::string("their app")) +
                    ". When they want text put there, start your answer with a marker on its own line, then give "
                    "only that text:";
  if (canReplace) {
    out +=
        "\n- [[replace]] to replace the selected text with your version (a rewrite, a fix, a translation, a shorter "
        "or longer version).";
  }
  if (canInsert) out += "\n- [[insert]] for new text to type at the cursor (a reply, a message, a draft, a list).";
  out += "\nFor questions, explanations, advice or anything they should read rather than paste, answer normally with "
         "no marker.";
  return out;
}

namespace {

char asciiLowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII case-insensitive: the markers are ASCII, and no other letter lower-cases
// to one of theirs.
bool hasPrefixIgnoringCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (asciiLowerChar(s[i]) != prefix[i]) return false;
  }
  return true;
}

// Where the leading white space ends (Unicode White_Space scalars).
std::size_t leadingWhiteSpaceEnd(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (!text::isWhiteSpace(c)) break;
      ++i;
      continue;
    }
    std::size_t length = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (i + length > s.size()) break;
    auto scalars = text::toUTF32(s.substr(i, length));
    if (scalars.size() != 1 || !text::isWhiteSpace(scalars[0])) break;
    i += length;
  }
  return i;
}

// True when the marker ends on a character boundary of `rest`: a combining
// mark right after "]]" makes a different last character, so no marker.
bool endsOnCharacterBoundary(std::string_view rest, std::size_t markerLength) {
  if (rest.size() == markerLength) return true;
  auto next = static_cast<unsigned char>(rest[markerLength]);
  if (next < 0x80) return true;
  // Enough context for the cluster rules around the marker's end.
  std::string_view window = rest.substr(0, std::min(rest.size(), markerLength + 16));
  for (std::size_t boundary : text::graphemeBoundaries(window)) {
    if (boundary == markerLength) return true;
  }
  return false;
}

}  // namespace

Split split(std::string_view input) {
  const std::string_view rest = input.substr(leadingWhiteSpaceEnd(input));
  for (const auto& [placement, text] : markers) {
    if (hasPrefixIgnoringCase(rest, text) && endsOnCharacterBoundary(rest, text.size())) {
      std::size_t bodyStart = text.size();
      while (bodyStart < rest.size() && (rest[bodyStart] == ' ' || rest[bodyStart] == '\n' || rest[bodyStart] == '\r')) {
        ++bodyStart;
      }
      return Split{placement, std::string(rest.substr(bodyStart)), false};
    }
  }
  if (!rest.empty()) {
    for (const auto& [placement, text] : markers) {
      if (rest.size() < text.size() && hasPrefixIgnoringCase(rest, text.substr(0, rest.size()))) {
        return Split{std::nullopt, std::string(input), true};
      }
    }
  }
  return Split{std::nullopt, std::string(input), rest.empty()};
}

}  // namespace AutoPlacement

}  // namespace velmo
