// The app's data folder ($XDG_DATA_HOME/Velmo) and the entries in it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::VelmoFolder {

// The folder itself, or the named file or subfolder in it (one path
// component). Creates the folder, or the named subfolder when the name has no
// extension, on every call, private to the user (0700; an existing data
// folder open to others is made private); a failure to create is not
// reported (the caller's own read or write fails instead). A file is never
// created here, but for the lock of this process's claim (below), taken
// afresh when its file was removed.
std::string url(const std::optional<std::string>& name = std::nullopt);

// At the app's start, before any store writes: the data folder and the
// settings folder ($XDG_CONFIG_HOME/Velmo) become private to the user at
// once, and everything in them (file_io::makePrivate) on a thread of its own
// (runDetached), where temporary files left by writes that a crash or a
// power cut interrupted are removed too. That walk looks at every entry: for
// a user with years of chats, meetings and pictures it takes long enough to
// hold up the start, and a write that meets it is harmless (the stores write
// private files, and only temporaries older than temporaryAge go).
void makePrivateAtStart();
// Temporary files changed more recently than this are left alone: another
// Velmo process (the MCP server mode) may still be writing them.
inline constexpr std::chrono::seconds temporaryAge{60};

// One app per data folder, whatever runtime folder each start has (a start
// from a shell without $XDG_RUNTIME_DIR beside the desktop's app): the
// running app holds a lock on the file beside its data folder named as the
// folder and `lockSuffix` ("Velmo.lock"), which says who holds it (its
// process id, its host, and the socket where it takes the arguments of
// later starts). Beside the folder, not in it: the user removes the folder
// to delete everything, and restores it by unpacking an export, while the
// app runs, and neither may leave the folder unclaimed. It also locks the
// folder itself, which holds while the file is removed, replaced by a folder
// or a link, or can't be opened (one a start with sudo left, owned by root).
// Flocks, which the kernel lets go of however the process ends, and which
// hold across the hosts of a shared home folder.
inline constexpr std::string_view lockSuffix = ".lock";

struct Holder {
  long pid = 0;  // 0 when the lock's file says nothing (yet)
  std::string host;
  std::string socketPath;  // "" when that app listens nowhere
  // False when no lock could be taken here (a file system that locks
  // nothing) and the lock's file names a process that runs on this computer:
  // it may be a Velmo, or a process that took a gone one's number.
  bool locked = true;
  friend bool operator==(const Holder&, const Holder&) = default;
};

// Why the data folder's lock file could not be used, for the user.
struct LockTrouble {
  std::string path;  // the lock's file
  // What is at the path: "a folder", "a link", "a FIFO", "a file Velmo may
  // not open"; empty for another user's file (below), or when the file is
  // fine but its file system locks nothing.
  std::string what;
  std::string reason;  // the system's sentence ("Permission denied")
  // The user whose file it is, when it is another's ("root", left by a
  // start with sudo).
  std::string owner;
  // Whether the folder itself is locked: a second Velmo is still kept out.
  bool guarded = false;
  friend bool operator==(const LockTrouble&, const LockTrouble&) = default;
};

// Takes the lock of the data folder `folder` (the folder made as url()
// makes it) for this process, naming `socketPath`. Nothing when this
// process holds it now, also when no lock can be made there (the log says
// so, lockTrouble() says why, and the app runs without it); the holder when
// another process, or another claim of this one, holds it, and, where
// nothing can be locked, the process the lock's file names while it runs
// (locked false) unless `overNamed`. One claim per process: a later one of
// another folder replaces it.
std::optional<Holder> claim(const std::string& folder, const std::string& socketPath, bool overNamed = false);
// Why this process's claim could not use the lock's file; nothing while it
// can, or where the trouble is not the user's to mend (a read-only disk).
std::optional<LockTrouble> lockTrouble();
// Who holds the lock of `folder`, as its file says.
Holder holder(const std::string& folder);
// Takes this process's claim of `folder` afresh where the lock's file or the
// folder is no longer the one it locked (removed, or put back from a backup),
// as url() does. The running app calls it as the entries beside the folder
// change: the stores make their paths once, so nothing else would.
void renewClaim(const std::string& folder);
// Lets this process's lock go.
void releaseClaim();
// The data folder's path, made nothing of ($XDG_DATA_HOME/Velmo).
std::string path();

}  // namespace velmo::VelmoFolder
