#include "app/foundation/velmo_folder.h"

#include "core/file_io.h"
#include "core/paths.h"

namespace velmo::VelmoFolder {

std::string url(const std::optional<std::string>& name) {
  // Evaluated afresh on every call, so a changed $XDG_DATA_HOME is followed.
  const std::string base = paths::appending(paths::xdgDataHome(), "Velmo");
  const std::string result = name ? paths::appending(base, *name) : base;
  const std::string folder = paths::extension(result).empty() ? result : base;
  try {
    file_io::createDirectories(folder);
  } catch (const file_io::FileError&) {
    // Left to the caller's own file access to fail.
  }
  return result;
}

}  // namespace velmo::VelmoFolder
