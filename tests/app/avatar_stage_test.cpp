#include "app/avatar/avatar_stage.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/foundation/app_settings.h"
#include "platform/user_defaults.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

Assistant dressed(const std::string& character, const std::string& effect) {
  Assistant a;
  a.id = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
  a.name = "Writer";
  a.character = character;
  a.effect = effect;
  return a;
}

TEST(AvatarStage, TheAssistantDressesTheStage) {
  AppSettings settings(UserDefaults(testing::testHome() + "/stage.json"), testing::testHome());
  settings.setAvatarCharacter(AvatarCharacter::owl);
  settings.setAvatarEffect(AvatarEffect::snow);
  AvatarStage stage(&settings);
  EXPECT_EQ(stage.character(), AvatarCharacter::owl);
  EXPECT_EQ(stage.effect(), AvatarEffect::snow);

  struct Case {
    std::string character;
    std::string effect;
    AvatarCharacter shownCharacter;
    AvatarEffect shownEffect;
  };
  const Case cases[] = {
      {"cat", "sparkles", AvatarCharacter::cat, AvatarEffect::sparkles},
      {"zolt", "none", AvatarCharacter::chick, AvatarEffect::none},
      {"", "glitter", AvatarCharacter::bot, AvatarEffect::none},  // no fallback to the settings' snow
      {"Cat", "Snow", AvatarCharacter::bot, AvatarEffect::none},
      {"dino", "music", AvatarCharacter::dino, AvatarEffect::music},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.character + "/" + c.effect);
    stage.setAssistant(dressed(c.character, c.effect));
    EXPECT_EQ(stage.character(), c.shownCharacter);
    EXPECT_EQ(stage.effect(), c.shownEffect);
  }
  stage.setAssistant(std::nullopt);
  EXPECT_EQ(stage.character(), AvatarCharacter::owl);
  EXPECT_EQ(stage.effect(), AvatarEffect::snow);
  // The settings are read afresh.
  settings.setAvatarEffect(AvatarEffect::ripple);
  EXPECT_EQ(stage.effect(), AvatarEffect::ripple);
}

TEST(AvatarStage, Reactions) {
  AvatarStage stage;
  const dates::TimePoint now = dates::now();
  EXPECT_EQ(stage.reaction(now), std::nullopt);
  stage.setReaction(AvatarStage::Reaction{Mood::proud, now + std::chrono::seconds(3)});
  EXPECT_EQ(stage.reaction(now + std::chrono::seconds(2)), Mood::proud);
  EXPECT_EQ(stage.reaction(now + std::chrono::seconds(3)), std::nullopt) << "until is not later";
  EXPECT_EQ(stage.reaction(now + std::chrono::seconds(4)), std::nullopt);
  EXPECT_TRUE(stage.reaction().has_value()) << "reading never clears an expired reaction";
}

TEST(AvatarStage, TellsOfEveryChange) {
  AppSettings settings(UserDefaults(testing::testHome() + "/stage-signals.json"), testing::testHome());
  AvatarStage stage(&settings);
  QSignalSpy changed(&stage, &AvatarStage::changed);
  stage.setAssistant(dressed("cat", "none"));
  stage.setReaction(AvatarStage::Reaction{Mood::confused, dates::now()});
  settings.setAvatarCharacter(AvatarCharacter::fox);
  settings.setAvatarEffect(AvatarEffect::hearts);
  EXPECT_EQ(changed.count(), 4);
}

}  // namespace
}  // namespace velmo
