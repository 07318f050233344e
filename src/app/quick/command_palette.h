// CommandPalette: the command palette's panel. Not built yet: show() only
// notes the request in the log. GUI thread.
#pragma once

namespace velmo {

class CommandPalette {
 public:
  static CommandPalette& shared();
  // Captures the context and shows the palette.
  void show();
  // Hides the palette when it shows, else shows it.
  void toggle();
  bool isVisible() const { return false; }
};

}  // namespace velmo
