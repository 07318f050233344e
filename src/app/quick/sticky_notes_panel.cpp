#include "app/quick/sticky_notes_panel.h"

#include "core/log.h"

namespace velmo {

StickyNotesPanel& StickyNotesPanel::shared() {
  static StickyNotesPanel panel;
  return panel;
}

void StickyNotesPanel::show(const std::optional<std::string>&, std::optional<StickyNote::Color>, bool) {
  logLine("the sticky-notes panel isn't built yet");
}

}  // namespace velmo
