#include "core/unreadable_file.h"

#include <filesystem>

#include "core/file_io.h"
#include "core/log.h"
#include "core/paths.h"

namespace velmo {

BackgroundWriter::Preparation UnreadableFile::preparation() const {
  return [file = file_, pending = pending_] {
    if (!pending->load()) return true;
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(file, error))) {
      try {
        const std::string aside = file_io::moveAside(file);
        logLine(paths::lastComponent(file) + " could not be read; it was moved to " + paths::lastComponent(aside));
      } catch (const file_io::FileError& e) {
        logLine("couldn't keep the unreadable " + paths::lastComponent(file) + " aside, so it is not written: " +
                e.what());
        throw;  // the save failed, and is tried again
      }
    }
    pending->store(false);
    return true;
  };
}

}  // namespace velmo
