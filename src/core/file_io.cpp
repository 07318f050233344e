#include "core/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <climits>
#include <limits>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/random_bytes.h"

namespace velmo::file_io {

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

std::string reason(int error) { return std::system_category().message(error); }

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
  throw FileError("Could not " + what + " \"" + path + "\": " + reason(error) + ".", error);
}

std::string parentFolder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name nobody else will pick: 12 random letters and digits.
std::string randomSuffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[12];
  if (!fillRandomBytes(bytes, sizeof bytes)) {
    const int error = errno;
    throw FileError("Could not create a temporary file name: " + reason(error) + ".", error);
  }
  std::string out;
  for (const unsigned char b : bytes) out.push_back(kChars[b % 62]);
  return out;
}

bool writeAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace


namespace {

// Reads an open file to its end, or until more than `maxBytes` are in `out`,
// and closes it; a read error closes it too and throws.
void readToEnd(int fd, const std::string& path, std::string& out, std::size_t maxBytes) {
  char buffer[65536];
  while (out.size() <= maxBytes) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      fail("read the file", path, error);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
}

}  // namespace

std::string kindOfFile(unsigned mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISREG(mode)) return "a regular file";
  return "an unknown kind of file";
}

std::string readRegularFile(const std::string& path, std::size_t maxBytes) {
  // A device is not even opened (opening some does something); what is
  // opened is looked at again, as the path may change meanwhile.
  if (struct stat before {}; ::stat(path.c_str(), &before) == 0 && (S_ISCHR(before.st_mode) || S_ISBLK(before.st_mode)))
    throw FileError("Could not read the file \"" + path + "\": it is " + kindOfFile(before.st_mode) +
                        ", not a regular file.",
                    EINVAL);
  int fd;
  do {
    // Non-blocking, so a FIFO with no writer does not hold the open.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) fail("read the file", path, errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    fail("read the file", path, error);
  }
  if (S_ISDIR(info.st_mode)) {
    ::close(fd);
    fail("read the file", path, EISDIR);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    throw FileError("Could not read the file \"" + path + "\": it is " + kindOfFile(info.st_mode) +
                        ", not a regular file.",
                    EINVAL);
  }
  if (static_cast<std::uintmax_t>(info.st_size) > maxBytes) {
    ::close(fd);
    fail("read the file", path, EFBIG);
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(info.st_size));
  readToEnd(fd, path, out, maxBytes);
  // The file grew while it was read.
  if (out.size() > maxBytes) fail("read the file", path, EFBIG);
  return out;
}

std::string readFile(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) fail("read the file", path, errno);
  std::string out;
  struct stat info {};
  if (::fstat(fd, &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      ::close(fd);
      fail("read the file", path, EISDIR);
    }
    if (S_ISREG(info.st_mode) && info.st_size > 0) out.reserve(static_cast<std::size_t>(info.st_size));
  }
  readToEnd(fd, path, out, std::numeric_limits<std::size_t>::max());
  return out;
}

namespace {

constexpr std::string_view kTemporaryEnd = ".tmp";
constexpr std::size_t kRandomLength = 12;

// The names of a file's extended attributes (by path or, with fd >= 0, of
// the open file); empty where the file system has none.
std::vector<std::string> attributeNames(const std::string& path, int fd) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const ssize_t size = fd >= 0 ? ::flistxattr(fd, nullptr, 0) : ::listxattr(path.c_str(), nullptr, 0);
    if (size <= 0) return {};
    std::vector<char> list(static_cast<std::size_t>(size));
    const ssize_t n = fd >= 0 ? ::flistxattr(fd, list.data(), list.size()) : ::listxattr(path.c_str(), list.data(), list.size());
    if (n < 0 && errno == ERANGE) continue;  // one was added meanwhile
    if (n <= 0) return {};
    std::vector<std::string> names;
    for (const char* p = list.data(); p < list.data() + n; p += std::strlen(p) + 1) names.emplace_back(p);
    return names;
  }
  return {};
}

