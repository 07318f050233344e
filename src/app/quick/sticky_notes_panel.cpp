#include "app/quick/sticky_notes_panel.h"

#include "app/foundation/sound_player.h"
#include "app/foundation/toast.h"
#include "app/quick/sticky_note_store.h"
#include "core/log.h"
#include "core/text.h"

namespace velmo {

StickyNotesPanel& StickyNotesPanel::shared() {
  static StickyNotesPanel panel;
  return panel;
}

void StickyNotesPanel::show(const std::optional<std::string>&, std::optional<StickyNote::Color>, bool) {
  logLine("the sticky-notes panel isn't built yet");
}

void StickyNotesPanel::saveQuietly(std::string_view text, StickyNote::Color color) {
  saveQuietly(text, color, StickyNoteStore::shared(), Toast::shared(),
              [](SoundDesign::Sound sound) { SoundPlayer::shared().play(sound); });
}

void StickyNotesPanel::saveQuietly(std::string_view text, StickyNote::Color color, StickyNoteStore& store,
                                   Toast& toast, const std::function<void(SoundDesign::Sound)>& playCue) {
  if (!store.add(text, color)) return;
  if (playCue) playCue(SoundDesign::Sound::done);
  constexpr std::size_t shown = 40;
  std::string message = "Stuck a note: " + text::graphemePrefix(text, shown);
  if (text::graphemeCount(text) > shown) message += "…";
  toast.show(QString::fromStdString(message), QStringLiteral("note.text"), false, 3.0,
             Toast::Action{QStringLiteral("Open Notes"),
                           [] { StickyNotesPanel::shared().show(std::nullopt, std::nullopt, false); }});
}

}  // namespace velmo
