#include "app/history/history_library.h"

#include <QPointer>
#include <algorithm>
#include <exception>
#include <iterator>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "app/foundation/async_wait.h"
#include "core/file_io.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/save_failures.h"
#include "core/text.h"

namespace velmo {

HistoryLibrary& HistoryLibrary::shared() {
  static HistoryLibrary* library = [] {
    auto* made = new HistoryLibrary(HistoryStore::defaultDirectory());
    handToGuiThread(made);
    return made;
  }();
  return *library;
}

std::string HistoryLibrary::searchKey(const ConversationRecord& record) {
  // Each field folded on its own (as ConversationRecord::matches does) and
  // closed by a NUL, which a typed query never holds, so no match runs from
  // one field into the next.
  std::string key;
  auto add = [&](std::string_view field) {
    key += text::foldCaseAndDiacritics(field);
    key.push_back('\0');
  };
  if (record.appName) add(*record.appName);
  for (const auto& turn : record.turns) {
    add(turn.prompt);
    add(turn.response);
  }
  return key;
}

HistoryLibrary::HistoryLibrary(std::string directory, QObject* parent)
    : QObject(parent), store_(std::make_shared<HistoryStore>(std::move(directory))) {
  retrier_ = SaveFailures::shared().addRetrier([this] { retryFailed(); });
  // The chats that could not be written, as their files would hold them,
  // kept elsewhere as the app quits.
  keeper_ = SaveFailures::shared().addKeeper([this] {
    std::vector<UnsavedFile> files;
    std::lock_guard lock(failedMutex_);
    for (const auto& [id, failed] : failed_) {
      files.push_back({fileOf(id), [record = failed.first]() -> std::optional<std::string> {
                         return record.toJSON().prettyString();
                       }});
    }
    return files;
  });
  QPointer<HistoryLibrary> self(this);
  enqueue([self, store = store_] {
    // Everything but the comparison with what the GUI thread did meanwhile
    // is done here: 16,000 chats must not hold the event loop.
    auto loaded = std::make_shared<Loaded>();
    std::unordered_set<std::string> seen;
    for (auto& record : store->loadAll()) {
      // The first of two files naming one chat is the one listed.
      if (!seen.insert(record.id).second) continue;
      loaded->keys.push_back(searchKey(record));
      loaded->records.push_back(std::move(record));
    }
    postToGui([self, loaded] {
      if (!self) return;
      self->loaded_ = true;
      // Whatever was saved, deleted or cleared since the library was made is
      // newer than what the folder held when it was read.
      if (self->clearedAt_ == 0) self->mergeLoaded(std::move(*loaded));
      emit self->recordsChanged();
      emit self->loaded();
    });
  });
}

void HistoryLibrary::mergeLoaded(Loaded loaded) {
  // Usually nothing was saved or deleted while the folder was read: then the
  // read list is taken as it is.
  if (!records_.empty() || !deletedAt_.empty()) {
    std::unordered_set<std::string_view> listed;
    for (const auto& r : records_) listed.insert(r.id);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < loaded.records.size(); ++i) {
      const std::string& id = loaded.records[i].id;
      if (deletedAt_.count(id) || listed.count(id)) continue;
      if (kept != i) {
        loaded.records[kept] = std::move(loaded.records[i]);
        loaded.keys[kept] = std::move(loaded.keys[i]);
      }
      ++kept;
    }
    loaded.records.resize(kept);
    loaded.keys.resize(kept);
  }
  if (records_.empty()) {
    records_ = std::move(loaded.records);
    keys_ = std::move(loaded.keys);
    return;
  }
  records_.insert(records_.end(), std::make_move_iterator(loaded.records.begin()),
                  std::make_move_iterator(loaded.records.end()));
  keys_.insert(keys_.end(), std::make_move_iterator(loaded.keys.begin()), std::make_move_iterator(loaded.keys.end()));
}

// The writer thread (the last member) finishes the queue and is joined first.
HistoryLibrary::~HistoryLibrary() {
  SaveFailures::shared().removeRetrier(retrier_);
  SaveFailures::shared().removeKeeper(keeper_);
}

