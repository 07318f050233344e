// HistoryLibrary: the saved chats as the app shows them, on the history
// store (one JSON file per chat in the data folder's History folder). The
// list is read once, off the GUI thread, when the library is made; every
// save writes its file on the library's own writer thread, in the order
// asked, and then puts the record first in the list (replacing the one with
// the same id). A failed write is logged ("Velmo: couldn't save history: …")
// and leaves the list as it was. GUI thread.
#pragma once

#include <QObject>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/history.h"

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
  const std::string& directory() const { return store_->directory(); }

  // Writes the record (in the background) and then lists it first.
  void save(const ConversationRecord& record);

  // Blocks until every write and read asked so far is done; the list changes
  // they cause arrive from the event loop afterwards. Tests only.
  void waitForWrites();

  // Empties the list at once and removes every saved chat's file (the
  // store's .json files) on the writer thread, after the writes asked before.
  // Saves and reads asked before this call no longer reach the list.
  void deleteAll();

 signals:
  void recordsChanged();

 private:
  void enqueue(std::function<void()> job);
  void work(std::stop_token stop);

  std::shared_ptr<HistoryStore> store_;
  std::vector<ConversationRecord> records_;
  // Bumped by deleteAll: list changes of work queued before it are dropped.
  std::uint64_t generation_ = 0;

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<std::function<void()>> queue_;
  std::uint64_t queued_ = 0;
  std::uint64_t done_ = 0;
  std::jthread thread_;
};

}  // namespace velmo