// Tags and ACL entries are the user's and must come along; the others
// (trusted.*, security.*) need privileges the process may lack, so those
// are carried where the system allows.
bool mustCarry(const std::string& name) {
  return name.starts_with("user.") || name.starts_with("system.posix_acl_");
}

// Gives the open replacement `fd` the extended attributes (tags, ACL
// entries) of the file at `from`, and drops any it got that `from` lacks
// (a folder's default ACL). Returns 0 or the error that must stop the write.
int carryAttributes(const std::string& from, int fd) {
  const std::vector<std::string> names = attributeNames(from, -1);
  for (const std::string& name : attributeNames("", fd)) {
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    if (::fremovexattr(fd, name.c_str()) != 0 && mustCarry(name) && errno != ENODATA) return errno;
  }
  for (const std::string& name : names) {
    // The system drops a program's capabilities whenever it is written to.
    if (name == "security.capability") continue;
    std::vector<char> value;
    ssize_t n = -1;
    for (int attempt = 0; attempt < 8; ++attempt) {
      n = ::getxattr(from.c_str(), name.c_str(), nullptr, 0);
      if (n < 0) break;
      value.resize(static_cast<std::size_t>(n));
      n = ::getxattr(from.c_str(), name.c_str(), value.data(), value.size());
      if (n >= 0 || errno != ERANGE) break;
    }
    if (n < 0) {
      if (errno == ENODATA) continue;  // removed meanwhile
      if (mustCarry(name)) return errno;
      continue;
    }
    if (::fsetxattr(fd, name.c_str(), value.data(), static_cast<std::size_t>(n), 0) != 0 && mustCarry(name))
      return errno;
  }
  return 0;
}

// The owner and group of `existing`, as far as the process may give them:
// root gives both, others may still keep a group they belong to.
void carryOwner(int fd, const struct stat& existing) {
  struct stat made {};
  if (::fstat(fd, &made) != 0) return;
  if (made.st_uid == existing.st_uid && made.st_gid == existing.st_gid) return;
  if (::fchown(fd, existing.st_uid, existing.st_gid) == 0) return;
  if (made.st_gid != existing.st_gid) static_cast<void>(::fchown(fd, static_cast<uid_t>(-1), existing.st_gid));
}

bool writeAllAt(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Puts `bytes` into the open file in place of what it held, durably.
int rewrite(int fd, std::string_view bytes) {
  if (!writeAllAt(fd, bytes)) return errno;
  if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) return errno;
  if (::fsync(fd) != 0) return errno;
  return 0;
}

// A file with more than one name is one file: renaming a new one over this
// name would leave the others with the old text. It is written in place,
// after its text is copied beside it; the copy puts it back if the write
// fails and goes once the new text is whole.
void writeInPlace(const std::string& target, const std::string& path, std::string_view bytes) {
  int fd;
  do {
    fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) fail("write the file", path, errno);
  Descriptor file(fd);
  std::string old;
  // readToEnd closes what it reads; the file stays open for the rewrite.
  readToEnd(::dup(fd), path, old, std::numeric_limits<std::size_t>::max());

  std::string backup;
  int copy = -1;
  for (int attempt = 0; attempt < 100 && copy < 0; ++attempt) {
    backup = temporaryPathBeside(target);
    // The old text may be private: only the owner reads the copy.
    copy = ::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (copy < 0 && errno != EEXIST && errno != EINTR) fail("write the file", path, errno);
  }
  if (copy < 0) fail("write the file", path, EEXIST);
  if (!writeAll(copy, old) || ::fsync(copy) != 0) {
    const int error = errno;
    ::close(copy);
    ::unlink(backup.c_str());
    fail("write the file", path, error);
  }
  ::close(copy);

  if (const int error = rewrite(fd, bytes); error != 0) {
    if (rewrite(fd, old) == 0) {
      ::unlink(backup.c_str());
      fail("write the file", path, error);
    }
    throw FileError("Could not write the file \"" + path + "\": " + reason(error) + ". Its previous text is in \"" +
                    backup + "\".");
  }
  ::unlink(backup.c_str());
}

