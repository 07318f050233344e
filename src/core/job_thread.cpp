#include "core/job_thread.h"

#include <pthread.h>

#include <string>
#include <system_error>
#include <utility>

#include "core/log.h"

namespace velmo {

JobThread::~JobThread() {
  {
    std::unique_lock lock(mutex_);
    runQueue(lock);
    changed_.wait(lock, [&] { return !working_; });
  }
  if (thread_.joinable()) thread_.join();
}

void JobThread::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    ++queued_;
    start();
  }
  changed_.notify_all();
}

void JobThread::start() {
  if (working_) return;
  try {
    // The thread before took its last job; it may still be ending (a loaded
    // machine may not run it for a while), so its successor waits for it,
    // not whoever queued.
    thread_ = std::jthread([this, before = std::move(thread_)]() mutable {
      ::pthread_setname_np(::pthread_self(), name_);
      if (before.joinable()) before.join();
      work();
    });
    working_ = true;
  } catch (const std::system_error& error) {
    logLine(std::string("no thread for queued work: ") + error.what());
  }
}

void JobThread::runQueue(std::unique_lock<std::mutex>& lock) {
  if (working_ || queue_.empty()) return;
  start();
  if (working_) return;
  working_ = true;
  lock.unlock();
  work();
  lock.lock();
}

void JobThread::waitUntilDone() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = queued_;
  runQueue(lock);
  changed_.wait(lock, [&] { return done_ >= target; });
}

void JobThread::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) {
        working_ = false;
        // Told while the lock is held: whoever waits for the end may destroy
        // this object as soon as it sees it, and joins the thread first.
        changed_.notify_all();
        return;
      }
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
    job = nullptr;
    {
      std::lock_guard lock(mutex_);
      ++done_;
    }
    changed_.notify_all();
  }
}

}  // namespace velmo
