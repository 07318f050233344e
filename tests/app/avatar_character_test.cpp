#include "app/model/avatar_character.h"

#include <gtest/gtest.h>

#include "app/model/avatar_effect.h"

namespace velmo {
namespace VELMO_UNITY_ID {

TEST(AvatarCharacter, ReadingAStoredName) {
  struct Case {
    std::optional<std::string> stored;
    AvatarCharacter expected;
  };
  const Case cases[] = {
      {std::nullopt, AvatarCharacter::bot}, {"", AvatarCharacter::bot},      {"cat", AvatarCharacter::cat},
      {"dino", AvatarCharacter::dino},      {"Cat", AvatarCharacter::bot},   {"Robot", AvatarCharacter::bot},
      {"zolt", AvatarCharacter::chick},     {"Zolt", AvatarCharacter::bot},  {"penguin", AvatarCharacter::penguin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(none)"));
    EXPECT_EQ(avatar_character::fromStored(c.stored), c.expected);
  }
  EXPECT_EQ(avatar_character::fromRawValue("zolt"), std::nullopt);
}

TEST(AvatarCharacter, NamesAndLabels) {
  const char* names[] = {"bot", "cat", "dog", "bunny", "panda", "penguin", "chick", "frog",
                         "fox", "owl", "bear", "mouse", "pig", "koala", "ghost", "dino"};
  const char* labels[] = {"Robot", "Cat", "Dog", "Bunny", "Panda", "Penguin", "Chick", "Frog",
                          "Fox", "Owl", "Bear", "Mouse", "Pig", "Koala", "Ghost", "Dino"};
  ASSERT_EQ(avatar_character::allCases.size(), 16u);
  for (std::size_t i = 0; i < 16; ++i) {
    AvatarCharacter c = avatar_character::allCases[i];
    EXPECT_EQ(avatar_character::rawValue(c), names[i]);
    EXPECT_EQ(avatar_character::label(c), labels[i]);
    EXPECT_EQ(avatar_character::fromRawValue(names[i]), c);
  }
}

TEST(AvatarEffect, NamesAndFrontLayers) {
  const char* names[] = {"none", "sparkles", "embers", "ripple", "hearts", "snow", "confetti", "bubbles", "music"};
  ASSERT_EQ(avatar_effect::allCases.size(), 9u);
  for (std::size_t i = 0; i < 9; ++i) {
    AvatarEffect e = avatar_effect::allCases[i];
    EXPECT_EQ(avatar_effect::rawValue(e), names[i]);
    EXPECT_EQ(avatar_effect::fromRawValue(names[i]), e);
    bool front = e == AvatarEffect::sparkles || e == AvatarEffect::confetti;
    EXPECT_EQ(avatar_effect::hasFrontLayer(e), front) << names[i];
  }
  EXPECT_EQ(avatar_effect::fromRawValue("Snow"), std::nullopt);
  EXPECT_EQ(avatar_effect::fromRawValue(""), std::nullopt);
}

}  // namespace
}  // namespace velmo
