#include "core/background_writer.h"

#include <pthread.h>

#include <exception>
#include <memory>
#include <string>
#include <system_error>

#include "core/file_io.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/save_failures.h"

namespace velmo {

BackgroundWriter::BackgroundWriter() {
  retrier_ = SaveFailures::shared().addRetrier([this] { retry(); });
  keeper_ = SaveFailures::shared().addKeeper([this] {
    std::vector<UnsavedFile> files;
    std::lock_guard lock(mutex_);
    for (const auto& [path, entry] : failed_)
      if (entry.contents) files.push_back({path, entry.contents, entry.mode});
    return files;
  });
}

BackgroundWriter::~BackgroundWriter() {
  SaveFailures::shared().removeRetrier(retrier_);
  SaveFailures::shared().removeKeeper(keeper_);
  // The last chance for what could not be written: there may be room now.
  retry();
  flush();
  if (thread_.joinable()) thread_.join();
}

void BackgroundWriter::submit(Job job, std::string key) { enqueue({std::move(key), std::move(job), {}, {}, false, {}, {}, 0600}); }

void BackgroundWriter::save(std::string path, Job job, Outcome outcome,
                            std::function<std::optional<std::string>()> contents) {
  Entry entry{std::move(path), std::move(job), {}, {}, true, {}, {}, 0600};
  if (outcome) entry.outcomes.push_back(std::move(outcome));
  entry.contents = std::move(contents);
  enqueue(std::move(entry));
}

namespace {

void writeNow(const std::string& path, const std::string& bytes, unsigned mode) {
  file_io::createPrivateDirectories(paths::deletingLastComponent(path));
  file_io::writePrivateFile(path, bytes, mode);
}

}  // namespace

void BackgroundWriter::write(std::string path, std::string bytes, unsigned mode, Preparation prepare) {
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  Job job = [path, shared, mode] { writeNow(path, *shared, mode); };
  Entry entry{std::move(path), std::move(job), std::move(prepare), {}, true, {}, {}, mode};
  entry.contents = [shared]() -> std::optional<std::string> { return *shared; };
  enqueue(std::move(entry));
}

void BackgroundWriter::write(std::string path, Encoder encode, unsigned mode, Preparation prepare,
                             std::function<void()> written, Outcome outcome) {
  auto bytes = std::make_shared<std::string>();
  auto ready = [encode = std::move(encode), bytes] {
    std::optional<std::string> encoded = encode();
    if (!encoded) return false;
    *bytes = std::move(*encoded);
    return true;
  };
  Job job = [path, bytes, mode, written = std::move(written)] {
    writeNow(path, *bytes, mode);
    if (written) written();
  };
  Entry entry{std::move(path), std::move(job), std::move(prepare), std::move(ready), true, {}, {}, mode};
  if (outcome) entry.outcomes.push_back(std::move(outcome));
  // What the last try made of the state it was handed.
  entry.contents = [bytes]() -> std::optional<std::string> {
    if (bytes->empty()) return std::nullopt;
    return *bytes;
  };
  enqueue(std::move(entry));
}

void BackgroundWriter::start() {
  if (working_) return;
  try {
    // The thread before took its last job; it may still be ending (a loaded
    // machine may not run it for a while), so its successor waits for it,
    // not the store that queued.
    thread_ = std::jthread([this, before = std::move(thread_)]() mutable {
      ::pthread_setname_np(::pthread_self(), "velmo.writer");
      if (before.joinable()) before.join();
      work();
    });
    working_ = true;
  } catch (const std::system_error& error) {
    // The system's thread limit: the job waits for the next one queued, a
    // retry or flush().
    logLine(std::string("no thread for the writes: ") + error.what());
  }
}

void BackgroundWriter::enqueue(Entry entry) {
  {
    std::lock_guard lock(mutex_);
    const auto carry = [&](Entry& older) {
      // The older job's preparation still has to run before the newer one,
      // and whoever waits for the older save hears of the newer.
      if (older.prepare && !entry.prepare) entry.prepare = std::move(older.prepare);
      for (Outcome& outcome : older.outcomes) entry.outcomes.push_back(std::move(outcome));
    };
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (it->key != entry.key) continue;
      carry(*it);
      ++done_;
      queue_.erase(it);
      break;
    }
    if (entry.isSave) {
      if (auto failed = failed_.find(entry.key); failed != failed_.end()) {
        carry(failed->second);
        failed_.erase(failed);
      }
    }
    queue_.push_back(std::move(entry));
    ++queued_;
    start();
  }
  changed_.notify_all();
}

void BackgroundWriter::retry() {
  {
    std::lock_guard lock(mutex_);
    if (failed_.empty()) return;
    for (auto& [path, entry] : failed_) {
      queue_.push_back(std::move(entry));
      ++queued_;
    }
    failed_.clear();
    start();
  }
  changed_.notify_all();
}

std::optional<std::string> BackgroundWriter::failure(const std::string& path) const {
  std::lock_guard lock(mutex_);
  if (auto found = reasons_.find(path); found != reasons_.end()) return found->second;
  return std::nullopt;
}

void BackgroundWriter::flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = queued_;
  if (!working_ && !queue_.empty()) {
    start();
    if (!working_) {
      // Still no thread: the writes are made here rather than lost.
      working_ = true;
      lock.unlock();
      work();
      lock.lock();
    }
  }
  changed_.wait(lock, [&] { return done_ >= target; });
}

std::uint64_t BackgroundWriter::finished() const {
  std::lock_guard lock(mutex_);
  return done_;
}

void BackgroundWriter::run(Entry entry) {
  std::optional<std::string> failure;
  int code = 0;
  try {
    if ((!entry.ready || entry.ready()) && (!entry.prepare || entry.prepare())) entry.job();
  } catch (const file_io::FileError& e) {
    failure = e.what();
    code = e.code();
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  if (!entry.isSave) {
    if (failure) logLine("a background write failed: " + *failure);
    return;
  }
  std::vector<Outcome> outcomes = std::move(entry.outcomes);
  entry.outcomes.clear();
  const std::string path = entry.key;
  if (failure) {
    std::lock_guard lock(mutex_);
    // Logged once while the same reason lasts: a retry every half minute
    // says nothing new.
    if (auto known = reasons_.find(path); known == reasons_.end() || known->second != *failure)
      logLine("couldn't save " + paths::lastComponent(path) + ": " + *failure);
    reasons_[path] = *failure;
    // Kept unless a newer save of the file is queued already.
    bool newer = false;
    for (const Entry& queued : queue_) newer = newer || queued.key == path;
    if (!newer) failed_.insert_or_assign(path, std::move(entry));
  } else {
    std::lock_guard lock(mutex_);
    reasons_.erase(path);
  }
  for (const Outcome& outcome : outcomes) outcome(failure);
  if (failure) {
    SaveFailures::shared().failed({path, code != 0 ? std::system_category().message(code) : *failure, code});
  } else {
    SaveFailures::shared().saved(path);
  }
}

void BackgroundWriter::work() {
  while (true) {
    Entry entry;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) {
        working_ = false;
        return;
      }
      entry = std::move(queue_.front());
      queue_.pop_front();
    }
    run(std::move(entry));
    {
      std::lock_guard lock(mutex_);
      ++done_;
    }
    changed_.notify_all();
  }
}

}  // namespace velmo
