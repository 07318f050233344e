#include "platform/background_writer.h"

#include <exception>
#include <string>

#include "core/log.h"

namespace velmo {

BackgroundWriter::~BackgroundWriter() {
  if (!thread_.joinable()) return;
  flush();
  thread_.request_stop();
  thread_.join();
}

void BackgroundWriter::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    pending_ = std::move(job);
    ++submitted_;
    if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  changed_.notify_all();
}

void BackgroundWriter::flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = submitted_;
  changed_.wait(lock, [&] { return finished_ >= target; });
}

void BackgroundWriter::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, stop, [&] { return static_cast<bool>(pending_); });
    if (!pending_) return;  // stopped with nothing left to write
    std::function<void()> job = std::move(pending_);
    pending_ = nullptr;
    const std::uint64_t covers = submitted_;
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      logLine(std::string("a background write failed: ") + e.what());
    } catch (...) {
      logLine("a background write failed");
    }
    lock.lock();
    finished_ = covers;
    changed_.notify_all();
  }
}

}  // namespace velmo
