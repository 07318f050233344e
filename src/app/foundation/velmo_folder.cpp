#include "app/foundation/velmo_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "app/foundation/async_wait.h"
#include "core/file_io.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/this_machine.h"

namespace velmo::VelmoFolder {

namespace {

// This process's claim on a data folder.
struct Claim {
  std::mutex lock;
  int fd = -1;
  std::string folder;
  std::string socketPath;
  bool lossReported = false;
};

// Never ends: stores on workers may still ask for the folder at exit.
Claim& currentClaim() {
  static Claim* claim = new Claim;
  return *claim;
}

std::string lockPath(const std::string& folder) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path + std::string(lockSuffix);
}

std::string holderText(const std::string& socketPath) {
  return std::to_string(::getpid()) + "\n" + ThisMachine::currentHostName() + "\n" + socketPath + "\n";
}

// The lock is taken afresh when its file is not the one this process
// locked (removed by hand, or with a backup put back): otherwise a later
// start would find the folder free.
void followClaim(const std::string& folder) {
  Claim& claim = currentClaim();
  std::lock_guard guard(claim.lock);
  if (claim.fd < 0 || claim.folder != folder) return;
  const std::string file = lockPath(folder);
  struct stat held {};
  struct stat there {};
  if (::fstat(claim.fd, &held) == 0 && ::stat(file.c_str(), &there) == 0 && held.st_dev == there.st_dev &&
      held.st_ino == there.st_ino)
    return;
  const int fd = file_io::lockFile(file, holderText(claim.socketPath));
  if (fd >= 0) {
    ::close(claim.fd);
    claim.fd = fd;
    claim.lossReported = false;
    return;
  }
  if (!claim.lossReported) {
    claim.lossReported = true;
    logLine("couldn't lock the data folder " + folder + " again: " + std::strerror(errno));
  }
}

}  // namespace

std::string path() { return paths::appending(paths::xdgDataHome(), "Velmo"); }

std::string url(const std::optional<std::string>& name) {
  // Evaluated afresh on every call, so a changed $XDG_DATA_HOME is followed.
  const std::string base = path();
  const std::string result = name ? paths::appending(base, *name) : base;
  const std::string folder = paths::extension(result).empty() ? result : base;
  try {
    // Chats, meetings and clipboard history live here: private to the user.
    file_io::createPrivateDirectories(folder);
  } catch (const file_io::FileError&) {
    // Left to the caller's own file access to fail.
  }
  // A folder made by an older version (or moved over from the predecessor)
  // may be open to others; the data folder itself is always made private.
  struct stat info {};
  if (::lstat(base.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & 077) != 0) {
    ::chmod(base.c_str(), info.st_mode & 0700);
  }
  followClaim(base);
  return result;
}

void makePrivateAtStart() {
  // The paths are read here: the environment is not read off this thread.
  const std::string data = path();
  const std::string config = paths::appending(paths::xdgConfigHome(), "Velmo");
  const bool walkData = file_io::makeFolderPrivate(data);
  const bool walkConfig = file_io::makeFolderPrivate(config);
  if (!walkData && !walkConfig) return;
  runDetached([data, config, walkData, walkConfig] {
    if (walkData) file_io::makePrivate(data, temporaryAge);
    if (walkConfig) file_io::makePrivate(config, temporaryAge);
  });
}

std::optional<Holder> claim(const std::string& folder, const std::string& socketPath) {
  try {
    file_io::createPrivateDirectories(folder);
  } catch (const file_io::FileError&) {
    // The lock's own open fails and says why.
  }
  Claim& current = currentClaim();
  std::lock_guard guard(current.lock);
  const int fd = file_io::lockFile(lockPath(folder), holderText(socketPath));
  if (fd < 0) {
    if (errno == EWOULDBLOCK) return holder(folder);
    logLine("couldn't lock the data folder " + folder + ": " + std::strerror(errno) +
            "; another Velmo could use it at the same time");
    return std::nullopt;
  }
  if (current.fd >= 0) ::close(current.fd);
  current.fd = fd;
  current.folder = folder;
  current.socketPath = socketPath;
  current.lossReported = false;
  return std::nullopt;
}

Holder holder(const std::string& folder) {
  Holder result;
  std::string text;
  try {
    text = file_io::readRegularFile(lockPath(folder), 8192);
  } catch (const file_io::FileError&) {
    return result;
  }
  std::string lines[3];
  std::size_t start = 0;
  for (std::string& line : lines) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break;
    line = text.substr(start, end - start);
    start = end + 1;
  }
  char* end = nullptr;
  const long pid = std::strtol(lines[0].c_str(), &end, 10);
  if (lines[0].empty() || *end != '\0' || pid <= 0) return result;
  result.pid = pid;
  result.host = lines[1];
  result.socketPath = lines[2];
  return result;
}

void releaseClaim() {
  Claim& current = currentClaim();
  std::lock_guard guard(current.lock);
  if (current.fd >= 0) ::close(current.fd);
  current.fd = -1;
  current.folder.clear();
  current.socketPath.clear();
}

}  // namespace velmo::VelmoFolder
