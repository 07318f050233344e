// StickyNotesPanel: the sticky-notes panel. Not built yet: show() only notes
// the request in the log. GUI thread.
#pragma once

#include <optional>
#include <string>

#include "core/sticky_notes.h"

namespace velmo {

class StickyNotesPanel {
 public:
  static StickyNotesPanel& shared();
  // Shows the panel, with the draft and colour in its composer when given,
  // starting dictation when `dictate` is true.
  void show(const std::optional<std::string>& draft, std::optional<StickyNote::Color> color, bool dictate);
};

}  // namespace velmo
