// StoreFile: which entries a store's file held when the store last read or
// wrote it, so that the store notices when the user removed the file, or the
// whole data folder, from outside while the app runs. The entries of a
// removed file were deleted by the user: the store writes none of them again
// (an id is never given twice) and drops them from its list. Entries added
// since the last write are not among them and are kept.
//
// The store tells it what it read and wrote, and asks before each write, on
// its writer thread (the calls are safe from any thread).
#pragma once

#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace velmo {

class StoreFile {
 public:
  explicit StoreFile(std::string path);

  // The store read the file: whether it was there, and the ids of the
  // entries it held (none when it could not be read).
  void read(bool present, std::vector<std::string> ids);
  // Just before a write: when the file the store read or wrote is gone, the
  // ids it held, which count as deleted from now on; empty otherwise.
  std::vector<std::string> removedSinceLastLook();
  // Whether the entry went with a file removed from outside.
  bool isDeleted(const std::string& id) const;
  // The write just made succeeded and the file holds these entries.
  void written(std::vector<std::string> ids);

 private:
  std::string path_;
  mutable std::mutex mutex_;
  bool present_ = false;
  std::unordered_set<std::string> held_;
  std::unordered_set<std::string> deleted_;
};

}  // namespace velmo
