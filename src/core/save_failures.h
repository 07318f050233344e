// SaveFailures: the app's files that could not be written, for the whole
// process. The stores' writers tell it of each save that failed and of each
// that worked; the app listens to say so on screen, and asks every writer to
// try its failed saves again (retryAll) now and then and as it quits. A save
// that works while others are still failing tries them again too: there may
// be room now. Safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmo {

// A file a writer could not write, and what it would hold: the bytes are
// made when asked (nothing: none to keep).
struct UnsavedFile {
  std::string path;
  std::function<std::optional<std::string>()> bytes;
  unsigned mode = 0600;
};

struct SaveFailure {
  std::string path;    // the file that could not be written
  std::string reason;  // the system's sentence ("No space left on device")
  int code = 0;        // its error number (ENOSPC, EROFS, ...); 0 when unknown
  friend bool operator==(const SaveFailure&, const SaveFailure&) = default;
};

class SaveFailures {
 public:
  // The process's one registry; it is never destroyed, so writers that end
  // with the process can still reach it.
  static SaveFailures& shared();
  SaveFailures() = default;
  SaveFailures(const SaveFailures&) = delete;
  SaveFailures& operator=(const SaveFailures&) = delete;

  // Called whenever the files that could not be written change (one more
  // file, another reason, a file written again), with those still unwritten,
  // in the order they first failed. Runs on the thread that reported, with
  // no lock held. A listener added while failures are outstanding hears of
  // them at once; it is never called after removeListener returned.
  using Listener = std::function<void(const std::vector<SaveFailure>& outstanding)>;
  std::uint64_t addListener(Listener listener);
  void removeListener(std::uint64_t id);

  void failed(SaveFailure failure);
  // The file was written. When others are still failing, they are tried
  // again.
  void saved(const std::string& path);
  std::vector<SaveFailure> outstanding() const;

  // A writer that keeps failed saves to try again. The retrier only queues
  // its saves; it is never called after removeRetrier returned.
  std::uint64_t addRetrier(std::function<void()> retry);
  void removeRetrier(std::uint64_t id);
  // Queues every failed save of every writer once more.
  void retryAll();

  // A writer that can say what its failed saves would have written, so that
  // the app can keep it elsewhere as it quits. Called on the asking thread;
  // never after removeKeeper returned.
  std::uint64_t addKeeper(std::function<std::vector<UnsavedFile>()> unsaved);
  void removeKeeper(std::uint64_t id);
  // Every writer's unsaved files, in the order the writers came.
  std::vector<UnsavedFile> unsavedFiles();

 private:
  void tell();

  mutable std::mutex mutex_;
  std::vector<SaveFailure> failures_;
  std::mutex listenMutex_;  // held while listeners run and while one is removed
  std::map<std::uint64_t, Listener> listeners_;
  std::mutex retryMutex_;  // held while retriers run and while one is removed
  std::map<std::uint64_t, std::function<void()>> retriers_;
  std::mutex keepMutex_;  // held while keepers run and while one is removed
  std::map<std::uint64_t, std::function<std::vector<UnsavedFile>()>> keepers_;
  std::atomic<std::uint64_t> nextID_ = 1;
};

}  // namespace velmo
