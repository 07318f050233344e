#include "app/model/shortcut.h"

#include <array>
#include <cmath>
#include <utility>

#include "app/model/key_name.h"
#include "core/uuid.h"

namespace velmo {

namespace {

using Kind = Shortcut::Action::Kind;

constexpr std::array<std::pair<Kind, std::string_view>, 9> kActionNames = {{
    {Kind::open, "open"},
    {Kind::quickAction, "quickAction"},
    {Kind::grabText, "grabText"},
    {Kind::askScreen, "askScreen"},
    {Kind::search, "search"},
    {Kind::palette, "palette"},
    {Kind::clipboard, "clipboard"},
    {Kind::translateScreen, "translateScreen"},
    {Kind::stickyNotes, "stickyNotes"},
}};

std::uint32_t readUInt32(const JSON& object, std::string_view key) {
  const JSON* value = object.find(key);
  if (value == nullptr) throw JSONError("No value associated with key \"" + std::string(key) + "\".");
  auto number = value->number();
  if (!number || std::trunc(*number) != *number || *number < 0 || *number > 4294967295.0) {
    throw JSONError("Expected an unsigned 32-bit number for \"" + std::string(key) + "\".");
  }
  return static_cast<std::uint32_t>(*number);
}

std::string readUUID(const JSON& object, std::string_view key) {
  const JSON* value = object.find(key);
  if (value == nullptr) throw JSONError("No value associated with key \"" + std::string(key) + "\".");
  if (!value->isString()) throw JSONError("Expected a text for \"" + std::string(key) + "\".");
  auto id = uuid::parse(*value->string());
  if (!id) throw JSONError("Attempted to decode UUID from invalid UUID string.");
  return *id;
}

Shortcut::Action readAction(const JSON& json) {
  const JSON::Object* members = json.object();
  if (members == nullptr) throw JSONError("Expected an object for \"action\".");
  // Keys that name no case are ignored; exactly one case key must remain.
  const JSON* payload = nullptr;
  Kind kind = Kind::open;
  int found = 0;
  for (const auto& [key, value] : *members) {
    if (auto k = shortcut_action::fromRawValue(key)) {
      kind = *k;
      payload = &value;
      ++found;
    }
  }
  if (found != 1) throw JSONError("Invalid number of keys found, expected one.");
  if (!payload->isObject()) throw JSONError("Expected an object for the action's case.");
  if (kind == Kind::quickAction) return Shortcut::Action::quickAction(readUUID(*payload, "_0"));
  return Shortcut::Action::of(kind);
}

}  // namespace

namespace shortcut_action {

std::string rawValue(Kind kind) {
  for (const auto& [k, name] : kActionNames) {
    if (k == kind) return std::string(name);
  }
  return "open";
}

std::optional<Kind> fromRawValue(std::string_view raw) {
  for (const auto& [k, name] : kActionNames) {
    if (name == raw) return k;
  }
  return std::nullopt;
}

}  // namespace shortcut_action

Shortcut::Action Shortcut::Action::quickAction(std::string id) {
  auto canonical = uuid::parse(id);
  return {Kind::quickAction, canonical ? *canonical : std::move(id)};
}

Shortcut Shortcut::make(std::uint32_t keyCode, std::uint32_t modifiers, Action action) {
  return Shortcut{uuid::make(), keyCode, modifiers, std::move(action)};
}

const Shortcut& Shortcut::defaultOpen() {
  static const Shortcut value = make(49, option, Action::open());
  return value;
}

const Shortcut& Shortcut::defaultGrabText() {
  static const Shortcut value = make(18, command | shift, Action::of(Kind::grabText));
  return value;
}

const Shortcut& Shortcut::defaultAskScreen() {
  static const Shortcut value = make(19, command | shift, Action::of(Kind::askScreen));
  return value;
}

const Shortcut& Shortcut::defaultStickyNotes() {
  static const Shortcut value = make(45, control | option, Action::of(Kind::stickyNotes));
  return value;
}

std::string Shortcut::label() const {
  std::string text;
  if (modifiers & control) text += "Super+";
  if (modifiers & command) text += "Ctrl+";
  if (modifiers & option) text += "Alt+";
  if (modifiers & shift) text += "Shift+";
  return text + KeyName::name(keyCode);
}

std::uint32_t Shortcut::carbonModifiers(Qt::KeyboardModifiers flags) {
  std::uint32_t mask = 0;
  if (flags & Qt::ControlModifier) mask |= command;
  if (flags & Qt::AltModifier) mask |= option;
  if (flags & Qt::MetaModifier) mask |= control;
  if (flags & Qt::ShiftModifier) mask |= shift;
  return mask;
}

JSON Shortcut::toJSON() const {
  JSON payload = JSON::emptyObject();
  if (action.kind == Kind::quickAction) payload.set("_0", JSON(action.actionID));
  JSON actionJSON = JSON::emptyObject();
  actionJSON.set(shortcut_action::rawValue(action.kind), std::move(payload));
  return JSON::object({{"id", JSON(id)},
                       {"keyCode", JSON(keyCode)},
                       {"modifiers", JSON(modifiers)},
                       {"action", std::move(actionJSON)}});
}

Shortcut Shortcut::fromJSON(const JSON& json) {
  if (!json.isObject()) throw JSONError("Expected an object for a shortcut.");
  Shortcut shortcut;
  shortcut.id = readUUID(json, "id");
  shortcut.keyCode = readUInt32(json, "keyCode");
  shortcut.modifiers = readUInt32(json, "modifiers");
  const JSON* action = json.find("action");
  if (action == nullptr) throw JSONError("No value associated with key \"action\".");
  shortcut.action = readAction(*action);
  return shortcut;
}

std::vector<Shortcut> Shortcut::listFromJSON(const JSON& json) {
  const JSON::Array* items = json.array();
  if (items == nullptr) throw JSONError("Expected a list of shortcuts.");
  std::vector<Shortcut> list;
  list.reserve(items->size());
  for (const JSON& item : *items) list.push_back(fromJSON(item));
  return list;
}

JSON Shortcut::listToJSON(const std::vector<Shortcut>& shortcuts) {
  JSON::Array items;
  items.reserve(shortcuts.size());
  for (const Shortcut& s : shortcuts) items.push_back(s.toJSON());
  return JSON(std::move(items));
}

}  // namespace velmo
