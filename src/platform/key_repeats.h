// KeyRepeats: the app's key presses as the X server sends them, before Qt or
// assistive technology hand them on (the accessibility bridge takes every
// key and gives Qt's widgets a copy without the server's time). A held key
// comes as a release and a press of one time, again and again: such a press
// is a repeat. X11 only; elsewhere nothing is followed and watch() gives
// nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace velmo::KeyRepeats {

struct Press {
  std::uint32_t keycode = 0;
  std::uint32_t time = 0;  // the server's
  bool repeated = false;
  // Taken by a grab on the whole screen (a global shortcut): no window of
  // the app gets it.
  bool grabbed = false;
};

// Runs `pressed` on the GUI thread for every key press the app gets. The
// watch lasts as long as the handle.
std::shared_ptr<void> watch(std::function<void(const Press&)> pressed);

}  // namespace velmo::KeyRepeats
