// The small choice types the settings store: each is stored as its case name,
// and a stored text that names no case reads as the type's fallback case.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmo {

enum class ThemeMode { system, light, dark };
enum class VoiceEngine { automatic, onDevice, openAI };
enum class OrbPlacement { nearCursor, lastPosition, screenCenter };
enum class AvatarHalo { shadow, status, accent, none };
enum class AvatarIdleBehavior { stay, whenInMiddle, always };
enum class ScreenCorner { bottomRight, bottomLeft, topRight, topLeft };
// The single open hotkey of older versions (only read from the legacy key).
enum class HotKeyPreset { optionSpace, controlOptionSpace, shiftCommandSpace, none };

// Cases in order with their stored names, and the case other text reads as.
template <class E>
struct ChoiceCases;

template <>
struct ChoiceCases<ThemeMode> {
  static constexpr std::array<std::pair<ThemeMode, std::string_view>, 3> all = {
      {{ThemeMode::system, "system"}, {ThemeMode::light, "light"}, {ThemeMode::dark, "dark"}}};
  static constexpr ThemeMode fallback = ThemeMode::system;
};

template <>
struct ChoiceCases<VoiceEngine> {
  static constexpr std::array<std::pair<VoiceEngine, std::string_view>, 3> all = {
      {{VoiceEngine::automatic, "automatic"}, {VoiceEngine::onDevice, "onDevice"}, {VoiceEngine::openAI, "openAI"}}};
  static constexpr VoiceEngine fallback = VoiceEngine::automatic;
};

template <>
struct ChoiceCases<OrbPlacement> {
  static constexpr std::array<std::pair<OrbPlacement, std::string_view>, 3> all = {
      {{OrbPlacement::nearCursor, "nearCursor"},
       {OrbPlacement::lastPosition, "lastPosition"},
       {OrbPlacement::screenCenter, "screenCenter"}}};
  static constexpr OrbPlacement fallback = OrbPlacement::nearCursor;
};

template <>
struct ChoiceCases<AvatarHalo> {
  static constexpr std::array<std::pair<AvatarHalo, std::string_view>, 4> all = {{{AvatarHalo::shadow, "shadow"},
                                                                                 {AvatarHalo::status, "status"},
                                                                                 {AvatarHalo::accent, "accent"},
                                                                                 {AvatarHalo::none, "none"}}};
  static constexpr AvatarHalo fallback = AvatarHalo::shadow;
};

template <>
struct ChoiceCases<AvatarIdleBehavior> {
  static constexpr std::array<std::pair<AvatarIdleBehavior, std::string_view>, 3> all = {
      {{AvatarIdleBehavior::stay, "stay"},
       {AvatarIdleBehavior::whenInMiddle, "whenInMiddle"},
       {AvatarIdleBehavior::always, "always"}}};
  static constexpr AvatarIdleBehavior fallback = AvatarIdleBehavior::whenInMiddle;
};

template <>
struct ChoiceCases<ScreenCorner> {
  static constexpr std::array<std::pair<ScreenCorner, std::string_view>, 4> all = {
      {{ScreenCorner::bottomRight, "bottomRight"},
       {ScreenCorner::bottomLeft, "bottomLeft"},
       {ScreenCorner::topRight, "topRight"},
       {ScreenCorner::topLeft, "topLeft"}}};
  static constexpr ScreenCorner fallback = ScreenCorner::bottomRight;
};

template <>
struct ChoiceCases<HotKeyPreset> {
  static constexpr std::array<std::pair<HotKeyPreset, std::string_view>, 4> all = {
      {{HotKeyPreset::optionSpace, "optionSpace"},
       {HotKeyPreset::controlOptionSpace, "controlOptionSpace"},
       {HotKeyPreset::shiftCommandSpace, "shiftCommandSpace"},
       {HotKeyPreset::none, "none"}}};
  static constexpr HotKeyPreset fallback = HotKeyPreset::optionSpace;
};

namespace choice {

// The stored name of a case.
template <class E>
std::string rawValue(E value) {
  for (const auto& [c, name] : ChoiceCases<E>::all) {
    if (c == value) return std::string(name);
  }
  return std::string(ChoiceCases<E>::all.front().second);
}

// Exact, case-sensitive match of a stored name.
template <class E>
std::optional<E> fromRawValue(std::string_view raw) {
  for (const auto& [c, name] : ChoiceCases<E>::all) {
    if (name == raw) return c;
  }
  return std::nullopt;
}

// A stored text, or nothing, read as a case: the fallback when it names none.
template <class E>
E fromStored(const std::optional<std::string>& stored) {
  if (stored) {
    if (auto c = fromRawValue<E>(*stored)) return *c;
  }
  return ChoiceCases<E>::fallback;
}

}  // namespace choice

}  // namespace velmo
