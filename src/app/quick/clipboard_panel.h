// ClipboardPanel: the clipboard-history panel. Not built yet: show() only
// notes the request in the log and the panel never shows. GUI thread.
#pragma once

namespace velmo {

class ClipboardPanel {
 public:
  static ClipboardPanel& shared();
  // Captures the context and opens the panel.
  void show();
  // Whether the panel exists and shows.
  bool isVisible() const { return false; }
  // Orders a visible panel out.
  void hide() {}
};

}  // namespace velmo
