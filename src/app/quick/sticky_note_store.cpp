#include "app/quick/sticky_note_store.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <iterator>

#include "app/foundation/async_wait.h"
#include "app/foundation/toast.h"
#include "app/foundation/velmo_folder.h"
#include "core/background_writer.h"
#include "core/dates.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/uuid.h"

namespace velmo {

StickyNoteStore& StickyNoteStore::shared() {
  static StickyNoteStore* store = [] {
    auto* made = new StickyNoteStore(VelmoFolder::url("StickyNotes.json"), nullptr, appIfOnGuiThread());
    handToGuiThread(made);
    return made;
  }();
  return *store;
}

namespace {

std::optional<StickyNoteStore::Draft> readDraft(const std::string& file) {
  try {
    return StoreFile::read(file, StickyNoteStore::largestFile, [](const std::string& bytes) {
      const JSON json = JSON::parse(bytes);
      StickyNoteStore::Draft draft;
      if (const JSON* text = json.find("text"); text != nullptr && text->string()) draft.text = *text->string();
      if (const JSON* color = json.find("color"); color != nullptr && color->string())
        draft.color = sticky_color::fromRawValue(*color->string()).value_or(StickyNote::Color::yellow);
      return draft;
    });
  } catch (const std::exception&) {
    return std::nullopt;  // a draft is not worth keeping a damaged file for
  }
}

std::vector<StickyNote> decodeNotes(const std::string& bytes) { return StickyNote::listFromJSON(JSON::parse(bytes)); }

std::string noteID(const StickyNote& note) { return note.id; }
bool sameNote(const StickyNote& a, const StickyNote& b) { return a == b; }

}  // namespace

StickyNoteStore::StickyNoteStore(std::string file, Toast* toast, QObject* parent)
    : QObject(parent),
      file_(std::move(file)),
      draftFile_(paths::appending(paths::deletingLastComponent(file_), "StickyNoteDraft.json")),
      toast_(toast),
      unreadable_(file_),
      saveTimer_(new QTimer(this)),
      longestTimer_(new QTimer(this)),
      onDisk_(std::make_shared<StoreFile>(file_)),
      writer_(std::make_unique<BackgroundWriter>()) {
  saveTimer_->setSingleShot(true);
  saveTimer_->setInterval(saveDelay);
  connect(saveTimer_, &QTimer::timeout, this, &StickyNoteStore::saveChanges);
  // Steady typing never pauses: it is written this often all the same.
  longestTimer_->setSingleShot(true);
  longestTimer_->setInterval(longestSaveDelay);
  connect(longestTimer_, &QTimer::timeout, this, &StickyNoteStore::saveChanges);
  load();
}

StickyNoteStore::~StickyNoteStore() = default;

void StickyNoteStore::load() {
  // Read and decoded on the writer, so no later write can run before it.
  QPointer<StickyNoteStore> self(this);
  writer_->submit(
      [self, file = file_, draftFile = draftFile_, onDisk = onDisk_, onDiskNotes = onDiskNotes_] {
        std::vector<StickyNote> read;
        bool unreadable = false;
        const StoreFile::Stamp stamp = onDisk->stamp();
        try {
          read = StoreFile::read(file, largestFile, decodeNotes).value_or(std::vector<StickyNote>{});
        } catch (const std::exception&) {
          unreadable = true;
        }
        std::vector<std::string> ids;
        for (const StickyNote& note : read) ids.push_back(note.id);
        onDisk->read(stamp, std::move(ids));
        *onDiskNotes = read;
        std::optional<Draft> draft = readDraft(draftFile);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, read = std::move(read), unreadable, draft = std::move(draft)]() mutable {
              if (self) self->finishLoading(std::move(read), unreadable, std::move(draft));
            },
            Qt::QueuedConnection);
      },
      "load " + file_);
}

