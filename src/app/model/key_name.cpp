#include "app/model/key_name.h"

#include <X11/keysym.h>

#include "core/text.h"
#include "platform/mac_key_codes.h"

namespace velmo::KeyName {

namespace {

// Keypad keys give the character printed on them.
std::optional<char> keypadCharacter(unsigned long keysym) {
  if (keysym >= XK_KP_0 && keysym <= XK_KP_9) return static_cast<char>('0' + (keysym - XK_KP_0));
  switch (keysym) {
    case XK_KP_Decimal: return '.';
    case XK_KP_Multiply: return '*';
    case XK_KP_Add: return '+';
    case XK_KP_Subtract: return '-';
    case XK_KP_Divide: return '/';
    case XK_KP_Equal: return '=';
    default: return std::nullopt;
  }
}

}  // namespace

const std::map<std::uint32_t, std::string>& special() {
  static const std::map<std::uint32_t, std::string> table = [] {
    std::map<std::uint32_t, std::string> t = {
        {49, "Space"},  {36, "Return"}, {48, "Tab"},     {51, "Backspace"}, {117, "Delete"},
        {53, "Esc"},    {123, "Left"},  {124, "Right"},  {126, "Up"},       {125, "Down"},
        {115, "Home"},  {119, "End"},   {116, "Page Up"}, {121, "Page Down"}, {76, "Keypad Enter"},
    };
    const std::uint32_t functions[] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109,
                                       103, 111, 105, 107, 113, 106, 64, 79, 80, 90};
    for (int i = 0; i < 20; ++i) t[functions[i]] = "F" + std::to_string(i + 1);
    return t;
  }();
  return table;
}

const std::set<std::uint32_t>& functionKeys() {
  static const std::set<std::uint32_t> keys = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109,
                                               103, 111, 105, 107, 113, 106, 64, 79, 80, 90};
  return keys;
}

std::optional<std::string> character(std::uint32_t keyCode) {
  if (keyCode > 0xffff) return std::nullopt;
  const auto keysym = MacKeyCodes::keysym(static_cast<int>(keyCode));
  if (!keysym) return std::nullopt;
  std::string text;
  if (auto c = keypadCharacter(*keysym)) {
    text = std::string(1, *c);
  } else if ((*keysym >= 0x20 && *keysym <= 0x7e)) {
    // Latin-1 key symbols are their own code points; the keys of the table
    // that give characters are all in its ASCII part.
    text = std::string(1, static_cast<char>(*keysym));
  } else {
    return std::nullopt;
  }
  text = text::trim(text);
  if (text.empty()) return std::nullopt;
  return text;
}

std::string name(std::uint32_t keyCode) {
  const auto& names = special();
  if (auto it = names.find(keyCode); it != names.end()) return it->second;
  if (auto c = character(keyCode)) return text::uppercased(*c);
  return "Key " + std::to_string(keyCode);
}

}  // namespace velmo::KeyName
