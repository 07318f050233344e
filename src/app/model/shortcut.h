// Shortcut: one global key combination and what it does. The settings keep
// the user's list of them as JSON in the form below.
#pragma once

#include <qnamespace.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace velmo {

struct Shortcut {
  // What a press does. `quickAction` carries the id of a saved text action.
  struct Action {
    enum class Kind { open, quickAction, grabText, askScreen, search, palette, clipboard, translateScreen, stickyNotes };

    Kind kind = Kind::open;
    std::string actionID;  // upper-case UUID; only for quickAction

    static Action open() { return {Kind::open, {}}; }
    static Action quickAction(std::string id);
    static Action of(Kind kind) { return {kind, {}}; }

    friend bool operator==(const Action& a, const Action& b) {
      return a.kind == b.kind && (a.kind != Kind::quickAction || a.actionID == b.actionID);
    }
  };

  // Carbon modifier bits (the stored form keeps them).
  static constexpr std::uint32_t command = 0x100;
  static constexpr std::uint32_t shift = 0x200;
  static constexpr std::uint32_t option = 0x800;
  static constexpr std::uint32_t control = 0x1000;

  std::string id;  // UUID, 36 upper-case characters
  std::uint32_t keyCode = 0;    // the Mac's virtual key code (49 = Space), kept as stored data
  std::uint32_t modifiers = 0;  // Carbon modifier mask
  Action action;

  // The key combination as people on this desktop name it: the modifiers
  // in the order Super, Ctrl, Alt, Shift (as the desktop's own shortcut
  // editors write them), then the key: "Alt+Space", "Ctrl+Shift+1". The
  // stored bits keep their Mac meaning: Command is Ctrl here, Option is Alt
  // and Control is Super.
  std::string label() const;
  // The stored modifier mask of keyboard modifiers (Ctrl gives Command, Alt
  // Option, Super Control); every other flag (keypad, group switch) is left out.
  static std::uint32_t carbonModifiers(Qt::KeyboardModifiers modifiers);

  // A new shortcut with a fresh id.
  static Shortcut make(std::uint32_t keyCode, std::uint32_t modifiers, Action action);

  // The built-in shortcuts, each made once per run with its own id.
  static const Shortcut& defaultOpen();         // Option-Space, open
  static const Shortcut& defaultGrabText();     // Shift-Command-1, grab text
  static const Shortcut& defaultAskScreen();    // Shift-Command-2, ask about the screen
  static const Shortcut& defaultStickyNotes();  // Control-Option-N, sticky notes

  // {"id": "...", "keyCode": n, "modifiers": n, "action": {"<case>": {}}},
  // with {"quickAction": {"_0": "<UUID>"}} for a text action.
  JSON toJSON() const;
  // Throws JSONError when a key is missing or of the wrong type, a number is no
  // unsigned 32-bit value, the id is no UUID, or the action names no case or
  // more than one ("Invalid number of keys found, expected one.").
  static Shortcut fromJSON(const JSON& json);
  static std::vector<Shortcut> listFromJSON(const JSON& json);
  static JSON listToJSON(const std::vector<Shortcut>& shortcuts);

  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

namespace shortcut_action {
// The stored case name ("open", "quickAction", ...).
std::string rawValue(Shortcut::Action::Kind kind);
std::optional<Shortcut::Action::Kind> fromRawValue(std::string_view raw);
}  // namespace shortcut_action

}  // namespace velmo
