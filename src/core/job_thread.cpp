#include "core/job_thread.h"

#include <utility>

namespace velmo {

JobThread::~JobThread() {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !working_; });
  }
  if (thread_.joinable()) thread_.join();
}

void JobThread::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    ++queued_;
    if (!working_) {
      // The thread before ended with an empty queue: it takes the lock no more.
      if (thread_.joinable()) thread_.join();
      thread_ = std::thread([this] { work(); });
      working_ = true;
    }
  }
  changed_.notify_all();
}

void JobThread::waitUntilDone() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = queued_;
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
