// BackgroundWriter: one thread per file that runs the file's writes off the
// caller's thread, in order. A job submitted while another is still waiting
// replaces it (the newer job writes the newer state), so a burst of changes
// costs one write. flush() waits for everything submitted so far.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace velmo {

class BackgroundWriter {
 public:
  BackgroundWriter() = default;
  // Runs the job still waiting, then stops the thread.
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Queues the job, replacing one that has not started yet. The thread is
  // started on the first job.
  void submit(std::function<void()> job);
  // Returns once every job submitted before the call has run (or was
  // replaced by a later one that has run). Never call it from a job.
  void flush();

 private:
  void run(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::function<void()> pending_;
  std::uint64_t submitted_ = 0;  // jobs submitted so far
  std::uint64_t finished_ = 0;   // the count covered by the jobs that ran
  std::jthread thread_;
};

}  // namespace velmo
