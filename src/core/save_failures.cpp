#include "core/save_failures.h"

#include <algorithm>

namespace velmo {

SaveFailures& SaveFailures::shared() {
  static SaveFailures* instance = new SaveFailures;
  return *instance;
}

std::uint64_t SaveFailures::addListener(Listener listener) {
  std::lock_guard listening(listenMutex_);
  const std::uint64_t id = nextID_++;
  const std::vector<SaveFailure> now = outstanding();
  if (!now.empty()) listener(now);
  listeners_.emplace(id, std::move(listener));
  return id;
}

void SaveFailures::removeListener(std::uint64_t id) {
  std::lock_guard listening(listenMutex_);
  listeners_.erase(id);
}

void SaveFailures::failed(SaveFailure failure) {
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(failures_.begin(), failures_.end(),
                           [&](const SaveFailure& known) { return known.path == failure.path; });
    if (it == failures_.end()) {
      failures_.push_back(std::move(failure));
    } else if (*it == failure) {
      return;  // the same failure again: nothing new to tell
    } else {
      *it = std::move(failure);
    }
  }
  tell();
}

void SaveFailures::saved(const std::string& path) {
  bool changed = false;
  bool others = false;
  {
    std::lock_guard lock(mutex_);
    if (failures_.empty()) return;
    const auto before = failures_.size();
    std::erase_if(failures_, [&](const SaveFailure& known) { return known.path == path; });
    changed = failures_.size() != before;
    others = !failures_.empty();
  }
  if (changed) tell();
  if (others) retryAll();
}

std::vector<SaveFailure> SaveFailures::outstanding() const {
  std::lock_guard lock(mutex_);
  return failures_;
}

void SaveFailures::tell() {
  // Listeners hear of the changes in order: the list is taken under the
  // same lock that they run under.
  std::lock_guard listening(listenMutex_);
  const std::vector<SaveFailure> now = outstanding();
  for (const auto& [id, listener] : listeners_) listener(now);
}

std::uint64_t SaveFailures::addRetrier(std::function<void()> retry) {
  std::lock_guard lock(retryMutex_);
  const std::uint64_t id = nextID_++;
  retriers_.emplace(id, std::move(retry));
  return id;
}

void SaveFailures::removeRetrier(std::uint64_t id) {
  std::lock_guard lock(retryMutex_);
  retriers_.erase(id);
}

void SaveFailures::retryAll() {
  std::lock_guard lock(retryMutex_);
  for (const auto& [id, retry] : retriers_) retry();
}

std::uint64_t SaveFailures::addKeeper(std::function<std::vector<UnsavedFile>()> unsaved) {
  std::lock_guard lock(keepMutex_);
  const std::uint64_t id = nextID_++;
  keepers_.emplace(id, std::move(unsaved));
  return id;
}

void SaveFailures::removeKeeper(std::uint64_t id) {
  std::lock_guard lock(keepMutex_);
  keepers_.erase(id);
}

std::vector<UnsavedFile> SaveFailures::unsavedFiles() {
  std::lock_guard lock(keepMutex_);
  std::vector<UnsavedFile> files;
  for (const auto& [id, keeper] : keepers_) {
    for (UnsavedFile& file : keeper()) files.push_back(std::move(file));
  }
  return files;
}

}  // namespace velmo
