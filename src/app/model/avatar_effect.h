// The avatar's particle effect, stored by its case name in the settings and
// in assistants.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

enum class AvatarEffect { none, sparkles, embers, ripple, hearts, snow, confetti, bubbles, music };

namespace avatar_effect {
// In the order pickers list them.
inline constexpr std::array<AvatarEffect, 9> allCases = {
    AvatarEffect::none, AvatarEffect::sparkles, AvatarEffect::embers,   AvatarEffect::ripple, AvatarEffect::hearts,
    AvatarEffect::snow, AvatarEffect::confetti, AvatarEffect::bubbles, AvatarEffect::music};
// The stored name and id: the case name.
std::string rawValue(AvatarEffect effect);
// Exact match of a stored name; nothing for any other text.
std::optional<AvatarEffect> fromRawValue(std::string_view raw);
// Painted a second time in front of the character (sparkles and confetti).
bool hasFrontLayer(AvatarEffect effect);
}  // namespace avatar_effect

}  // namespace velmo
