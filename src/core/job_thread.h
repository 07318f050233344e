// JobThread: runs jobs one after another, in the order queued, on a thread
// that runs only while there are jobs: it starts with a job queued when none
// runs and ends when the queue is empty, so a worker whose one job was done
// at start holds no thread for the rest of the run. Jobs still queued when
// it goes are run first.
//
// Safe from any thread; a job may queue another.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace velmo {

class JobThread {
 public:
  JobThread() = default;
  // Runs what is still queued, then ends the thread.
  ~JobThread();
  JobThread(const JobThread&) = delete;
  JobThread& operator=(const JobThread&) = delete;

  void post(std::function<void()> job);
  // Blocks until every job queued so far has run. Never from a job.
  void waitUntilDone();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  std::uint64_t queued_ = 0;
  std::uint64_t done_ = 0;
  // Whether the thread takes jobs still; one that no longer does has ended
  // or is ending, and is joined before the next starts.
  bool working_ = false;
  std::thread thread_;
};

}  // namespace velmo