void writeAtomically(const std::string& path, std::string_view bytes, unsigned newFileMode, bool keepMode) {
  if (path.empty()) throw FileError("Could not write the file: no file name was given.");
  // Writing through a symbolic link replaces the file it points to, not the link.
  const std::string target = writeTarget(path);

  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) fail("write the file", path, EISDIR);
  if (keepMode && exists && S_ISREG(existing.st_mode) && existing.st_nlink > 1) return writeInPlace(target, path, bytes);

  const std::string folder = parentFolder(target);
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = temporaryPathBeside(target);
    // New files get newFileMode less the umask, as any created file would.
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(newFileMode & 07777));
    if (fd < 0 && errno != EEXIST && errno != EINTR) fail("write the file", path, errno);
  }
  if (fd < 0) fail("write the file", path, EEXIST);

  auto abandon = [&](int error) {
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    fail("write the file", path, error);
  };
  if (!writeAll(fd, bytes)) abandon(errno);
  if (::fsync(fd) != 0) abandon(errno);
  // An edited file keeps what it carries beside its text: owner, tags, ACL.
  if (keepMode && exists) {
    carryOwner(fd, existing);
    if (const int error = carryAttributes(target, fd); error != 0) abandon(error);
  }
  // An existing file keeps its mode (a script stays executable), unless the
  // file is to have the given one; the umask has no say in that either.
  if (keepMode ? exists && ::fchmod(fd, existing.st_mode & 07777) != 0
               : ::fchmod(fd, static_cast<mode_t>(newFileMode & 07777)) != 0)
    abandon(errno);
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) abandon(errno);
  if (::rename(temporary.c_str(), target.c_str()) != 0) abandon(errno);

  // Make the rename itself durable; a failure here leaves the new file in place.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace

std::string writeTarget(const std::string& path) {
  std::string current = path;
  // As many links as the system itself follows.
  for (int followed = 0; followed < 40; ++followed) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    if (char* resolved = ::realpath(current.c_str(), nullptr)) {
      std::string out = resolved;
      std::free(resolved);
      return out;
    }
    // A link to nothing yet: one step along it.
    std::vector<char> link(PATH_MAX);
    const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
    if (n < 0) fail("write the file", path, errno);
    if (static_cast<std::size_t>(n) == link.size()) fail("write the file", path, ENAMETOOLONG);
    const std::string next(link.data(), static_cast<std::size_t>(n));
    current = !next.empty() && next.front() == '/' ? next : parentFolder(current) + "/" + next;
  }
  fail("write the file", path, ELOOP);
}

void writeFileAtomically(const std::string& path, std::string_view bytes, unsigned newFileMode) {
  writeAtomically(path, bytes, newFileMode, true);
}

void writePrivateFile(const std::string& path, std::string_view bytes, unsigned mode) {
  writeAtomically(path, bytes, mode, false);
}

void createDirectories(const std::string& path, unsigned mode) {
  if (path.empty()) throw FileError("Could not create a folder: no folder name was given.");
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    const std::string prefix = path.substr(0, pos);
    if (prefix.empty() || prefix.back() == '/') continue;
    if (::mkdir(prefix.c_str(), static_cast<mode_t>(mode & 07777)) == 0) continue;
    const int error = errno;
    struct stat info {};
    if (::stat(prefix.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) continue;
      fail("create the folder", path, ENOTDIR);
    }
    fail("create the folder", path, error);
  }
}

namespace {

// A folder others share (the root, /tmp and its like, marked sticky) is
// never the app's own to close, whoever owns it.
bool isSharedFolder(const std::string& path, const struct stat& info) {
  return (info.st_mode & S_ISVTX) != 0 || path.find_first_not_of('/') == std::string::npos;
}

}  // namespace

void createPrivateDirectories(const std::string& path) {
  createDirectories(path, 0700);
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & 077) != 0 &&
      info.st_uid == ::getuid() && !isSharedFolder(path, info))
    ::chmod(path.c_str(), info.st_mode & 07700);
}

