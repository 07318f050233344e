// The keys this process sent, as the desktop tests look for them. Include it
// after Qt's headers: Xlib's macros clash with theirs.
#pragma once

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "platform/key_sender.h"

namespace velmo::test::x11 {

// The key code the X server gives a key symbol.
inline unsigned keycodeOf(KeySym symbol) {
  Display* d = XOpenDisplay(nullptr);
  const unsigned code = XKeysymToKeycode(d, symbol);
  XCloseDisplay(d);
  return code;
}

// Whether a key with this symbol was sent lately (the log keeps two seconds).
inline bool sentKey(KeySym symbol) {
  const unsigned code = keycodeOf(symbol);
  for (const auto& entry : SentKeyLog::shared().recent())
    if (entry.keycode == code) return true;
  return false;
}

}  // namespace velmo::test::x11
