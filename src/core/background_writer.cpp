#include "core/background_writer.h"

#include <algorithm>
#include <exception>

#include "core/file_io.h"
#include "core/log.h"
#include "core/paths.h"

namespace velmo {

BackgroundWriter::BackgroundWriter() : thread_([this](std::stop_token stop) { work(stop); }) {}

BackgroundWriter::~BackgroundWriter() {
  flush();
  thread_.request_stop();
  changed_.notify_all();
}

void BackgroundWriter::write(std::string path, std::string bytes, unsigned mode, Preparation prepare) {
  {
    std::lock_guard lock(mutex_);
    // A write of the same file that has not started is superseded; the
    // preparation it carried still has to run before the newer write.
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (it->path != path) continue;
      if (it->prepare && !prepare) prepare = std::move(it->prepare);
      ++done_;
      queue_.erase(it);
      break;
    }
    queue_.push_back({++queued_, std::move(path), std::move(bytes), mode, std::move(prepare)});
  }
  changed_.notify_all();
}

void BackgroundWriter::flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = queued_;
  changed_.wait(lock, [&] { return done_ >= target; });
}

std::uint64_t BackgroundWriter::finished() const {
  std::lock_guard lock(mutex_);
  return done_;
}

void BackgroundWriter::work(std::stop_token stop) {
  while (true) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, stop, [&] { return !queue_.empty(); });
      if (queue_.empty()) return;  // stopped with nothing left
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      if (!job.prepare || job.prepare()) {
        file_io::createDirectories(paths::deletingLastComponent(job.path), 0700);
        file_io::writeFileAtomically(job.path, job.bytes, job.mode);
      }
    } catch (const std::exception& e) {
      logLine("couldn't save " + paths::lastComponent(job.path) + ": " + e.what());
    }
    {
      std::lock_guard lock(mutex_);
      ++done_;
    }
    changed_.notify_all();
  }
}

}  // namespace velmo
