#include "app/model/key_name.h"

#include <gtest/gtest.h>

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <set>

#include "app/model/shortcut.h"
#include "platform/mac_key_codes.h"

namespace velmo {
namespace VELMO_UNITY_ID {

TEST(KeyName, NamesOfKeys) {
  struct Case {
    std::uint32_t code;
    const char* name;
  };
  const Case cases[] = {
      {49, "Space"},       {36, "Return"},       {48, "Tab"},          {51, "Backspace"}, {117, "Delete"},
      {53, "Esc"},         {123, "Left"},        {124, "Right"},       {126, "Up"},       {125, "Down"},
      {115, "Home"},       {119, "End"},         {116, "Page Up"},     {121, "Page Down"}, {76, "Keypad Enter"},
      {122, "F1"},         {109, "F10"},         {103, "F11"},         {90, "F20"},        {0, "A"},
      {45, "N"},           {18, "1"},            {29, "0"},            {27, "-"},          {24, "="},
      {33, "["},           {42, "\\"},           {50, "`"},            {47, "."},          {82, "0"},
      {67, "*"},           {65, "."},            // keypad keys give their printed character
      {55, "Key 55"},      {58, "Key 58"},       // modifiers give none
      {72, "Key 72"},      {10, "Key 10"},       // a media key, and a code no ANSI key has
      {200, "Key 200"},    {70000, "Key 70000"},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyName::name(c.code), c.name) << c.code;
}

TEST(KeyName, TheTablesHoldWhatTheyShould) {
  EXPECT_EQ(KeyName::special().size(), 35u);
  EXPECT_EQ(KeyName::functionKeys().size(), 20u);
  for (std::uint32_t code : KeyName::functionKeys()) {
    ASSERT_TRUE(KeyName::special().count(code)) << code;
    EXPECT_EQ(KeyName::special().at(code)[0], 'F');
  }
  // Nothing in the table is blank: Space is a word, never " ".
  for (const auto& [code, name] : KeyName::special()) EXPECT_FALSE(name.empty() || name == " ") << code;
  EXPECT_EQ(KeyName::character(49), std::nullopt);  // a space only: trimmed to nothing
  EXPECT_EQ(KeyName::character(0), "a");
}

TEST(KeyName, LabelsOfShortcuts) {
  struct Case {
    std::uint32_t code;
    std::uint32_t modifiers;
    const char* label;
  };
  const Case cases[] = {
      {49, Shortcut::option, "Alt+Space"},
      {18, Shortcut::command | Shortcut::shift, "Ctrl+Shift+1"},
      {45, Shortcut::control | Shortcut::option, "Super+Alt+N"},
      {0, Shortcut::control | Shortcut::option | Shortcut::shift | Shortcut::command, "Super+Ctrl+Alt+Shift+A"},
      {96, 0, "F5"},
      {49, Shortcut::command | Shortcut::shift, "Ctrl+Shift+Space"},
      {55, Shortcut::option, "Alt+Key 55"},
      // Bits that are no modifier of the stored form are not named.
      {0, Shortcut::command | 0x1, "Ctrl+A"},
  };
  for (const Case& c : cases) EXPECT_EQ((Shortcut{"", c.code, c.modifiers, {}}.label()), c.label);

  EXPECT_EQ(Shortcut::defaultOpen().label(), "Alt+Space");
  EXPECT_EQ(Shortcut::defaultGrabText().label(), "Ctrl+Shift+1");
  EXPECT_EQ(Shortcut::defaultAskScreen().label(), "Ctrl+Shift+2");
  EXPECT_EQ(Shortcut::defaultStickyNotes().label(), "Super+Alt+N");
}

TEST(KeyName, StoredModifiersOfKeyboardModifiers) {
  EXPECT_EQ(Shortcut::carbonModifiers(Qt::ControlModifier), Shortcut::command);
  EXPECT_EQ(Shortcut::carbonModifiers(Qt::AltModifier), Shortcut::option);
  EXPECT_EQ(Shortcut::carbonModifiers(Qt::MetaModifier), Shortcut::control);
  EXPECT_EQ(Shortcut::carbonModifiers(Qt::ShiftModifier), Shortcut::shift);
  EXPECT_EQ(Shortcut::carbonModifiers(Qt::ControlModifier | Qt::ShiftModifier), 0x300u);
  // Keypad and group-switch flags are left out.
  EXPECT_EQ(Shortcut::carbonModifiers(Qt::ControlModifier | Qt::KeypadModifier | Qt::GroupSwitchModifier), 0x100u);
  EXPECT_EQ(Shortcut::carbonModifiers(Qt::NoModifier), 0u);
}

TEST(KeyName, KeyCodesAndKeySymbolsMapBothWays) {
  struct Case {
    int code;
    unsigned long keysym;
  };
  const Case cases[] = {{0, XK_a},          {9, XK_v},           {49, XK_space},       {36, XK_Return},
                        {76, XK_KP_Enter},  {51, XK_BackSpace},  {117, XK_Delete},     {53, XK_Escape},
                        {124, XK_Right},    {122, XK_F1},        {90, XK_F20},         {55, XK_Control_L},
                        {58, XK_Alt_L},     {59, XK_Super_L},    {72, XF86XK_AudioRaiseVolume}};
  for (const Case& c : cases) {
    EXPECT_EQ(MacKeyCodes::keysym(c.code), c.keysym) << c.code;
    EXPECT_EQ(MacKeyCodes::keyCode(c.keysym), c.code) << c.code;
  }
  // No code is given twice, so every symbol leads back to its own code.
  std::set<unsigned long> seen;
  for (int code = 0; code < 128; ++code) {
    const auto keysym = MacKeyCodes::keysym(code);
    if (!keysym) continue;
    EXPECT_TRUE(seen.insert(*keysym).second) << code;
    EXPECT_EQ(MacKeyCodes::keyCode(*keysym), code);
  }
  EXPECT_EQ(MacKeyCodes::keysym(10), std::nullopt);
  EXPECT_EQ(MacKeyCodes::keysym(63), std::nullopt);  // Fn
  EXPECT_EQ(MacKeyCodes::keyCode(XK_Hyper_L), std::nullopt);
}

}  // namespace
}  // namespace velmo
