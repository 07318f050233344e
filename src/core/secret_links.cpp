#include "core/secret_links.h"

#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "core/agent_tool.h"
#include "core/paths.h"

namespace velmo::SecretLinks {

namespace {

// Nesting deeper than this inside a secret folder is not listed.
constexpr int depthLimit = 8;

// What tells whether a folder's entries changed: its identity and times
// (adding, removing or renaming an entry moves them); nothing for a folder
// that is not there.
struct Stamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{};
  timespec changed{};

  friend bool operator==(const Stamp& a, const Stamp& b) {
    return a.exists == b.exists && a.device == b.device && a.inode == b.inode &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec &&
           a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
  }
};

Stamp stampOf(const std::string& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return {};
  return {true, info.st_dev, info.st_ino, info.st_mtim, info.st_ctim};
}

struct Listing {
  std::string home;
  std::vector<std::pair<std::string, Stamp>> folders;  // every folder read, as it was then
  std::set<std::pair<dev_t, ino_t>> files;
};

bool isCurrent(const Listing& listing, const std::string& home) {
  if (listing.home != home || listing.folders.empty()) return false;
  for (const auto& [folder, stamp] : listing.folders)
    if (!(stampOf(folder) == stamp)) return false;
  return true;
}

// Every regular file under a secret folder (links inside are not followed;
// the folder itself may be one, as dot-file managers make them).
void listFolder(const std::string& folder, int depth, std::size_t& budget, Listing& listing) {
  listing.folders.emplace_back(folder, stampOf(folder));
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> inner;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (budget == 0) break;
    --budget;
    const std::string path = folder + "/" + std::string(name);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) continue;
    if (S_ISREG(info.st_mode)) {
      listing.files.emplace(info.st_dev, info.st_ino);
    } else if (S_ISDIR(info.st_mode) && depth < depthLimit) {
      inner.push_back(path);
    }
  }
  ::closedir(dir);
  for (const std::string& path : inner) listFolder(path, depth + 1, budget, listing);
}

Listing listSecretPlaces(const std::string& home) {
  Listing listing;
  listing.home = home;
  std::size_t budget = listingLimit;
  // The files the rule names directly in the home folder.
  listing.folders.emplace_back(home, stampOf(home));
  if (DIR* dir = ::opendir(home.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (budget == 0) break;
      --budget;
      const std::string path = home + "/" + std::string(name);
      if (!SecretFiles::isSecret(path)) continue;
      struct stat info {};
      if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) listing.files.emplace(info.st_dev, info.st_ino);
    }
    ::closedir(dir);
  }
  // The folders the rule names, with everything in them.
  for (std::string_view fragment : SecretFiles::folderFragments) {
    while (fragment.ends_with('/')) fragment.remove_suffix(1);
    listFolder(home + std::string(fragment), 0, budget, listing);
  }
  return listing;
}

std::mutex mutex;
Listing cache;

}  // namespace

bool isLinkToSecret(const struct ::stat& info, const std::string& home) {
  // A file with one name has no other that could be secret.
  if (!S_ISREG(info.st_mode) || info.st_nlink < 2 || home.empty()) return false;
  std::lock_guard lock(mutex);
  if (!isCurrent(cache, home)) cache = listSecretPlaces(home);
  return cache.files.contains({info.st_dev, info.st_ino});
}

bool isLinkToSecret(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  return isLinkToSecret(info, paths::homeDirectory());
}

bool isLinkToSecret(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  return isLinkToSecret(info, paths::homeDirectory());
}

bool holdsSecret(const std::string& path) {
  if (SecretFiles::isSecret(path)) return true;
  if (isLinkToSecret(path)) return true;
  // A link elsewhere must not hand over a key file under an innocent name,
  // nor a linked folder a key file that is yet to be written.
  std::error_code error;
  const std::filesystem::path real = std::filesystem::weakly_canonical(path, error);
  return !error && SecretFiles::isSecret(real.string());
}

}  // namespace velmo::SecretLinks
