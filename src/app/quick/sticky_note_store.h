// StickyNoteStore: the user's sticky notes, kept in StickyNotes.json in the
// data folder (compact JSON, dates as seconds since 2001). Read once when the
// store is made; written after every change on a writer thread of its own.
// A file that cannot be read is moved aside before the first write, so the
// notes in it are never written over. GUI thread.
//
// For now it offers what the orb needs (add); the board and panel build on
// it later.
#pragma once

#include <QObject>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sticky_notes.h"

namespace velmo {

class BackgroundWriter;

class StickyNoteStore : public QObject {
  Q_OBJECT

 public:
  static StickyNoteStore& shared();
  explicit StickyNoteStore(std::string file, QObject* parent = nullptr);
  ~StickyNoteStore() override;

  const std::vector<StickyNote>& notes() const { return notes_; }
  const std::string& file() const { return file_; }

  // Adds a note with the text trimmed of white space and line breaks (new
  // id, not pinned, created and edited now) and saves at once; nothing for a
  // blank text.
  std::optional<StickyNote> add(std::string_view text, StickyNote::Color color);

  // Blocks until every save asked so far is on disk (tests, the end of the app).
  void waitForWrites();

 signals:
  void notesChanged();

 private:
  void load();
  void save();

  std::string file_;
  std::vector<StickyNote> notes_;
  bool unreadable_ = false;
  std::unique_ptr<BackgroundWriter> writer_;
};

}  // namespace velmo
