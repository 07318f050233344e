#include "core/store_file.h"

#include <sys/stat.h>

#include <cerrno>

namespace velmo {

StoreFile::StoreFile(std::string path) : path_(std::move(path)) {}

void StoreFile::read(bool present, std::vector<std::string> ids) {
  const std::lock_guard lock(mutex_);
  present_ = present;
  held_ = {std::make_move_iterator(ids.begin()), std::make_move_iterator(ids.end())};
}

std::vector<std::string> StoreFile::removedSinceLastLook() {
  const std::lock_guard lock(mutex_);
  if (!present_) return {};
  struct stat info {};
  // Only a file that is plainly not there counts: an error of any other kind
  // (a disk that does not answer) deletes nothing.
  if (::lstat(path_.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR)) return {};
  present_ = false;
  std::vector<std::string> removed(held_.begin(), held_.end());
  deleted_.merge(held_);
  held_.clear();
  return removed;
}

bool StoreFile::isDeleted(const std::string& id) const {
  const std::lock_guard lock(mutex_);
  return deleted_.count(id) != 0;
}

void StoreFile::written(std::vector<std::string> ids) {
  const std::lock_guard lock(mutex_);
  present_ = true;
  held_ = {std::make_move_iterator(ids.begin()), std::make_move_iterator(ids.end())};
}

}  // namespace velmo
