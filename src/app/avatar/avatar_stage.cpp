#include "app/avatar/avatar_stage.h"

#include "app/foundation/app_settings.h"

namespace velmo {

AvatarStage& AvatarStage::shared() {
  static AvatarStage* stage = new AvatarStage(&AppSettings::shared());
  return *stage;
}

AvatarStage::AvatarStage(AppSettings* settings, QObject* parent) : QObject(parent), settings_(settings) {}

AvatarCharacter AvatarStage::character() const {
  return settings_ ? settings_->avatarCharacter() : AvatarCharacter::bot;
}

void AvatarStage::setAssistant(std::optional<Assistant> assistant) {
  assistant_ = std::move(assistant);
  emit assistantChanged();
}

void AvatarStage::setReaction(std::optional<Reaction> reaction) {
  reaction_ = reaction;
  emit reactionChanged();
}

}  // namespace velmo
