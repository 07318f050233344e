// LocalSearch: the app's one search over the user's meetings, chats,
// remembered facts and watched-folder passages, with file hits from the home
// folder. A GUI-thread object that never blocks the GUI: a search takes a
// snapshot of the GUI-owned sources, then a worker thread of its own
// rebuilds the index when the sources' signature changed and ranks it while
// the file search runs; the results come back on the GUI thread.
//
// Callers: the search panel (search() and open()), the search_my_stuff tool
// (searchFromWorker() on the agent's worker), the MCP server mode (from its
// input reader's thread). Needs no widgets: a QCoreApplication will do.
#pragma once

#include <QObject>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/meetings/meeting_store.h"
#include "core/file_search.h"
#include "core/history.h"
#include "core/local_search.h"
#include "core/memory.h"
#include "core/watched_folders.h"

namespace velmo {

class LocalSearch : public QObject {
  Q_OBJECT

 public:
  using Result = SearchResult;
  using Results = std::vector<SearchResult>;

  struct Sources {
    // Called on the GUI thread for every search; each must be cheap (a
    // snapshot, no reading from disk).
    std::function<std::shared_ptr<const std::vector<Meeting>>()> meetings;
    std::function<std::vector<MemoryItem>()> memory;
    std::function<std::shared_ptr<const std::vector<WatchedFolders::Passage>>()> passages;
    std::function<std::uint64_t()> folderVersion;
    // Called on the search thread for every search (it may read the disk);
    // most recently updated first.
    std::function<std::shared_ptr<const std::vector<ConversationRecord>>()> chats;
  };

  // The app's search, on the shared meeting notes, saved chats, memory
  // store and folder index, the user's file search and the meaning model.
  static LocalSearch& shared();

  LocalSearch(Sources sources, std::shared_ptr<FileSearch> files, EmbedderFactory embedder, std::string home,
              QObject* parent = nullptr);
  ~LocalSearch() override;

  // GUI thread. Searches in the background; `done` runs on the GUI thread
  // with ranked results first, then file hits (includeFiles only). Not
  // called when the search object goes away first.
  void search(const std::string& query, bool includeFiles, std::function<void(Results)> done);
  // Any thread but the GUI's: the same search, waited for. A stop request
  // ends the wait with CancellationError.
  Results searchFromWorker(const std::string& query, bool includeFiles, std::stop_token stop = {});

  // Dates of the details (tests fix them; the app uses the user's).
  void setFormatting(LocalSearchIndex::Formatting formatting);

  // Shows a result where it lives: a file with its default application
  // (through the desktop's opener; `failed` gets the sentence when it cannot), a
  // meeting in the meetings window, a chat (read afresh from disk) in the
  // orb, the memory on the settings page "Agent". The windows register
  // their part when they exist.
  struct Openers {
    std::function<void(const std::string& meetingID)> meeting;
    std::function<void(const ConversationRecord&)> chat;
    std::function<void(const std::string& page)> settings;
    std::function<void(const std::string& message)> failed;
  };
  static Openers& openers();
  static void open(const Result& result);

  // Searches run so far and index rebuilds (tests).
  std::uint64_t rebuildCount() const { return rebuilds_.load(); }

  // Chats read from a history folder, read again only when the folder
  // changed (its entries are replaced atomically, which changes its time).
  static std::function<std::shared_ptr<const std::vector<ConversationRecord>>()> historyChats(std::string folder);

 private:
  struct Job {
    std::string query;
    bool includeFiles = false;
    std::shared_ptr<const std::vector<Meeting>> meetings;
    std::shared_ptr<const std::vector<MemoryItem>> memory;
    std::shared_ptr<const std::vector<WatchedFolders::Passage>> passages;
    std::uint64_t folderVersion = 0;
    std::function<void(Results)> done;  // called on the search thread
  };
  void enqueue(Job job);
  void work(std::stop_token stop);
  SearchSources sourcesFor(const Job& job);

  Sources sources_;
  std::shared_ptr<FileSearch> files_;
  std::string home_;

  // Search-thread state.
  LocalSearchIndex index_;
  std::shared_ptr<const std::vector<Meeting>> convertedFrom_;
  std::shared_ptr<const std::vector<SearchMeeting>> converted_;
  std::size_t convertedSummaries_ = 0;
  std::atomic<std::uint64_t> rebuilds_{0};

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<Job> queue_;
  LocalSearchIndex::Formatting formatting_;
  std::jthread thread_;  // last: stopped and joined first
};

}  // namespace velmo
