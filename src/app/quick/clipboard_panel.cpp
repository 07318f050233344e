#include "app/quick/clipboard_panel.h"

#include "core/log.h"

namespace velmo {

ClipboardPanel& ClipboardPanel::shared() {
  static ClipboardPanel panel;
  return panel;
}

void ClipboardPanel::show() { logLine("the clipboard history panel isn't built yet"); }

}  // namespace velmo
