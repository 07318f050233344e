// Qt before Xlib (see x11_display.h).
#include "platform/mac_key_codes.h"
#include "platform/x11_display.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace velmo::MacKeyCodes {

std::optional<int> keyCodeOfX11Key(unsigned x11Keycode) {
  Display* d = x11::display();
  if (d == nullptr || x11Keycode < 8 || x11Keycode > 255) return std::nullopt;
  const auto code = static_cast<KeyCode>(x11Keycode);
  if (auto found = keyCode(XkbKeycodeToKeysym(d, code, 0, 0))) return found;
  // Keypad keys give their navigation symbol first and their digit on the
  // second level; the table knows them by the digit.
  const KeySym second = XkbKeycodeToKeysym(d, code, 0, 1);
  if (IsKeypadKey(second)) return keyCode(second);
  return std::nullopt;
}

}  // namespace velmo::MacKeyCodes
