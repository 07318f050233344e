// Reading and atomically writing files.
#pragma once

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmo::file_io {

class FileError : public std::runtime_error {
 public:
  explicit FileError(const std::string& message, int code = 0) : std::runtime_error(message), code_(code) {}
  // The system's error number behind the failure (ENOSPC, EROFS, ...); 0
  // when the failure came from no call of the system.
  int code() const noexcept { return code_; }

 private:
  int code_;
};

// An open file descriptor of ours, closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor();
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Whole file as bytes; throws FileError with a readable sentence.
std::string readFile(const std::string& path);
// The same for a file another program keeps: only a regular file of at most
// `maxBytes` is read, and opening never waits (a FIFO or a device at the path
// is refused instead of blocking the reader); throws FileError otherwise.
std::string readRegularFile(const std::string& path, std::size_t maxBytes);
// What a file of this mode (st_mode) is, for a sentence: "a FIFO", "a
// folder", "a character device" and so on.
std::string kindOfFile(unsigned mode);
// Writes to a temporary file in the same folder, fsyncs, keeps the permission
// bits of an existing file (else `newFileMode`), and renames over `path`.
void writeFileAtomically(const std::string& path, std::string_view bytes, unsigned newFileMode = 0644);
// The file a write to `path` replaces or makes: where its symbolic links
// lead, also when the last of them leads to no file yet; `path` itself when
// it is no link. Throws FileError for a loop of links.
std::string writeTarget(const std::string& path);
// Creates the folder and its parents (mode 0755 unless given).
void createDirectories(const std::string& path, unsigned mode = 0755);

// The app's own files and folders, which only the user may open.
// As writeFileAtomically, but the file ends with `mode` also when it existed
// with another one.
void writePrivateFile(const std::string& path, std::string_view bytes, unsigned mode = 0600);
// Creates the folder and its parents (new ones 0700) and makes the folder
// itself private (no access for group and others) also when it existed.
void createPrivateDirectories(const std::string& path);
// Whether `name` is that of the temporary file of an atomic write
// (".<name>.<12 letters and digits>.tmp").
bool isAtomicWriteTemporary(std::string_view name);
// A new name of that form beside `path`, in its folder, for a file that
// takes `path`'s name once it is whole.
std::string temporaryPathBeside(const std::string& path);
// Goes through a folder of the app's own and everything in it (symbolic links
// are not followed): takes every access of group and others away from its
// folders and files (the owner's own bits stay, an executable stays
// executable) and removes the temporary files of atomic writes that were
// interrupted, those last changed more than `temporaryAge` ago (younger ones
// may belong to a write still under way). Only what the user owns is
// changed. Nothing is reported: what cannot be changed is left as it is.
void makePrivate(const std::string& folder, std::chrono::seconds temporaryAge);
// The same for the folder alone, not what is in it: returns whether it is
// one that makePrivate would go through.
bool makeFolderPrivate(const std::string& folder);

}  // namespace velmo::file_io

namespace velmo::file_io {

// Renames `from` to `to` unless something is at `to` (also something that
// appears meanwhile). On a file system without the no-replace rename a hard
// link and an unlink do the same for anything but a folder. 0, or the
// errno of the failure (EEXIST: something is there); `from` is then where
// it was.
int renameNoReplace(const std::string& from, const std::string& to);

// Moves a file that could not be read out of the way, to "<path><suffix>",
// else "<path><suffix>.2", ".3" and so on: an earlier copy is never
// overwritten. Gives the new path; throws FileError when the file could not
// be moved (it is then still where it was), also when the 999 names are taken.
std::string moveAside(const std::string& path, std::string_view suffix = ".unreadable");

// An exclusive lock (flock) on the file at `path`, taken without waiting;
// the file is made (0600) when it is not there, and a link at the path is
// not followed. Once taken, `holder` replaces what the file said: who holds
// it, for a later process that finds it held (a holder text that cannot be
// written, as in a read-only folder, is left out; the lock holds without
// it). The kernel lets the lock go when its descriptor closes or the process
// ends, however it ends. The lock's descriptor (closed on exec), or -1 with
// errno: EWOULDBLOCK when another open of the file holds it.
int lockFile(const std::string& path, std::string_view holder);

// Whether the file a write to `path` would replace is marked read-only: no
// one may write it (no write bit, which stops root too, whom the permission
// bits don't), or this user may not. False when there is no file yet.
bool isReadOnly(const std::string& path);
// What a write refused for that says: "<path> is read-only; Velmo won't
// change it."
std::string readOnlyRefusal(const std::string& path);

}  // namespace velmo::file_io
