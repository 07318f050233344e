#include "app/quick/sticky_note_store.h"

#include <filesystem>

#include "app/foundation/velmo_folder.h"
#include "core/background_writer.h"
#include "core/dates.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "core/uuid.h"

namespace velmo {

StickyNoteStore& StickyNoteStore::shared() {
  static StickyNoteStore* store = new StickyNoteStore(VelmoFolder::url("StickyNotes.json"));
  return *store;
}

StickyNoteStore::StickyNoteStore(std::string file, QObject* parent)
    : QObject(parent), file_(std::move(file)), writer_(std::make_unique<BackgroundWriter>()) {
  load();
}

StickyNoteStore::~StickyNoteStore() = default;

void StickyNoteStore::load() {
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(file_, error))) return;
  try {
    notes_ = StickyNote::listFromJSON(JSON::parse(file_io::readFile(file_)));
  } catch (const std::exception&) {
    notes_.clear();
    unreadable_ = true;
  }
}

std::optional<StickyNote> StickyNoteStore::add(std::string_view text, StickyNote::Color color) {
  std::string trimmed = text::trim(text);
  if (trimmed.empty()) return std::nullopt;
  const dates::TimePoint now = dates::now();
  StickyNote note(uuid::make(), std::move(trimmed), color, false, now, now);
  notes_.push_back(note);
  emit notesChanged();
  save();
  return note;
}

void StickyNoteStore::save() {
  BackgroundWriter::Preparation prepare;
  if (unreadable_) {
    // Keep the notes the unreadable file may hold: move it aside first, and
    // write nothing while that fails.
    prepare = [file = file_] {
      namespace fs = std::filesystem;
      std::error_code error;
      if (!fs::exists(fs::symlink_status(file, error))) return true;
      std::string target = file + ".unreadable";
      for (int n = 2; fs::exists(fs::symlink_status(target, error)); ++n)
        target = file + ".unreadable." + std::to_string(n);
      fs::rename(file, target, error);
      if (error) logLine("StickyNotes.json could not be read or moved aside; the new note is kept in memory only");
      return !error;
    };
  }
  writer_->write(file_, StickyNote::listToJSON(notes_).encodedString(), 0600, std::move(prepare));
}

void StickyNoteStore::waitForWrites() { writer_->flush(); }

}  // namespace velmo
