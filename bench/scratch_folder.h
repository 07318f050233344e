// Folders of a benchmark's own under the temporary directory, removed when
// the process that made them ends normally: a run leaves nothing behind,
// however large the data it made (a side run in a forked child leaves its
// parent's folders alone).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace velmo::bench {

namespace scratch_detail {

struct Made {
  pid_t owner = ::getpid();
  std::mutex mutex;
  std::vector<std::string> folders;
};

inline Made& made() {
  static Made* state = new Made;  // outlives every static that may still use a folder
  return *state;
}

inline void removeAll() {
  Made& state = made();
  if (::getpid() != state.owner) return;
  const std::lock_guard lock(state.mutex);
  std::error_code ignored;
  for (const std::string& folder : state.folders) std::filesystem::remove_all(folder, ignored);
  state.folders.clear();
}

}  // namespace scratch_detail

// A new, empty folder "<temporary directory>/<name>-XXXXXX", removed with
// everything in it when the process exits.
inline std::string scratchFolder(const std::string& name = "velmo-bench") {
  std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  scratch_detail::Made& state = scratch_detail::made();
  static const bool registered = (std::atexit(scratch_detail::removeAll), true);
  (void)registered;
  const std::lock_guard lock(state.mutex);
  state.folders.push_back(pattern);
  return pattern;
}

}  // namespace velmo::bench
