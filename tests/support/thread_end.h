// Waiting for one of the process's threads to end, by its thread id.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace velmo::test {

// Whether the thread `id` (gettid) of this process ended before `limit`
// passed; a thread that has ended is no longer among the process's tasks,
// joined or not.
inline bool threadEnds(pid_t id, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const std::string task = "/proc/self/task/" + std::to_string(id);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::filesystem::exists(task)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace velmo::test
