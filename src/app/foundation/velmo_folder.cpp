#include "app/foundation/velmo_folder.h"

#include <sys/stat.h>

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
  file_io::makePrivate(paths::appending(paths::xdgDataHome(), "Velmo"), temporaryAge);
  file_io::makePrivate(paths::appending(paths::xdgConfigHome(), "Velmo"), temporaryAge);
}

}  // namespace velmo::VelmoFolder
