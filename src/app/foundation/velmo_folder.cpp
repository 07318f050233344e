#include "app/foundation/velmo_folder.h"

#include <sys/stat.h>

#include "app/foundation/async_wait.h"
#include "core/file_io.h"
#include "core/paths.h"

namespace velmo::VelmoFolder {

std::string url(const std::optional<std::string>& name) {
  // Evaluated afresh on every call, so a changed $XDG_DATA_HOME is followed.
  const std::string base = paths::appending(paths::xdgDataHome(), "Velmo");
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
  return result;
}

void makePrivateAtStart() {
  // The paths are read here: the environment is not read off this thread.
  const std::string data = paths::appending(paths::xdgDataHome(), "Velmo");
  const std::string config = paths::appending(paths::xdgConfigHome(), "Velmo");
  const bool walkData = file_io::makeFolderPrivate(data);
  const bool walkConfig = file_io::makeFolderPrivate(config);
  if (!walkData && !walkConfig) return;
  runDetached([data, config, walkData, walkConfig] {
    if (walkData) file_io::makePrivate(data, temporaryAge);
    if (walkConfig) file_io::makePrivate(config, temporaryAge);
  });
}

}  // namespace velmo::VelmoFolder