void StickyNoteStore::finishLoading(std::vector<StickyNote> read, bool unreadable, std::optional<Draft> draft) {
  loaded_ = true;
  if (unreadable) unreadable_.mark();
  // Notes added while the file was read come after the ones it held, as
  // they were added later.
  if (!read.empty()) {
    read.insert(read.end(), std::make_move_iterator(notes_.begin()), std::make_move_iterator(notes_.end()));
    notes_ = std::move(read);
  }
  // A draft typed while the file was read is the newer one.
  const bool draftRead = draft && !draftSet_ && *draft != draft_;
  if (draftRead) draft_ = std::move(*draft);
  emit notesChanged();
  if (draftRead) emit draftChanged();
  emit loaded();
  if (saveWhileLoading_) {
    saveWhileLoading_ = false;
    saveNow();
  } else if (draftChanged_) {
    writeDraft();
  }
}

std::optional<StickyNote> StickyNoteStore::add(std::string_view text, StickyNote::Color color,
                                               BackgroundWriter::Outcome saved) {
  std::string trimmed = text::trim(text);
  if (trimmed.empty()) return std::nullopt;
  const dates::TimePoint now = dates::now();
  StickyNote note(uuid::make(), std::move(trimmed), color, false, now, now);
  notes_.push_back(note);
  emit notesChanged();
  saveNow(std::move(saved));
  return note;
}

void StickyNoteStore::update(const std::string& id, const std::function<void(StickyNote&)>& change) {
  auto found = std::find_if(notes_.begin(), notes_.end(), [&](const StickyNote& n) { return n.id == id; });
  if (found == notes_.end()) return;
  StickyNote changed = *found;
  change(changed);
  if (changed == *found) return;
  if (!text::canonicallyEqual(changed.text, found->text)) changed.edited = dates::now();
  *found = std::move(changed);
  emit notesChanged();
  saveSoon();
}

std::optional<StickyNote> StickyNoteStore::note(const std::string& id) const {
  auto found = std::find_if(notes_.begin(), notes_.end(), [&](const StickyNote& n) { return n.id == id; });
  if (found == notes_.end()) return std::nullopt;
  return *found;
}

void StickyNoteStore::deleteNote(const std::string& id) {
  std::optional<StickyNote> removed = note(id);
  if (!removed) return;
  std::erase_if(notes_, [&](const StickyNote& n) { return n.id == id; });
  lastDeleted_ = std::move(removed);
  emit notesChanged();
  saveNow();
  QPointer<StickyNoteStore> self(this);
  Toast& toast = toast_ != nullptr ? *toast_ : Toast::shared();
  toast.show(tr("Note deleted"), QStringLiteral("trash"), false, undoSeconds, Toast::Action{tr("Undo"), [self] {
               if (self) self->undoDelete();
             }});
}

void StickyNoteStore::undoDelete() {
  if (!lastDeleted_) return;
  StickyNote restored = std::move(*lastDeleted_);
  lastDeleted_.reset();
  notes_.push_back(std::move(restored));
  emit notesChanged();
  saveNow();
}

void StickyNoteStore::removeEmpty() {
  const std::size_t before = notes_.size();
  std::erase_if(notes_, [](const StickyNote& n) { return text::trim(n.text).empty(); });
  if (notes_.size() == before) return;
  emit notesChanged();
  saveNow();
}

void StickyNoteStore::saveSoon() {
  notesChanged_ = true;
  saveTimer_->start();
  if (!longestTimer_->isActive()) longestTimer_->start();
}

bool StickyNoteStore::hasPendingSave() const { return saveTimer_->isActive() || longestTimer_->isActive(); }

void StickyNoteStore::setDraft(Draft draft) {
  draftSet_ = true;
  if (draft == draft_) return;
  draft_ = std::move(draft);
  draftChanged_ = true;
  emit draftChanged();
  saveTimer_->start();
  if (!longestTimer_->isActive()) longestTimer_->start();
}

void StickyNoteStore::saveChanges() {
  if (notesChanged_) {
    saveNow();
    return;
  }
  saveTimer_->stop();
  longestTimer_->stop();
  if (draftChanged_) writeDraft();
}

void StickyNoteStore::writeDraft() {
  if (!loaded_) return;  // written once the one on disk is read
  draftChanged_ = false;
  writer_->write(draftFile_,
                 [draft = draft_]() -> std::optional<std::string> {
                   try {
                     return JSON::object({{"text", JSON(draft.text)}, {"color", JSON(sticky_color::rawValue(draft.color))}})
                         .encodedOrThrow();
                   } catch (const JSONError&) {
                     return std::nullopt;
                   }
                 });
}

