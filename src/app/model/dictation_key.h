// The key held to dictate into any app.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

enum class DictationKey { rightOption, rightCommand, fn };

namespace dictation_key {
inline constexpr std::array<DictationKey, 3> allCases = {DictationKey::rightOption, DictationKey::rightCommand,
                                                         DictationKey::fn};
// The stored value and id: the case name.
std::string rawValue(DictationKey key);
// Exact match of a case name; nothing for any other text.
std::optional<DictationKey> fromRawValue(std::string_view raw);
// The Mac's virtual key code of the key (61, 54, 63), kept as stored data.
std::uint32_t keyCode(DictationKey key);
}  // namespace dictation_key

}  // namespace velmo
