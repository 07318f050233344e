// BackgroundWriter: runs a store's file writes on a thread of its own, so that
// a store used on the GUI thread never waits for the disk (fsync included).
// The thread runs while there are jobs: it starts with a job queued when none
// runs and ends when the queue is empty, so a store written once at start
// holds no thread for the rest of the run; the store never waits for a thread
// to end (the next thread joins the one before). When the system gives no
// thread, the jobs stay queued for the next job, retry() or flush(), which
// then writes on the calling thread. Jobs run in the order queued; a queued
// job that a newer job with the same key replaces before it started is
// dropped (the newer one writes the newer state), so a burst of changes
// costs one write.
//
// A save that fails (a full disk, a read-only folder) is not given up: it is
// told to SaveFailures and kept, and runs again at retry() (which
// SaveFailures::retryAll() calls for every writer) and as the writer ends,
// until it works or a newer save of the same file replaces it. What a kept
// save would write is told to SaveFailures::unsavedFiles() (as the app
// quits, it keeps that elsewhere).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmo {

class BackgroundWriter {
 public:
  using Job = std::function<void()>;
  // Runs on the writer thread just before a write; false skips the write. A
  // preparation that throws fails the save.
  using Preparation = std::function<bool()>;
  // Told once, on the writer thread, how the first attempt of a save (or of
  // the newer save that replaced it) went: nothing when the file was written
  // (or there was nothing to write), else the reason it was not.
  using Outcome = std::function<void(const std::optional<std::string>& failure)>;

  BackgroundWriter();
  // Tries the failed saves once more, finishes every queued job, then ends
  // the thread.
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Queues a job, replacing a queued job with the same key that has not
  // started. A thread starts when none is running. A job that throws is
  // logged; nothing else is told.
  void submit(Job job, std::string key = {});

  // Queues a job that saves the file at `path`, keyed by the path: a job
  // that throws failed to save it. The failure is logged as "Velmo: couldn't
  // save <file name>: <reason>" (once while the reason lasts), told to
  // SaveFailures and to `outcome`, and
  // the job is kept to run again (see above). A save that works after a
  // failure is told to SaveFailures too.
  // `contents` says what the file would hold, for a failed save kept
  // elsewhere at the app's quit (nothing: none).
  void save(std::string path, Job job, Outcome outcome = {},
            std::function<std::optional<std::string>()> contents = {});

  // Queues an atomic write of `bytes` to `path` (the file gets `mode`, also
  // when it existed; its folder is made private), as a save of the path. A
  // replaced write's preparation still runs before the newer write.
  void write(std::string path, std::string bytes, unsigned mode = 0600, Preparation prepare = {});
  // The same, with the bytes made on the writer thread just before the write
  // (a store hands over a copy of its state and never waits for the
  // encoding); nothing from `encode` skips the write, preparation included.
  // A burst of writes to one path encodes once; a failed write encodes
  // again when it is tried again, so an encoder never gives its state away.
  // `written` runs on the writer thread once the bytes are on disk.
  using Encoder = std::function<std::optional<std::string>()>;
  void write(std::string path, Encoder encode, unsigned mode = 0600, Preparation prepare = {},
             std::function<void()> written = {}, Outcome outcome = {});

  // Queues every kept failed save once more (those a newer save replaced
  // are gone). Safe from any thread.
  void retry();
  // The reason the last attempt to save `path` failed, while it has not
  // been saved since; nothing otherwise.
  std::optional<std::string> failure(const std::string& path) const;

  // Blocks until every job queued so far has run or was replaced by one that
  // has run (run here when no thread can be had). For tests and for the end
  // of the app; never call it from a job or on the GUI thread while the app
  // runs.
  void flush();

  // Jobs finished (or replaced) since the writer was made.
  std::uint64_t finished() const;

 private:
  struct Entry {
    std::string key;
    Job job;
    Preparation prepare;
    // Runs first; false skips the preparation and the job.
    std::function<bool()> ready;
    // A save of the file named by the key: failures are kept and told.
    bool isSave = false;
    std::vector<Outcome> outcomes;
    // What the file would hold, and its mode.
    std::function<std::optional<std::string>()> contents;
    unsigned mode = 0600;
  };
  void enqueue(Entry entry);
  // Under the lock: starts a thread for the queue unless one runs.
  void start();
  void work();
  void run(Entry entry);

  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<Entry> queue_;
  // Failed saves by path, with the reason, to run again at retry().
  std::map<std::string, Entry> failed_;
  std::map<std::string, std::string> reasons_;
  std::uint64_t queued_ = 0;
  std::uint64_t done_ = 0;
  std::uint64_t retrier_ = 0;
  std::uint64_t keeper_ = 0;
  // Whether the queue is being run; a thread that no longer does has ended or
  // is ending, and is joined by the next.
  bool working_ = false;
  std::jthread thread_;
};

}  // namespace velmo
