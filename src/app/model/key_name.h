// KeyName: the short names of keys in shortcut labels ("Space", "F5", "A").
// Stored shortcuts name a key by the Mac's virtual key code (its place on an
// ANSI keyboard); the app grabs the key that gives the same symbol on the
// current layout (MacKeyCodes), so a character key is named by the character
// that key gives.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace velmo::KeyName {

// Names of the keys that give no printable character (35 entries): Space,
// Return, Tab, Backspace, Delete, Esc, the arrows, Home, End, Page Up, Page
// Down, the keypad's Enter and F1 to F20.
const std::map<std::uint32_t, std::string>& special();
// The twenty function keys; the shortcut recorder takes them without a
// modifier.
const std::set<std::uint32_t>& functionKeys();

// The name in `special`, else the key's character upper-cased, else "Key "
// and the code in decimal.
std::string name(std::uint32_t keyCode);
// The character the key gives without modifiers, trimmed of white space;
// nothing for a key that gives none (modifiers, media keys, unknown codes).
std::optional<std::string> character(std::uint32_t keyCode);

}  // namespace velmo::KeyName
