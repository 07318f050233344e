#include "app/avatar/avatar_stage.h"

#include "app/foundation/app_settings.h"

namespace velmo {

AvatarStage& AvatarStage::shared() {
  static AvatarStage* stage = new AvatarStage(&AppSettings::shared());
  return *stage;
}

AvatarStage::AvatarStage(AppSettings* settings, QObject* parent) : QObject(parent), settings_(settings) {
  if (settings_) {
    connect(settings_, &AppSettings::avatarCharacterChanged, this, &AvatarStage::changed);
    connect(settings_, &AppSettings::avatarEffectChanged, this, &AvatarStage::changed);
  }
}

AvatarCharacter AvatarStage::character() const {
  if (assistant_) return avatar_character::fromStored(assistant_->character);
  return settings_ ? settings_->avatarCharacter() : AvatarCharacter::bot;
}

AvatarEffect AvatarStage::effect() const {
  if (assistant_) return avatar_effect::fromRawValue(assistant_->effect).value_or(AvatarEffect::none);
  return settings_ ? settings_->avatarEffect() : AvatarEffect::none;
}

std::optional<Mood> AvatarStage::reaction(dates::TimePoint now) const {
  if (reaction_ && reaction_->until > now) return reaction_->mood;
  return std::nullopt;
}

void AvatarStage::setAssistant(std::optional<Assistant> assistant) {
  assistant_ = std::move(assistant);
  emit assistantChanged();
  emit changed();
}

void AvatarStage::setReaction(std::optional<Reaction> reaction) {
  reaction_ = reaction;
  emit reactionChanged();
  emit changed();
}

}  // namespace velmo
