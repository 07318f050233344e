#include "app/foundation/velmo_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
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
  int fd = -1;        // the lock's file
  int folderFd = -1;  // the folder itself
  std::string folder;
  std::string socketPath;
  bool lossReported = false;
  std::optional<LockTrouble> trouble;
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

bool sameFile(int fd, const std::string& path) {
  struct stat held {};
  struct stat there {};
  return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &there) == 0 && held.st_dev == there.st_dev &&
         held.st_ino == there.st_ino;
}

// A lock on the folder itself: its descriptor, or -1 with errno.
int lockFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked == 0) return fd;
  const int error = errno;
  ::close(fd);
  errno = error;
  return -1;
}

// Names this process in the lock's file where it could not be locked, so
// that a later start finds it; nothing is done with anything but a file.
void nameHolderIn(const std::string& file, const std::string& text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::ftruncate(fd, 0) == 0)
    (void)!::pwrite(fd, text.data(), text.size(), 0);
  ::close(fd);
}

bool runs(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

// What is wrong with the lock's file that `error` came from; nothing where
// the user has nothing to mend (a read-only disk, with the folder locked).
std::optional<LockTrouble> troubleWith(const std::string& file, int error, bool guarded) {
  LockTrouble trouble;
  trouble.path = file;
  trouble.reason = std::strerror(error);
  trouble.guarded = guarded;
  struct stat info {};
  if (::lstat(file.c_str(), &info) == 0) {
    if (S_ISLNK(info.st_mode)) {
      trouble.what = "a link";
    } else if (!S_ISREG(info.st_mode)) {
      trouble.what = file_io::kindOfFile(info.st_mode);
    } else if (error == EACCES || error == EPERM) {
      if (info.st_uid != ::getuid()) {
        const struct passwd* owner = ::getpwuid(info.st_uid);
        trouble.owner = owner != nullptr ? owner->pw_name : std::to_string(info.st_uid);
      } else {
        trouble.what = "a file Velmo may not open";
      }
    }
  }
  if (trouble.what.empty() && trouble.owner.empty() && guarded && (error == EROFS || error == ENOSPC || error == EDQUOT))
    return std::nullopt;
  return trouble;
}

// The lock is taken afresh when its file is not the one this process
// locked (removed by hand, or with a backup put back), and so is the
// folder's own when the folder was made again: otherwise a later start
// would find the folder free.
void followClaim(const std::string& folder) {
  Claim& claim = currentClaim();
  std::lock_guard guard(claim.lock);
  if (claim.folder != folder) return;
  if (claim.folderFd >= 0 && !sameFile(claim.folderFd, folder)) {
    if (const int fd = lockFolder(folder); fd >= 0) {
      ::close(claim.folderFd);
      claim.folderFd = fd;
    }
  }
  if (claim.fd < 0) return;
  const std::string file = lockPath(folder);
  if (sameFile(claim.fd, file)) return;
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

std::optional<Holder> claim(const std::string& folder, const std::string& socketPath, bool overNamed) {
  try {
    file_io::createPrivateDirectories(folder);
  } catch (const file_io::FileError&) {
    // The lock's own open fails and says why.
  }
  Claim& current = currentClaim();
  std::lock_guard guard(current.lock);
  // The folder first: held by another start, it says so whatever its lock
  // file is like.
  const int folderFd = lockFolder(folder);
  if (folderFd < 0 && errno == EWOULDBLOCK) return holder(folder);
  const std::string file = lockPath(folder);
  const int fd = file_io::lockFile(file, holderText(socketPath));
  const int error = errno;
  if (fd < 0 && error == EWOULDBLOCK) {
    if (folderFd >= 0) ::close(folderFd);
    return holder(folder);
  }
  std::optional<LockTrouble> trouble;
  if (fd < 0) {
    trouble = troubleWith(file, error, folderFd >= 0);
    if (folderFd >= 0) {
      logLine("couldn't lock " + file + " (" + std::strerror(error) + "); the data folder itself is locked");
    } else {
      // Nothing locks here: a process the file names and that runs may be
      // the Velmo of the folder.
      Holder named = holder(folder);
      if (!overNamed && named.pid > 0 && named.socketPath != socketPath &&
          named.host == ThisMachine::currentHostName() && runs(named.pid)) {
        named.locked = false;
        return named;
      }
      logLine("couldn't lock the data folder " + folder + ": " + std::strerror(error) +
              "; another Velmo could use it at the same time");
      nameHolderIn(file, holderText(socketPath));
    }
  }
  if (current.fd >= 0) ::close(current.fd);
  if (current.folderFd >= 0) ::close(current.folderFd);
  current.fd = fd;
  current.folderFd = folderFd;
  current.folder = folder;
  current.socketPath = socketPath;
  current.lossReported = false;
  current.trouble = std::move(trouble);
  return std::nullopt;
}

std::optional<LockTrouble> lockTrouble() {
  Claim& current = currentClaim();
  std::lock_guard guard(current.lock);
  return current.trouble;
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

void renewClaim(const std::string& folder) { followClaim(folder); }

void releaseClaim() {
  Claim& current = currentClaim();
  std::lock_guard guard(current.lock);
  if (current.fd >= 0) ::close(current.fd);
  if (current.folderFd >= 0) ::close(current.folderFd);
  current.fd = -1;
  current.folderFd = -1;
  current.trouble.reset();
  current.folder.clear();
  current.socketPath.clear();
}

}  // namespace velmo::VelmoFolder
