#include "app/model/avatar_character.h"

#include <utility>

namespace velmo::avatar_character {

namespace {

struct Names {
  std::string_view raw;
  std::string_view label;
};

constexpr std::array<Names, 16> kNames = {{
    {"bot", "Robot"},     {"cat", "Cat"},     {"dog", "Dog"},     {"bunny", "Bunny"},
    {"panda", "Panda"},   {"penguin", "Penguin"}, {"chick", "Chick"}, {"frog", "Frog"},
    {"fox", "Fox"},       {"owl", "Owl"},     {"bear", "Bear"},   {"mouse", "Mouse"},
    {"pig", "Pig"},       {"koala", "Koala"}, {"ghost", "Ghost"}, {"dino", "Dino"},
}};

}  // namespace

std::string rawValue(AvatarCharacter character) {
  return std::string(kNames[static_cast<std::size_t>(character)].raw);
}

std::string label(AvatarCharacter character) {
  return std::string(kNames[static_cast<std::size_t>(character)].label);
}

std::optional<AvatarCharacter> fromRawValue(std::string_view raw) {
  for (AvatarCharacter character : allCases) {
    if (kNames[static_cast<std::size_t>(character)].raw == raw) return character;
  }
  return std::nullopt;
}

AvatarCharacter fromStored(const std::optional<std::string>& stored) {
  if (!stored) return AvatarCharacter::bot;
  if (auto character = fromRawValue(*stored)) return *character;
  if (*stored == "zolt") return AvatarCharacter::chick;
  return AvatarCharacter::bot;
}

}  // namespace velmo::avatar_character
