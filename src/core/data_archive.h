// DataArchive: writes a folder into one zip archive, for "Export My Data".
//
// The archive holds one top entry named as the folder, then everything in
// it under that name, with each entry's Unix mode and time and UTF-8 names.
// Symbolic links are stored as links (their target text), never followed.
// Sockets, FIFOs and devices, the temporaries of atomic writes in progress
// (".<name>.<12>.tmp") and the archive itself with its temporaries are left
// out, so an archive saved inside the folder never holds itself.
//
// A file or folder in it that can't be opened (no permission, a damaged
// disk) is left out, and the write goes on with the rest: the write names
// what it left out.
//
// The archive is private (0600) and appears at `destination` only once it is
// complete: it is written under a temporary name beside it and renamed over
// it. A file that changed after the walk so that it can no longer be read, a
// full disk or a stop request fails the whole write with ArchiveError, and
// the destination stays as it was (a file that was there is unchanged, and
// no file is left behind). Blocks: run it on a worker thread.
#pragma once

#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace velmo {

class ArchiveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace DataArchive {

// The top folder entry's mode: the archive holds chats and memory.
inline constexpr unsigned topFolderMode = 0700;

// A file kept outside the folder that belongs with it (the settings file):
// stored as `name` inside the top folder ("Settings/defaults.json"), its
// own folders made as needed. A file that isn't there is left out.
struct Extra {
  std::string path;
  std::string name;
};

struct Options {
  // Runs after the folder was walked and before the files are read, with
  // the write's stop token (tests).
  std::function<void(std::stop_token)> afterWalk;
  std::vector<Extra> extras;
};

// A file or folder that could not be read, by its name inside the top
// folder ("History/…json", "Settings/defaults.json"), and why.
struct LeftOut {
  std::string name;
  std::string reason;
  friend bool operator==(const LeftOut&, const LeftOut&) = default;
};

// What it left out, by name. Throws ArchiveError; the message says
// what failed, for the log only.
std::vector<LeftOut> write(const std::string& source, const std::string& destination, std::stop_token stop = {},
                           const Options& options = {});

}  // namespace DataArchive

}  // namespace velmo
