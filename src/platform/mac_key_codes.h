// The stored key codes are the Mac's virtual key codes (they name a key by
// its place on an ANSI keyboard: 0 = A, 9 = V, 49 = Space, 124 = Right
// Arrow). This table maps each to the X11 key symbol of the key at that
// place on a US layout, for the keys the app sends and the hotkeys it grabs.
#pragma once

#include <optional>

namespace velmo::MacKeyCodes {

// The X11 KeySym of the key, or nothing for a code with no key here (the
// Fn key, codes no keyboard has).
std::optional<unsigned long> keysym(int keyCode);
// The key code whose symbol this is; nothing for a symbol of no key in the
// table.
std::optional<int> keyCode(unsigned long keysym);
// The key code of a key of this keyboard, by its X11 key code (what a Qt key
// event gives as its native scan code on X11): the symbol the key gives
// without modifiers in the first layout group (a keypad key: its digit),
// looked up in the table. Nothing for a key of no code here, or without an
// X11 display. GUI thread.
std::optional<int> keyCodeOfX11Key(unsigned x11Keycode);

}  // namespace velmo::MacKeyCodes
