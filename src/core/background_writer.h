// BackgroundWriter: runs a store's file writes on a thread of its own, so that
// a store used on the GUI thread never waits for the disk (fsync included).
// Jobs run in the order queued; a queued job that a newer job with the same key
// replaces before it started is dropped (the newer one writes the newer state),
// so a burst of changes costs one write.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace velmo {

class BackgroundWriter {
 public:
  using Job = std::function<void()>;
  // Runs on the writer thread just before a write; false skips the write.
  using Preparation = std::function<bool()>;

  BackgroundWriter() = default;
  // Finishes every queued job, then ends the thread.
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Queues a job, replacing a queued job with the same key that has not
  // started. The thread starts with the first job. A job that throws is
  // logged; nothing else is told.
  void submit(Job job, std::string key = {});

  // Queues an atomic write of `bytes` to `path` (the file gets `mode`, also
  // when it existed; its folder is made private), keyed by the path. A
  // replaced write's preparation still runs before the newer write. A failure
  // is logged as "Velmo: couldn't save <file name>: <reason>".
  void write(std::string path, std::string bytes, unsigned mode = 0600, Preparation prepare = {});
  // The same, with the bytes made on the writer thread just before the write
  // (a store hands over a copy of its state and never waits for the
  // encoding); nothing from `encode` skips the write, preparation included.
  // A burst of writes to one path encodes once. `written` runs on the writer
  // thread once the bytes are on disk.
  using Encoder = std::function<std::optional<std::string>()>;
  void write(std::string path, Encoder encode, unsigned mode = 0600, Preparation prepare = {},
             std::function<void()> written = {});

  // Blocks until every job queued so far has run or was replaced by one that
  // has run. For tests and for the end of the app; never call it from a job or
  // on the GUI thread while the app runs.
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
  };
  void enqueue(Entry entry);
  void work(std::stop_token stop);

  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<Entry> queue_;
  std::uint64_t queued_ = 0;
  std::uint64_t done_ = 0;
  std::jthread thread_;
};

}  // namespace velmo
