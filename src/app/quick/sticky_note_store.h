// StickyNoteStore: the user's sticky notes, in the order they were added,
// kept in StickyNotes.json in the data folder (compact JSON, dates as seconds
// since 2001). Read once, in the background, when the store is made (notes
// added meanwhile go after the ones read); adding, deleting, undoing
// and clearing out empty notes write at once, edits 0.5 s after the last one
// of a burst. Reads, encoding and writes run on a writer thread of the
// store's own; a save asked before the read is merged waits for it. A file that
// cannot be read is moved aside, numbered, before the first write, so the
// notes in it are never written over. A file the user removed (or the whole
// data folder) takes its notes with it: the next write leaves them out and
// they leave the list (StoreFile). GUI thread.
#pragma once

#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/quick/unreadable_file.h"
#include "core/sticky_notes.h"
#include "core/store_file.h"

class QTimer;

namespace velmo {

class Toast;

class StickyNoteStore : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds saveDelay{500};
  static constexpr double undoSeconds = 4;

  static StickyNoteStore& shared();
  // A store on `file`, read in the background. The deletion toast goes to `toast`
  // (nothing: Toast::shared()).
  explicit StickyNoteStore(std::string file, Toast* toast = nullptr, QObject* parent = nullptr);
  ~StickyNoteStore() override;

  const std::vector<StickyNote>& notes() const { return notes_; }
  const std::string& file() const { return file_; }
  // The note the last delete() removed, until its undo ran.
  const std::optional<StickyNote>& lastDeleted() const { return lastDeleted_; }

  // Adds a note with the text trimmed of white space and line breaks (new
  // id, not pinned, created and edited now) and saves at once; nothing for a
  // blank text.
  std::optional<StickyNote> add(std::string_view text, StickyNote::Color color);
  // Applies the change to the note with this id. A change of the text also
  // sets its edited date; a change that changes nothing writes nothing.
  // Saved 0.5 s after the last update of a burst.
  void update(const std::string& id, const std::function<void(StickyNote&)>& change);
  // The first note with this id.
  std::optional<StickyNote> note(const std::string& id) const;
  // Removes the note, saves, and offers "Undo" in a toast for 4 s. An
  // unknown id does nothing.
  void deleteNote(const std::string& id);
  // Brings back the last deleted note, unchanged, at the end of the list,
  // and saves; nothing when there is none (the toast's "Undo").
  void undoDelete();
  // Removes every blank note; saves only when one was removed.
  void removeEmpty();
  // Writes now, dropping a pending delayed save.
  void saveNow();
  bool hasPendingSave() const;

  // True once the file's notes are in `notes`.
  bool isLoaded() const { return loaded_; }
  // Blocks until the read and every save asked so far are done (the read's
  // result then arrives from the event loop). Tests, the end of the app.
  void waitForWrites();
  // Writes asked of the writer since the store was made.
  std::uint64_t saveCount() const { return saves_; }

 signals:
  void notesChanged();
  // The file has been read (once).
  void loaded();

 private:
  void load();
  void finishLoading(std::vector<StickyNote> read, bool unreadable);
  void saveSoon();
  // The notes went with a file removed from outside.
  void dropRemoved(const std::vector<std::string>& ids);

  std::string file_;
  Toast* toast_;
  std::vector<StickyNote> notes_;
  std::optional<StickyNote> lastDeleted_;
  UnreadableFile unreadable_;
  QTimer* saveTimer_ = nullptr;
  std::uint64_t saves_ = 0;
  bool loaded_ = false;
  bool saveWhileLoading_ = false;
  std::shared_ptr<StoreFile> onDisk_;
  std::unique_ptr<BackgroundWriter> writer_;
};

}  // namespace velmo
