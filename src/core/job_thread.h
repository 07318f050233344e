// JobThread: runs jobs one after another, in the order queued, on a thread
// that runs only while there are jobs: it starts with a job queued when none
// runs and ends when the queue is empty, so a worker whose one job was done
// at start holds no thread for the rest of the run. Jobs still queued when
// it goes are run first.
//
// Whoever queues never waits for a thread: the thread that ended is joined
// by the one that follows it. When the system gives no thread (its limit
// reached), the jobs stay queued for the next post, and waitUntilDone() and
// the end run them on the calling thread.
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
  // `name` is the thread's, as the system lists it (at most 15 bytes).
  explicit JobThread(const char* name = "velmo.jobs") : name_(name) {}
  // Runs what is still queued, then ends the thread. Never from a job.
  ~JobThread();
  JobThread(const JobThread&) = delete;
  JobThread& operator=(const JobThread&) = delete;

  void post(std::function<void()> job);
  // Blocks until every job queued so far has run. Never from a job.
  void waitUntilDone();

 private:
  // Under the lock: starts a thread for the queue unless one runs.
  void start();
  // Under the lock: makes sure the queue is being run, here when no thread
  // can be had.
  void runQueue(std::unique_lock<std::mutex>& lock);
  void work();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  std::uint64_t queued_ = 0;
  std::uint64_t done_ = 0;
  // Whether the queue is being run; a thread that no longer does has ended
  // or is ending, and is joined by the next.
  bool working_ = false;
  const char* name_;
  std::jthread thread_;
};

}  // namespace velmo
