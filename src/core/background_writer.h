// BackgroundWriter: writes files atomically on a thread of its own, so that a
// store used on the GUI thread never waits for the disk (fsync included).
// Writes run in the order asked; a queued write of a file that a newer write
// of the same file replaces before it started is dropped.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace velmo {

class BackgroundWriter {
 public:
  // Runs on the writer thread just before the write; false skips the write.
  using Preparation = std::function<bool()>;

  BackgroundWriter();
  // Finishes every queued write, then ends the thread.
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Queues an atomic write of `bytes` to `path` (a new file gets `mode`; its
  // folder is made with mode 0700 when missing). A failure is logged as
  // "Velmo: couldn't save <file name>: <reason>"; nothing else is told.
  void write(std::string path, std::string bytes, unsigned mode = 0600, Preparation prepare = {});

  // Blocks until every write queued so far is done. For tests and for the
  // end of the app; never call it on the GUI thread while the app runs.
  void flush();

  // Writes completed (or failed) since the writer was made.
  std::uint64_t finished() const;

 private:
  struct Job {
    std::uint64_t number;
    std::string path;
    std::string bytes;
    unsigned mode;
    Preparation prepare;
  };
  void work(std::stop_token stop);

  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<Job> queue_;
  std::uint64_t queued_ = 0;
  std::uint64_t done_ = 0;
  std::jthread thread_;
};

}  // namespace velmo
