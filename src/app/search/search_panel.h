// SearchPanel: the Search Everything panel. Not built yet: show() only
// notes the request in the log. GUI thread.
#pragma once

namespace velmo {

class SearchPanel {
 public:
  static SearchPanel& shared();
  // Shows the panel (made once) and activates the app.
  void show();
  // Whether the panel exists and shows (never, until it is built).
  bool isVisible() const { return false; }
  // Orders a visible panel out.
  void hide() {}
};

}  // namespace velmo