void StickyNoteStore::saveNow(BackgroundWriter::Outcome saved) {
  saveTimer_->stop();
  longestTimer_->stop();
  if (saved) waiting_.push_back(std::move(saved));
  if (!loaded_) {
    // Written once the file is read and merged, so no note in it is lost.
    saveWhileLoading_ = true;
    return;
  }
  notesChanged_ = false;
  if (draftChanged_) writeDraft();
  ++saves_;
  std::vector<BackgroundWriter::Outcome> waiting = std::move(waiting_);
  waiting_.clear();
  BackgroundWriter::Outcome outcome;
  if (!waiting.empty()) {
    outcome = [waiting = std::move(waiting)](const std::optional<std::string>& failure) {
      for (const auto& tell : waiting) tell(failure);
    };
  }
  QPointer<StickyNoteStore> self(this);
  auto written = std::make_shared<std::vector<StickyNote>>();
  writer_->write(
      file_,
      [self, notes = notes_, file = file_, onDisk = onDisk_, onDiskNotes = onDiskNotes_, unreadable = unreadable_,
       written]() mutable -> std::optional<std::string> {
        // Notes whose file the user removed are not written back.
        if (auto removed = onDisk->removedSinceLastLook(); !removed.empty()) {
          postToGui([self, removed = std::move(removed)] {
            if (self) self->dropRemoved(removed);
          });
        }
        std::erase_if(notes, [&](const StickyNote& note) { return onDisk->isDeleted(note.id); });
        // Another file was put in place of ours: what it holds stays, with
        // this store's changes on top.
        if (onDisk->replacedSinceLastLook()) {
          std::optional<std::vector<StickyNote>> there;
          try {
            there = StoreFile::read(file, largestFile, decodeNotes);
          } catch (const std::exception&) {
            unreadable.mark();  // kept aside before the write
          }
          if (there) {
            std::vector<std::string> lost;
            std::vector<StickyNote> merged = mergeChanges(*onDiskNotes, *there, notes, noteID, sameNote, false, &lost);
            std::vector<std::string> back;
            for (const StickyNote& note : *there) back.push_back(note.id);
            onDisk->restored(back);
            onDisk->deleted(lost);
            postToGui([self, sent = notes, merged] {
              if (self) self->takeMerged(sent, merged);
            });
            notes = std::move(merged);
          }
        }
        try {
          std::string bytes = StickyNote::listToJSON(notes).encodedOrThrow();
          *written = notes;
          return bytes;
        } catch (const JSONError&) {
          return std::nullopt;  // the file stays as it is
        }
      },
      0600, unreadable_.preparation(),
      [onDisk = onDisk_, onDiskNotes = onDiskNotes_, written] {
        std::vector<std::string> ids;
        for (const StickyNote& note : *written) ids.push_back(note.id);
        onDisk->written(std::move(ids));
        *onDiskNotes = *written;
      },
      std::move(outcome));
}

void StickyNoteStore::takeMerged(const std::vector<StickyNote>& sent, std::vector<StickyNote> merged) {
  std::vector<StickyNote> now = mergeChanges(sent, merged, notes_, noteID, sameNote, false);
  if (now == notes_) return;
  const bool more = now != merged;
  notes_ = std::move(now);
  // A deleted note the file put back is no longer one to undo.
  if (lastDeleted_ &&
      std::any_of(notes_.begin(), notes_.end(), [&](const StickyNote& n) { return n.id == lastDeleted_->id; }))
    lastDeleted_.reset();
  emit notesChanged();
  // Changed here since the merged list was written: written again.
  if (more) saveNow();
}

void StickyNoteStore::dropRemoved(const std::vector<std::string>& ids) {
  const auto removed = [&](const std::string& id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
  const std::size_t before = notes_.size();
  std::erase_if(notes_, [&](const StickyNote& note) { return removed(note.id); });
  if (lastDeleted_ && removed(lastDeleted_->id)) lastDeleted_.reset();
  if (notes_.size() != before) emit notesChanged();
}

void StickyNoteStore::waitForWrites() { writer_->flush(); }

}  // namespace velmo
