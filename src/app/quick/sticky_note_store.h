// StickyNoteStore: the user's sticky notes, in the order they were added,
// kept in StickyNotes.json in the data folder (compact JSON, dates as seconds
// since 2001), and the "Write a note" draft not stuck yet, in
// StickyNoteDraft.json beside it ({"text", "color"}). Read once, in the
// background, when the store is made (notes added meanwhile go after the
// ones read); adding, deleting, undoing and clearing out empty notes write at
// once, edits and the draft 0.5 s after the last change of a burst, and at
// least every 2 s while changes go on. Reads, encoding and writes run on a
// writer thread of the store's own; a save asked before the read is merged
// waits for it. A file that cannot be read is moved aside, numbered, before
// the first write, so the notes in it are never written over. A file the
// user removed (or the whole data folder) takes its notes with it: the next
// write leaves them out and they leave the list; a file put in its place (a
// restore) is read again and the store's own changes are laid over it
// (StoreFile). A write that fails is kept and tried again
// (BackgroundWriter). GUI thread.
#pragma once

#include <QObject>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/background_writer.h"
#include "core/sticky_notes.h"
#include "core/store_file.h"
#include "core/unreadable_file.h"

class QTimer;

namespace velmo {

class Toast;

class StickyNoteStore : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds saveDelay{500};
  // The longest a change waits while more keep coming.
  static constexpr std::chrono::milliseconds longestSaveDelay{2000};
  static constexpr double undoSeconds = 4;
  // The largest notes file (and draft) read; a larger one, or anything at
  // its path but a regular file, is kept aside as an unreadable one.
  static constexpr std::size_t largestFile = 64u << 20;

  // The composer's text and colour, not stuck yet.
  struct Draft {
    std::string text;
    StickyNote::Color color = StickyNote::Color::yellow;
    friend bool operator==(const Draft&, const Draft&) = default;
  };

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
  // blank text. `saved` hears on the writer thread how the write went.
  std::optional<StickyNote> add(std::string_view text, StickyNote::Color color,
                                BackgroundWriter::Outcome saved = {});
  // Applies the change to the note with this id. A change of the text also
  // sets its edited date; a change that changes nothing writes nothing.
  // Saved 0.5 s after the last update of a burst, or 2 s after the first
  // unsaved one.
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
  // The draft (read from its file with the notes, unless set before).
  const Draft& draft() const { return draft_; }
  // Saved as edits are.
  void setDraft(Draft draft);

  // Writes now (the draft too when it changed), dropping a pending delayed
  // save. `saved` hears on the writer thread how the notes' write went.
  void saveNow(BackgroundWriter::Outcome saved = {});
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
  // The draft changed: set, or read from its file.
  void draftChanged();

 private:
  void load();
  void finishLoading(std::vector<StickyNote> read, bool unreadable, std::optional<Draft> draft);
  void saveSoon();
  // The delayed save: the notes when they changed, the draft when it did.
  void saveChanges();
  void writeDraft();
  // The notes went with a file removed from outside.
  void dropRemoved(const std::vector<std::string>& ids);
  // The file had been put in place of ours: `merged` was written for the
  // list as it was (`sent`); the changes made here since are kept on top.
  void takeMerged(const std::vector<StickyNote>& sent, std::vector<StickyNote> merged);

  std::string file_;
  std::string draftFile_;
  Toast* toast_;
  std::vector<StickyNote> notes_;
  std::optional<StickyNote> lastDeleted_;
  UnreadableFile unreadable_;
  QTimer* saveTimer_ = nullptr;
  QTimer* longestTimer_ = nullptr;
  std::uint64_t saves_ = 0;
  bool loaded_ = false;
  bool saveWhileLoading_ = false;
  // Waiting for the next write of the notes (asked while the file was read).
  std::vector<BackgroundWriter::Outcome> waiting_;
  bool notesChanged_ = false;
  Draft draft_;
  bool draftChanged_ = false;
  bool draftSet_ = false;  // set since the store was made
  std::shared_ptr<StoreFile> onDisk_;
  // The notes as the file held them when the store last read or wrote it
  // (the writer's alone).
  std::shared_ptr<std::vector<StickyNote>> onDiskNotes_ = std::make_shared<std::vector<StickyNote>>();
  std::unique_ptr<BackgroundWriter> writer_;
};

}  // namespace velmo
