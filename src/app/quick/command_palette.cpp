#include "app/quick/command_palette.h"

#include "core/log.h"

namespace velmo {

CommandPalette& CommandPalette::shared() {
  static CommandPalette palette;
  return palette;
}

void CommandPalette::show() { logLine("the command palette isn't built yet"); }

void CommandPalette::toggle() {
  if (!isVisible()) show();
}

}  // namespace velmo
