// The avatar's pixel character, stored by its case name in the settings and
// in assistants.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

enum class AvatarCharacter {
  bot, cat, dog, bunny, panda, penguin, chick, frog, fox, owl, bear, mouse, pig, koala, ghost, dino
};

namespace avatar_character {
// In the order the character picker shows them.
inline constexpr std::array<AvatarCharacter, 16> allCases = {
    AvatarCharacter::bot,   AvatarCharacter::cat,  AvatarCharacter::dog,   AvatarCharacter::bunny,
    AvatarCharacter::panda, AvatarCharacter::penguin, AvatarCharacter::chick, AvatarCharacter::frog,
    AvatarCharacter::fox,   AvatarCharacter::owl,  AvatarCharacter::bear,  AvatarCharacter::mouse,
    AvatarCharacter::pig,   AvatarCharacter::koala, AvatarCharacter::ghost, AvatarCharacter::dino};
// The stored name and id: the case name.
std::string rawValue(AvatarCharacter character);
// The display name ("Robot", "Cat", ...).
std::string label(AvatarCharacter character);
// Exact, case-sensitive match of a stored name; nothing for any other text.
std::optional<AvatarCharacter> fromRawValue(std::string_view raw);
// Always a character: nothing gives bot; a stored name gives that character;
// the predecessor's name "zolt" gives chick; any other text gives bot.
AvatarCharacter fromStored(const std::optional<std::string>& stored);
}  // namespace avatar_character

}  // namespace velmo
