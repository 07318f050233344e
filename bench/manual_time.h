// The figure a manually timed benchmark gives each iteration
// (state.SetIterationTime(timed([&] { ... }))): the work's time on this
// thread's processor clock, or on the wall clock when VELMO_BENCH_WALL is
// set. A loaded machine stretches the wall time with waits for the
// processor that say nothing of the code being measured.
#pragma once

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <functional>

namespace velmo::bench {

// Seconds of processor time this thread has used.
inline double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Seconds `work` took, on the clock described above.
inline double timed(const std::function<void()>& work) {
  static const bool wall = std::getenv("VELMO_BENCH_WALL") != nullptr;
  if (wall) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double start = threadSeconds();
  work();
  return threadSeconds() - start;
}

}  // namespace velmo::bench
