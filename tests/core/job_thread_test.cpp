#include "core/job_thread.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "thread_end.h"

namespace velmo {
namespace VELMO_UNITY_ID {

// A worker whose one job was done holds no thread: the thread ends with the
// queue, and each later job (or burst of jobs) has a thread of its own.
TEST(JobThread, ItsThreadEndsWithTheQueueAndALaterJobStartsAnother) {
  JobThread jobs;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::atomic<pid_t> thread{0};
    jobs.post([&thread] { thread = ::gettid(); });
    jobs.waitUntilDone();
    ASSERT_NE(thread.load(), 0);
    ASSERT_NE(thread.load(), ::gettid());
    EXPECT_TRUE(test::threadEnds(thread.load()));
  }
}

TEST(JobThread, JobsRunInOrderAlsoThoseAJobQueues) {
  std::vector<std::string> ran;
  JobThread jobs;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  jobs.post([gate] { gate.wait(); });
  jobs.post([&] {
    ran.push_back("a");
    jobs.post([&] { ran.push_back("c"); });
  });
  jobs.post([&] { ran.push_back("b"); });
  release.set_value();
  jobs.waitUntilDone();
  jobs.waitUntilDone();
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
}

// Whatever is queued when the worker goes still runs, and jobs queued from
// several threads while threads end and start all run, each thread's in order.
TEST(JobThread, EveryQueuedJobRunsAlsoAtTheEndAndFromSeveralThreads) {
  std::vector<int> ran[2];
  {
    JobThread jobs;
    std::vector<std::jthread> queuers;
    for (int q = 0; q < 2; ++q) {
      queuers.emplace_back([&jobs, &ran, q] {
        for (int i = 0; i < 200; ++i) {
          jobs.post([&ran, q, i] { ran[q].push_back(i); });
          if (i % 7 == 0) jobs.waitUntilDone();
        }
      });
    }
    queuers.clear();
  }
  for (const auto& done : ran) {
    ASSERT_EQ(done.size(), 200u);
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
  }
}

}  // namespace VELMO_UNITY_ID
}  // namespace velmo