const ConversationRecord* HistoryLibrary::record(std::string_view id) const {
  for (const auto& r : records_) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

void HistoryLibrary::insertFirst(Keyed keyed) {
  for (std::size_t i = records_.size(); i-- > 0;) {
    if (records_[i].id == keyed.record.id) {
      records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(i));
      keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  records_.insert(records_.begin(), std::move(keyed.record));
  keys_.insert(keys_.begin(), std::move(keyed.key));
}

void HistoryLibrary::save(const ConversationRecord& record) {
  const std::uint64_t asked = ++sequence_;
  enqueue(saveJob(record, asked));
}

std::string HistoryLibrary::fileOf(const std::string& id) const { return paths::appending(store_->directory(), id + ".json"); }

std::function<void()> HistoryLibrary::saveJob(const ConversationRecord& record, std::uint64_t asked) {
  QPointer<HistoryLibrary> self(this);
  return [this, self, store = store_, record, asked, path = fileOf(record.id)] {
    // Chats whose folder the user removed leave the list, and a chat that
    // goes on keeps only the turns that came after.
    std::vector<std::string> removed = store->removedFromOutside();
    std::optional<ConversationRecord> written;
    std::optional<SaveFailure> failure;
    try {
      written = store->save(record);
    } catch (const file_io::FileError& error) {
      failure = SaveFailure{path, error.code() != 0 ? std::system_category().message(error.code()) : error.what(),
                            error.code()};
      logLine(std::string("couldn't save history: ") + error.what());
    } catch (const std::exception& error) {
      failure = SaveFailure{path, error.what(), 0};
      logLine(std::string("couldn't save history: ") + error.what());
    }
    bool kept = false;
    {
      // Kept to write again, unless a newer save or a delete of the chat
      // came first.
      std::lock_guard lock(failedMutex_);
      auto found = failed_.find(record.id);
      const auto deleted = deletedSince_.find(record.id);
      const bool gone = clearedSince_ > asked || (deleted != deletedSince_.end() && deleted->second > asked);
      if (failure && !gone && (found == failed_.end() || found->second.second <= asked)) {
        failed_.insert_or_assign(record.id, std::make_pair(record, asked));
        kept = true;
      } else if (!failure && found != failed_.end() && found->second.second <= asked) {
        failed_.erase(found);
      }
    }
    if (kept) {
      SaveFailures::shared().failed(*failure);
    } else if (!failure) {
      SaveFailures::shared().saved(path);
    }
    if (!written && !failure) removed.push_back(record.id);  // nothing but removed turns
    if (!written && removed.empty()) return;
    auto keyed = written ? std::make_shared<Keyed>(Keyed{*written, searchKey(*written)}) : nullptr;
    postToGui([self, keyed, asked, removed = std::move(removed)] {
      if (!self) return;
      // Jobs run, and post, in the order asked: a later save of one of these
      // chats lists it again after this.
      const bool dropped = self->dropRemoved(removed);
      if (!keyed) {
        if (dropped) emit self->recordsChanged();
        return;
      }
      // The file was written and then removed by a later delete: the chat is
      // gone, whatever order the list hears of it.
      if (self->clearedAt_ > asked) return;
      if (auto found = self->deletedAt_.find(keyed->record.id);
          found != self->deletedAt_.end() && found->second > asked)
        return;
      self->insertFirst(std::move(*keyed));
      emit self->recordsChanged();
    });
  };
}

void HistoryLibrary::retryFailed() {
  std::map<std::string, std::pair<ConversationRecord, std::uint64_t>> again;
  {
    std::lock_guard lock(failedMutex_);
    again.swap(failed_);
  }
  for (const auto& [id, failed] : again) enqueue(saveJob(failed.first, failed.second));
}

bool HistoryLibrary::dropRemoved(const std::vector<std::string>& ids) {
  bool dropped = false;
  for (const std::string& id : ids) {
    for (std::size_t i = records_.size(); i-- > 0;) {
      if (records_[i].id != id) continue;
      records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(i));
      keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(i));
      dropped = true;
    }
  }
  return dropped;
}

void HistoryLibrary::deleteRecord(const std::string& id) {
  deletedAt_[id] = ++sequence_;
  bool wasFailing = false;
  {
    std::lock_guard lock(failedMutex_);
    wasFailing = failed_.erase(id) != 0;
    deletedSince_[id] = sequence_;
  }
  // Nothing of it is left to write.
  if (wasFailing) SaveFailures::shared().saved(fileOf(id));
  bool removed = false;
  for (std::size_t i = records_.size(); i-- > 0;) {
    if (records_[i].id == id) {
      records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(i));
      keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(i));
      removed = true;
    }
  }
  enqueue([store = store_, id] { store->deleteRecord(id); });
  if (removed) emit recordsChanged();
}

void HistoryLibrary::deleteAll() {
  clearedAt_ = ++sequence_;
  std::map<std::string, std::pair<ConversationRecord, std::uint64_t>> failed;
  {
    std::lock_guard lock(failedMutex_);
    failed.swap(failed_);
    clearedSince_ = sequence_;
  }
  for (const auto& [id, unsaved] : failed) SaveFailures::shared().saved(fileOf(id));
  records_.clear();
  keys_.clear();
  enqueue([store = store_] { store->deleteAll(); });
  emit recordsChanged();
}

std::vector<std::size_t> HistoryLibrary::search(std::string_view query) const {
  std::vector<std::size_t> out;
  const std::string trimmed = text::trim(query);
  if (trimmed.empty()) {
    out.resize(records_.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = i;
    return out;
  }
  const std::string needle = text::foldCaseAndDiacritics(trimmed);
  const bool plain = needle.find('\0') == std::string::npos;
  for (std::size_t i = 0; i < records_.size(); ++i) {
    const bool hit = plain ? keys_[i].find(needle) != std::string::npos : records_[i].matches(query);
    if (hit) out.push_back(i);
  }
  return out;
}

void HistoryLibrary::enqueue(std::function<void()> job) { jobs_.post(std::move(job)); }

void HistoryLibrary::waitForWrites() { jobs_.waitUntilDone(); }

}  // namespace velmo
