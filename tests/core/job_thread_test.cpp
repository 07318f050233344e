#include "core/job_thread.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/background_writer.h"
#include "thread_end.h"
#include "threads_refused.h"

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

// The two workers that run jobs on a thread that lasts as long as its queue,
// behind one face.
struct Queue {
  virtual ~Queue() = default;
  virtual void post(std::function<void()> job) = 0;
  virtual void wait() = 0;
};

struct OnJobThread : Queue {
  JobThread jobs;
  void post(std::function<void()> job) override { jobs.post(std::move(job)); }
  void wait() override { jobs.waitUntilDone(); }
};

struct OnWriter : Queue {
  BackgroundWriter writer;
  int posted = 0;
  // Each job a key of its own: none replaces another.
  void post(std::function<void()> job) override { writer.submit(std::move(job), std::to_string(++posted)); }
  void wait() override { writer.flush(); }
};

const std::pair<const char*, std::function<std::unique_ptr<Queue>()>> kQueues[] = {
    {"JobThread", [] { return std::make_unique<OnJobThread>(); }},
    {"BackgroundWriter", [] { return std::make_unique<OnWriter>(); }},
};

bool becomes(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Holds the end of the thread that made it until `gate` opens: what a thread
// does after its last job (its thread_local objects go) can take a while,
// and a loaded machine may not run it for a while.
struct HeldEnd {
  std::shared_future<void> gate;
  std::atomic<bool>* reached = nullptr;
  ~HeldEnd() {
    if (reached == nullptr) return;
    reached->store(true);
    gate.wait();
  }
};
thread_local HeldEnd heldEnd;

// Whoever queues (a store on the GUI thread) never waits for the thread that
// took the last job to be gone.
TEST(JobThread, QueueingNeverWaitsForTheThreadBeforeToEnd) {
  for (const auto& [name, make] : kQueues) {
    SCOPED_TRACE(name);
    std::promise<void> release;
    std::atomic<bool> ending{false};
    std::atomic<bool> ran{false};
    auto queue = make();
    queue->post([&ending, gate = release.get_future().share()] {
      heldEnd.gate = gate;
      heldEnd.reached = &ending;
    });
    ASSERT_TRUE(becomes([&] { return ending.load(); }));
    auto posting = std::async(std::launch::async, [&] { queue->post([&ran] { ran = true; }); });
    const bool returned = becomes([&] { return posting.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    release.set_value();
    posting.get();
    EXPECT_TRUE(returned);
    queue->wait();
    EXPECT_TRUE(ran.load());
  }
}

// A system at its thread limit gives no thread: nothing queued is lost or
// throws at whoever queued; the jobs run, in order, at the wait or the end.
TEST(JobThread, WithoutAThreadTheJobsRunAtTheWaitAndAtTheEnd) {
  ASSERT_TRUE(test::refuseNewThreads());
  for (const auto& [name, make] : kQueues) {
    SCOPED_TRACE(name);
    std::vector<int> ran;
    {
      auto queue = make();
      ASSERT_NO_THROW(queue->post([&ran] { ran.push_back(1); }));
      queue->wait();
      EXPECT_EQ(ran, std::vector<int>{1});
      ASSERT_NO_THROW(queue->post([&ran] { ran.push_back(2); }));
      ASSERT_NO_THROW(queue->post([&ran] { ran.push_back(3); }));
    }
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  }
}

}  // namespace VELMO_UNITY_ID
}  // namespace velmo
