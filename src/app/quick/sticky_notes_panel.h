// StickyNotesPanel: the sticky-notes panel. The panel itself is not built
// yet: show() only notes the request in the log. saveQuietly() is complete.
// GUI thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/sound_design.h"
#include "core/sticky_notes.h"

namespace velmo {

class StickyNoteStore;
class Toast;

class StickyNotesPanel {
 public:
  static StickyNotesPanel& shared();
  // Shows the panel, with the draft and colour in its composer when given,
  // starting dictation when `dictate` is true.
  void show(const std::optional<std::string>& draft, std::optional<StickyNote::Color> color, bool dictate);
  // Whether the panel exists and shows (never, until it is built).
  bool isVisible() const { return false; }
  // Hides the panel and saves.
  void close() {}

  // Adds the text as a note without opening the panel: the done cue and the
  // toast "Stuck a note: " with the text's first 40 characters (and "…"
  // after a longer one), whose "Open Notes" shows the panel. Nothing at all
  // for a blank text. On the app's store, toast and cues, or on given ones.
  static void saveQuietly(std::string_view text, StickyNote::Color color);
  static void saveQuietly(std::string_view text, StickyNote::Color color, StickyNoteStore& store, Toast& toast,
                          const std::function<void(SoundDesign::Sound)>& playCue);
};

}  // namespace velmo
