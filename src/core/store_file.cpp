#include "core/store_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <set>

#include "core/file_io.h"
#include "core/kept_unsaved.h"
#include "core/log.h"

namespace velmo {

StoreFile::Stamp StoreFile::stampOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return Stamp{};
  return Stamp{true, info.st_dev, info.st_ino, info.st_size,
               static_cast<long long>(info.st_ctim.tv_sec) * 1000000000LL + info.st_ctim.tv_nsec};
}

bool StoreFile::isThere(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

bool StoreFile::isKept(const std::string& path) { return KeptUnsaved::shared().isWaiting(path); }

std::string StoreFile::bytes(const std::string& path, std::size_t maxBytes) {
  if (std::optional<std::string> kept = KeptUnsaved::shared().waitingFor(path, maxBytes)) return std::move(*kept);
  return file_io::readRegularFile(path, maxBytes);
}

void StoreFile::skipped(const std::string& path, const std::string& reason) {
  static std::mutex mutex;
  static std::set<std::string> told;
  const std::lock_guard lock(mutex);
  if (told.insert(path + '\n' + reason).second)
    logLine("skipped " + path + ", which can't be read: " + reason);
}

StoreFile::StoreFile(std::string path) : path_(std::move(path)) {}

void StoreFile::read(const Stamp& before, std::vector<std::string> ids) {
  const std::lock_guard lock(mutex_);
  stamp_ = before;
  held_ = {std::make_move_iterator(ids.begin()), std::make_move_iterator(ids.end())};
}

std::vector<std::string> StoreFile::removedSinceLastLook() {
  const std::lock_guard lock(mutex_);
  if (!stamp_.exists) return {};
  struct stat info {};
  // Only a file that is plainly not there counts: an error of any other kind
  // (a disk that does not answer) deletes nothing.
  if (::lstat(path_.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR)) return {};
  stamp_ = Stamp{};
  std::vector<std::string> removed(held_.begin(), held_.end());
  deleted_.merge(held_);
  held_.clear();
  return removed;
}

bool StoreFile::replacedSinceLastLook() const {
  const Stamp now = stamp();
  const std::lock_guard lock(mutex_);
  return now.exists && now != stamp_;
}

bool StoreFile::isDeleted(const std::string& id) const {
  const std::lock_guard lock(mutex_);
  return deleted_.count(id) != 0;
}

void StoreFile::deleted(const std::vector<std::string>& ids) {
  const std::lock_guard lock(mutex_);
  deleted_.insert(ids.begin(), ids.end());
}

void StoreFile::restored(const std::vector<std::string>& ids) {
  const std::lock_guard lock(mutex_);
  for (const std::string& id : ids) deleted_.erase(id);
}

void StoreFile::written(std::vector<std::string> ids) {
  const Stamp now = stamp();
  const std::lock_guard lock(mutex_);
  stamp_ = now;
  held_ = {std::make_move_iterator(ids.begin()), std::make_move_iterator(ids.end())};
}

}  // namespace velmo
