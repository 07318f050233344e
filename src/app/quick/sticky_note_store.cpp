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
#include "core/text.h"
#include "core/uuid.h"

namespace velmo {

StickyNoteStore& StickyNoteStore::shared() {
  static StickyNoteStore* store =
      new StickyNoteStore(VelmoFolder::url("StickyNotes.json"), nullptr, QCoreApplication::instance());
  return *store;
}

StickyNoteStore::StickyNoteStore(std::string file, Toast* toast, QObject* parent)
    : QObject(parent),
      file_(std::move(file)),
      toast_(toast),
      unreadable_(file_),
      saveTimer_(new QTimer(this)),
      onDisk_(std::make_shared<StoreFile>(file_)),
      writer_(std::make_unique<BackgroundWriter>()) {
  saveTimer_->setSingleShot(true);
  saveTimer_->setInterval(saveDelay);
  connect(saveTimer_, &QTimer::timeout, this, &StickyNoteStore::saveNow);
  load();
}

StickyNoteStore::~StickyNoteStore() = default;

void StickyNoteStore::load() {
  // Read and decoded on the writer, so no later write can run before it.
  QPointer<StickyNoteStore> self(this);
  writer_->submit(
      [self, file = file_, onDisk = onDisk_] {
        std::vector<StickyNote> read;
        bool unreadable = false;
        std::error_code error;
        const bool present = std::filesystem::exists(std::filesystem::symlink_status(file, error));
        if (present) {
          try {
            read = StickyNote::listFromJSON(JSON::parse(file_io::readFile(file)));
          } catch (const std::exception&) {
            unreadable = true;
          }
        }
        std::vector<std::string> ids;
        for (const StickyNote& note : read) ids.push_back(note.id);
        onDisk->read(present, std::move(ids));
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, read = std::move(read), unreadable]() mutable {
              if (self) self->finishLoading(std::move(read), unreadable);
            },
            Qt::QueuedConnection);
      },
      "load " + file_);
}

void StickyNoteStore::finishLoading(std::vector<StickyNote> read, bool unreadable) {
  loaded_ = true;
  if (unreadable) unreadable_.mark();
  // Notes added while the file was read come after the ones it held, as
  // they were added later.
  if (!read.empty()) {
    read.insert(read.end(), std::make_move_iterator(notes_.begin()), std::make_move_iterator(notes_.end()));
    notes_ = std::move(read);
  }
  emit notesChanged();
  emit loaded();
  if (saveWhileLoading_) {
    saveWhileLoading_ = false;
    saveNow();
  }
}

std::optional<StickyNote> StickyNoteStore::add(std::string_view text, StickyNote::Color color) {
  std::string trimmed = text::trim(text);
  if (trimmed.empty()) return std::nullopt;
  const dates::TimePoint now = dates::now();
  StickyNote note(uuid::make(), std::move(trimmed), color, false, now, now);
  notes_.push_back(note);
  emit notesChanged();
  saveNow();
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

void StickyNoteStore::saveSoon() { saveTimer_->start(); }

bool StickyNoteStore::hasPendingSave() const { return saveTimer_->isActive(); }

void StickyNoteStore::saveNow() {
  saveTimer_->stop();
  if (!loaded_) {
    // Written once the file is read and merged, so no note in it is lost.
    saveWhileLoading_ = true;
    return;
  }
  ++saves_;
  QPointer<StickyNoteStore> self(this);
  auto ids = std::make_shared<std::vector<std::string>>();
  writer_->write(
      file_,
      [self, notes = notes_, onDisk = onDisk_, ids]() mutable -> std::optional<std::string> {
        // Notes whose file the user removed are not written back.
        if (auto removed = onDisk->removedSinceLastLook(); !removed.empty()) {
          postToGui([self, removed = std::move(removed)] {
            if (self) self->dropRemoved(removed);
          });
        }
        std::erase_if(notes, [&](const StickyNote& note) { return onDisk->isDeleted(note.id); });
        ids->clear();
        for (const StickyNote& note : notes) ids->push_back(note.id);
        try {
          return StickyNote::listToJSON(notes).encodedOrThrow();
        } catch (const JSONError&) {
          return std::nullopt;  // the file stays as it is
        }
      },
      0600, unreadable_.preparation(), [onDisk = onDisk_, ids] { onDisk->written(*ids); });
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
