// HistoryLibrary: the saved chats as the app shows them, newest first, on the
// history store (one JSON file per chat in the data folder's History folder).
//
// The GUI thread never touches the folder: the list is read once, on the
// library's own worker thread, when the library is made, and every save,
// delete and delete-all runs its file work there too, in the order asked.
// The list itself changes only on the GUI thread:
// - save(): after the file is written the record goes first in the list
//   (replacing the one with the same id), as written: when the user removed
//   the History folder or the chat's file meanwhile, the chats it held leave
//   the list and a chat that goes on keeps only its later turns
//   (HistoryStore::save). A failed write is logged ("Velmo: couldn't save
//   history: …"), told to SaveFailures and leaves the list as it was; the
//   chat is written again at the next retry (SaveFailures::retryAll, which
//   the app asks for now and then and as it quits), unless a later save or a
//   delete of it came first, and is listed once it is written.
// - deleteRecord() and deleteAll(): the list changes at once; the files go
//   afterwards (a file that cannot be removed is not reported).
// A save that was asked before a delete of the same chat never brings the
// chat back into the list, and chats the folder read brings in never
// override newer saves or deletes.
//
// Search keys (the folded app name, prompts and answers) are made on the
// worker along with the records, so searching as the user types only
// compares strings.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/history.h"
#include "core/job_thread.h"

namespace velmo {

class HistoryLibrary : public QObject {
  Q_OBJECT

 public:
  static HistoryLibrary& shared();
  // A library on the folder; reads it in the background.
  explicit HistoryLibrary(std::string directory, QObject* parent = nullptr);
  ~HistoryLibrary() override;

  // Newest first.
  const std::vector<ConversationRecord>& records() const { return records_; }
  // The chat with that id in the list; nothing when it is not there.
  const ConversationRecord* record(std::string_view id) const;
  // Whether the folder has been read (until then the list holds only what
  // was saved since the library was made).
  bool isLoaded() const { return loaded_; }
  const std::string& directory() const { return store_->directory(); }

  // Writes the record (in the background) and then lists it first.
  void save(const ConversationRecord& record);
  // Takes the chat out of the list now and removes its file afterwards.
  void deleteRecord(const std::string& id);
  // Empties the list now and removes every chat file afterwards.
  void deleteAll();

  // Positions in records() of the chats that match the query, in list
  // order: a query trimmed to nothing matches every chat; otherwise the
  // query must occur, ignoring case and diacritics, in the app name, a
  // prompt or an answer (ConversationRecord::matches).
  std::vector<std::size_t> search(std::string_view query) const;

  // Blocks until every write and read asked so far is done; the list changes
  // they cause arrive from the event loop afterwards. For tests, and for the
  // end of the app (so that a chat saved just before quitting is on disk).
  void waitForWrites();

 signals:
  void recordsChanged();
  // The folder has been read (once).
  void loaded();

 private:
  struct Keyed {
    ConversationRecord record;
    std::string key;  // folded fields, each followed by a NUL
  };
  // The folder's chats as the worker read them: one per id, with their keys.
  struct Loaded {
    std::vector<ConversationRecord> records;
    std::vector<std::string> keys;
  };
  static std::string searchKey(const ConversationRecord& record);
  void mergeLoaded(Loaded loaded);
  void insertFirst(Keyed keyed);
  // Takes out the chats whose files the user removed; whether one was listed.
  bool dropRemoved(const std::vector<std::string>& ids);
  // The worker's job that writes the record, asked as the `asked`-th
  // request.
  std::function<void()> saveJob(const ConversationRecord& record, std::uint64_t asked);
  // Queues the saves that failed once more (any thread).
  void retryFailed();
  std::string fileOf(const std::string& id) const;
  void enqueue(std::function<void()> job);

  std::shared_ptr<HistoryStore> store_;
  std::vector<ConversationRecord> records_;
  std::vector<std::string> keys_;  // one per record, same order
  bool loaded_ = false;

  // Order of what was asked on the GUI thread, so that late results of
  // older requests don't undo newer ones.
  std::uint64_t sequence_ = 0;
  std::map<std::string, std::uint64_t> deletedAt_;
  std::uint64_t clearedAt_ = 0;

  // The chats whose last write failed, by id, with when they were asked
  // (shared with the worker, under failedMutex_).
  std::mutex failedMutex_;
  std::map<std::string, std::pair<ConversationRecord, std::uint64_t>> failed_;
  // deletedAt_ and clearedAt_ as the worker sees them: a chat deleted after
  // a save was asked is not kept to write again.
  std::map<std::string, std::uint64_t> deletedSince_;
  std::uint64_t clearedSince_ = 0;
  std::uint64_t retrier_ = 0;
  std::uint64_t keeper_ = 0;

  // The loading and the writes; last, so that what is queued still runs
  // before anything it uses goes.
  JobThread jobs_{"velmo.history"};
};

}  // namespace velmo
