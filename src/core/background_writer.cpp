#include "core/background_writer.h"

#include <exception>
#include <memory>

#include "core/file_io.h"
#include "core/log.h"
#include "core/paths.h"

namespace velmo {

BackgroundWriter::~BackgroundWriter() {
  if (!thread_.joinable()) return;
  flush();
  thread_.request_stop();
  changed_.notify_all();
  thread_.join();
}

void BackgroundWriter::submit(Job job, std::string key) { enqueue({std::move(key), std::move(job), {}, {}}); }

namespace {

bool writeNow(const std::string& path, const std::string& bytes, unsigned mode) {
  try {
    file_io::createPrivateDirectories(paths::deletingLastComponent(path));
    file_io::writePrivateFile(path, bytes, mode);
    return true;
  } catch (const std::exception& e) {
    logLine("couldn't save " + paths::lastComponent(path) + ": " + e.what());
    return false;
  }
}

}  // namespace

void BackgroundWriter::write(std::string path, std::string bytes, unsigned mode, Preparation prepare) {
  Job job = [path, bytes = std::move(bytes), mode] { writeNow(path, bytes, mode); };
  enqueue({std::move(path), std::move(job), std::move(prepare), {}});
}

void BackgroundWriter::write(std::string path, Encoder encode, unsigned mode, Preparation prepare,
                             std::function<void()> written) {
  auto bytes = std::make_shared<std::string>();
  auto ready = [encode = std::move(encode), bytes] {
    std::optional<std::string> encoded = encode();
    if (!encoded) return false;
    *bytes = std::move(*encoded);
    return true;
  };
  Job job = [path, bytes, mode, written = std::move(written)] {
    if (writeNow(path, *bytes, mode) && written) written();
  };
  enqueue({std::move(path), std::move(job), std::move(prepare), std::move(ready)});
}

void BackgroundWriter::enqueue(Entry entry) {
  {
    std::lock_guard lock(mutex_);
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (it->key != entry.key) continue;
      // The replaced job's preparation still has to run before the newer one.
      if (it->prepare && !entry.prepare) entry.prepare = std::move(it->prepare);
      ++done_;
      queue_.erase(it);
      break;
    }
    queue_.push_back(std::move(entry));
    ++queued_;
    if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { work(stop); });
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
    Entry entry;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, stop, [&] { return !queue_.empty(); });
      if (queue_.empty()) return;  // stopped with nothing left
      entry = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      if ((!entry.ready || entry.ready()) && (!entry.prepare || entry.prepare())) entry.job();
    } catch (const std::exception& e) {
      logLine(std::string("a background write failed: ") + e.what());
    } catch (...) {
      logLine("a background write failed");
    }
    {
      std::lock_guard lock(mutex_);
      ++done_;
    }
    changed_.notify_all();
  }
}

}  // namespace velmo
