#include "app/model/avatar_effect.h"

namespace velmo::avatar_effect {

std::string rawValue(AvatarEffect effect) {
  switch (effect) {
    case AvatarEffect::none: return "none";
    case AvatarEffect::sparkles: return "sparkles";
    case AvatarEffect::embers: return "embers";
    case AvatarEffect::ripple: return "ripple";
    case AvatarEffect::hearts: return "hearts";
    case AvatarEffect::snow: return "snow";
    case AvatarEffect::confetti: return "confetti";
    case AvatarEffect::bubbles: return "bubbles";
    case AvatarEffect::music: return "music";
  }
  return "none";
}

std::optional<AvatarEffect> fromRawValue(std::string_view raw) {
  for (AvatarEffect effect : allCases) {
    if (rawValue(effect) == raw) return effect;
  }
  return std::nullopt;
}

bool hasFrontLayer(AvatarEffect effect) { return effect == AvatarEffect::sparkles || effect == AvatarEffect::confetti; }

}  // namespace velmo::avatar_effect
