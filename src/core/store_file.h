// StoreFile: which entries a store's file held when the store last read or
// wrote it, and which file that was, so that the store notices when the user
// removed the file (or the whole data folder), or put another in its place (a
// restore from an export, a sync tool, another program), while the app runs.
//
// The entries of a removed file were deleted by the user: the store writes
// none of them again (an id is never given twice) and drops them from its
// list. Entries added since the last write are not among them and are kept.
// A file put in its place is read again before the next write, and the
// store's own changes since it last looked are laid over what it holds
// (mergeChanges): what the user put back is not written over, and what the
// new file no longer holds stays deleted.
//
// The store tells it what it read and wrote, and asks before each write, on
// its writer thread (the calls are safe from any thread).
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace velmo {

class StoreFile {
 public:
  // What tells one file at a path from another, and a file from itself
  // changed: its device and inode, size and time of last change.
  struct Stamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long changedNanos = 0;
    friend bool operator==(const Stamp&, const Stamp&) = default;
  };
  // The file at the path now (through symbolic links); not there, or not
  // readable as a folder entry: exists is false.
  static Stamp stampOf(const std::string& path);

  // A store's read of its file, decoded by `decode`: only a regular file
  // (also through links) of at most `maxBytes` is read, and opening never
  // waits, so that a FIFO, a device or a folder at the path is skipped
  // rather than read or waited for. Nothing when no file is there. A file
  // that can't be read or decoded is named in the log with the reason (once
  // per file and reason) and the failure is thrown on: the store starts
  // without it and keeps it aside before it writes.
  template <class Decode>
  static auto read(const std::string& path, std::size_t maxBytes, Decode decode)
      -> std::optional<decltype(decode(std::string()))> {
    if (!isThere(path) && !isKept(path)) return std::nullopt;
    try {
      return decode(bytes(path, maxBytes));
    } catch (const std::exception& e) {
      skipped(path, e.what());
      throw;
    }
  }
  // Whether anything is at the path (a link to nothing too) that can be
  // looked at.
  static bool isThere(const std::string& path);
  // The bytes read(): what the app kept of the file elsewhere as it last
  // quit, while that waits to be put back (KeptUnsaved) and the file is as
  // it was then; else the file's, only a regular one of at most `maxBytes`.
  // Throws file_io::FileError.
  static std::string bytes(const std::string& path, std::size_t maxBytes);
  // Whether what the app kept of the file waits to be put back.
  static bool isKept(const std::string& path);

  explicit StoreFile(std::string path);
  const std::string& path() const { return path_; }

  // Taken just before the store reads the file.
  Stamp stamp() const { return stampOf(path_); }
  // The store read the file, as it was at `before`, and these are the ids of
  // the entries it held (none when it could not be read).
  void read(const Stamp& before, std::vector<std::string> ids);
  // Just before a write: when the file the store read or wrote is gone, the
  // ids it held, which count as deleted from now on; empty otherwise.
  std::vector<std::string> removedSinceLastLook();
  // Just before a write: whether a file is there that is not the one the
  // store last read or wrote (also where there was none).
  bool replacedSinceLastLook() const;
  // Whether the entry went with a file removed from outside, or was left
  // out of one put in its place.
  bool isDeleted(const std::string& id) const;
  // Entries a file put in place of the store's no longer holds: deleted.
  void deleted(const std::vector<std::string>& ids);
  // Entries a file put in place of the store's holds again: no longer
  // deleted.
  void restored(const std::vector<std::string>& ids);
  // The write just made succeeded and the file holds these entries.
  void written(std::vector<std::string> ids);

 private:
  static void skipped(const std::string& path, const std::string& reason);

  std::string path_;
  mutable std::mutex mutex_;
  Stamp stamp_;
  std::unordered_set<std::string> held_;
  std::unordered_set<std::string> deleted_;
};

// What a store writes over a file that was put in place of its own: `file`'s
// entries in their order, with the store's own changes since `base` (what
// it last read or wrote) laid over them:
// - an entry the store changed since `base` is written as the store has it;
// - an entry the store deleted since `base` stays deleted;
// - an entry the store added since `base` is added, before the file's
//   entries when `addedFirst` (a list kept newest first), else after them;
// - an entry the file no longer holds is left out, unless the store changed
//   it since `base` (nothing the user typed is lost);
// - every other entry is as the file has it.
// `idOf` gives an entry's id and `same` tells whether two entries with one id
// are alike. `lost` gets the ids left out because the file no longer holds
// them.
template <class Entry, class IdOf, class Same>
std::vector<Entry> mergeChanges(const std::vector<Entry>& base, const std::vector<Entry>& file,
                                const std::vector<Entry>& ours, IdOf idOf, Same same, bool addedFirst,
                                std::vector<std::string>* lost = nullptr) {
  std::unordered_map<std::string, const Entry*> before;
  for (const Entry& entry : base) before.emplace(idOf(entry), &entry);
  std::unordered_map<std::string, const Entry*> mine;
  for (const Entry& entry : ours) mine.emplace(idOf(entry), &entry);
  std::unordered_set<std::string> inFile;
  for (const Entry& entry : file) inFile.insert(idOf(entry));
  const auto changedByUs = [&](const std::string& id) {
    const auto old = before.find(id);
    const auto now = mine.find(id);
    if (now == mine.end()) return false;
    return old == before.end() || !same(*old->second, *now->second);
  };

  std::vector<Entry> added;
  std::vector<Entry> kept;
  for (const Entry& entry : ours) {
    const std::string id = idOf(entry);
    if (inFile.count(id) != 0) continue;
    if (before.count(id) == 0) {
      added.push_back(entry);
    } else if (changedByUs(id)) {
      kept.push_back(entry);  // changed here, gone there: the change stays
    } else if (lost != nullptr) {
      lost->push_back(id);
    }
  }
  std::vector<Entry> merged;
  merged.reserve(file.size() + added.size() + kept.size());
  if (addedFirst) merged.insert(merged.end(), added.begin(), added.end());
  for (const Entry& entry : file) {
    const std::string id = idOf(entry);
    const bool deletedByUs = before.count(id) != 0 && mine.count(id) == 0;
    if (deletedByUs) continue;
    merged.push_back(changedByUs(id) ? *mine.at(id) : entry);
  }
  merged.insert(merged.end(), kept.begin(), kept.end());
  if (!addedFirst) merged.insert(merged.end(), added.begin(), added.end());
  return merged;
}

}  // namespace velmo