std::string temporaryPathBeside(const std::string& path) {
  const std::string folder = parentFolder(path);
  // Keep the name within NAME_MAX whatever the length of the target's name.
  const std::string stem = baseName(path).substr(0, 200);
  return (folder == "/" ? "" : folder) + "/." + stem + "." + randomSuffix() + std::string(kTemporaryEnd);
}

bool isAtomicWriteTemporary(std::string_view name) {
  // "." + at least one character of the name + "." + the random part + ".tmp"
  if (name.size() < 1 + 1 + 1 + kRandomLength + kTemporaryEnd.size() || name.front() != '.' ||
      !name.ends_with(kTemporaryEnd))
    return false;
  name.remove_suffix(kTemporaryEnd.size());
  const std::string_view random = name.substr(name.size() - kRandomLength);
  const bool alphanumeric = std::all_of(random.begin(), random.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
  return alphanumeric && name[name.size() - kRandomLength - 1] == '.';
}

namespace {

void makePrivateEntries(const std::string& folder, int depth, std::size_t& budget,
                        std::chrono::system_clock::time_point removeBefore) {
  // Deep or huge trees are not the app's own: stop there.
  if (depth > 32) return;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> folders;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (budget == 0) break;
    --budget;
    const std::string path = folder + "/" + std::string(name);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || info.st_uid != ::getuid()) continue;
    if (S_ISDIR(info.st_mode)) {
      if ((info.st_mode & 077) != 0) ::chmod(path.c_str(), info.st_mode & 07700);
      folders.push_back(path);
    } else if (S_ISREG(info.st_mode)) {
      const auto changed = std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
      if (isAtomicWriteTemporary(name) && changed < removeBefore) {
        ::unlink(path.c_str());
        continue;
      }
      if ((info.st_mode & 077) != 0) ::chmod(path.c_str(), info.st_mode & 07700);
    }
  }
  ::closedir(dir);
  for (const std::string& path : folders) makePrivateEntries(path, depth + 1, budget, removeBefore);
}

}  // namespace

bool makeFolderPrivate(const std::string& folder) {
  struct stat info {};
  if (folder.empty() || ::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
      isSharedFolder(folder, info))
    return false;
  if ((info.st_mode & 077) != 0) ::chmod(folder.c_str(), info.st_mode & 07700);
  return true;
}

void makePrivate(const std::string& folder, std::chrono::seconds temporaryAge) {
  if (!makeFolderPrivate(folder)) return;
  std::size_t budget = 200'000;
  makePrivateEntries(folder, 0, budget, std::chrono::system_clock::now() - temporaryAge);
}

}  // namespace velmo::file_io

namespace velmo::file_io {

int renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int error = errno;
  if (error != EINVAL && error != ENOSYS) return error;
  // A file system without the no-replace rename: a hard link fails the same
  // way on an existing name.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) == 0) return 0;
  const int unlinkError = errno;
  ::unlink(to.c_str());
  return unlinkError;
}

std::string moveAside(const std::string& path, std::string_view suffix) {
  const std::string base = path + std::string(suffix);
  for (int n = 1; n < 1000; ++n) {
    const std::string target = n == 1 ? base : base + "." + std::to_string(n);
    // Never replaces an existing name, also when another process picks the
    // same one at the same moment.
    const int error = renameNoReplace(path, target);
    if (error == 0) return target;
    if (error != EEXIST) fail("move aside", path, error);
  }
  fail("move aside", path, EEXIST);
}

int lockFile(const std::string& path, std::string_view holder) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  // A read-only folder: an existing lock file still locks.
  if (fd < 0 && (errno == EROFS || errno == EACCES)) {
    const int error = errno;
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) errno = error;
  }
  if (fd < 0) return -1;
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, holder.data(), holder.size(), 0);
  return fd;
}

bool isReadOnly(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  return (info.st_mode & 0222) == 0 || (::access(path.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS));
}

std::string readOnlyRefusal(const std::string& path) { return path + " is read-only; Velmo won't change it."; }

}  // namespace velmo::file_io
