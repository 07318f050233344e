#include "platform/boot_clock.h"
#include "qt/wait_until.h"

#include <gtest/gtest.h>
#include <time.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <map>
#include <string>
#include <vector>

namespace velmo {
namespace VELMO_UNITY_ID {

using namespace std::chrono_literals;

using testing::waitUntil;

std::chrono::nanoseconds clockNow(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

TEST(BootClock, TheSystemClockIsTheOneThatCountsSleep) {
  const auto before = clockNow(CLOCK_BOOTTIME);
  const auto now = BootClock::system().now();
  const auto after = clockNow(CLOCK_BOOTTIME);
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
  // Never behind the monotonic clock, which stops in sleep.
  EXPECT_GE(BootClock::system().now(), clockNow(CLOCK_MONOTONIC));
}

TEST(BootClock, AlarmsFireFromTheEventLoopNotBeforeTheirMomentAndCancelledOnesNever) {
  BootClock& clock = BootClock::system();
  std::map<std::string, BootClock::Duration> fired;
  const auto start = clock.now();
  auto record = [&](const std::string& name) { return [&, name] { fired[name] = clock.now(); }; };
  auto late = clock.schedule(start + 150ms, record("late"));
  auto cancelled = clock.schedule(start + 50ms, record("cancelled"));
  auto early = clock.schedule(start + 60ms, record("early"));
  // A moment already past fires at the next turn of the loop, not inside schedule().
  auto past = clock.schedule(start - 1s, record("past"));
  EXPECT_TRUE(fired.empty());
  cancelled.reset();
  ASSERT_TRUE(waitUntil([&] { return fired.size() == 3; }));
  EXPECT_FALSE(fired.contains("cancelled"));
  EXPECT_GE(fired.at("early"), start + 60ms);
  EXPECT_GE(fired.at("late"), start + 150ms);
  QCoreApplication::processEvents();
  EXPECT_EQ(fired.size(), 3u);
}

TEST(BootClock, AnAlarmMayCancelItselfAndOthersWhileItFires) {
  BootClock& clock = BootClock::system();
  std::unique_ptr<BootClock::Alarm> first, second;
  int firstCalls = 0, secondCalls = 0;
  first = clock.schedule(clock.now(), [&] {
    ++firstCalls;
    first.reset();
    second.reset();
  });
  second = clock.schedule(clock.now(), [&] { ++secondCalls; });
  ASSERT_TRUE(waitUntil([&] { return firstCalls == 1; }));
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(firstCalls, 1);
  EXPECT_EQ(secondCalls, 0);
}

TEST(ManualBootClock, AdvancingPastAlarmsFiresThemInOrderOfTheirMoments) {
  ManualBootClock clock(10s);
  std::vector<int> fired;
  auto a = clock.schedule(15s, [&] { fired.push_back(15); });
  auto b = clock.schedule(12s, [&] { fired.push_back(12); });
  auto c = clock.schedule(40s, [&] { fired.push_back(40); });
  clock.advance(1s);
  EXPECT_TRUE(fired.empty());
  // A jump across both, as a sleep would be.
  clock.advance(10s);
  EXPECT_EQ(fired, (std::vector<int>{12, 15}));
  EXPECT_EQ(clock.pendingAlarms(), 1u);
  c.reset();
  EXPECT_EQ(clock.pendingAlarms(), 0u);
  clock.advance(60s);
  EXPECT_EQ(fired.size(), 2u);

  // Due at once: from the event loop.
  auto now = clock.schedule(clock.now(), [&] { fired.push_back(0); });
  EXPECT_EQ(fired.size(), 2u);
  ASSERT_TRUE(waitUntil([&] { return fired.size() == 3; }));
}

}  // namespace
}  // namespace velmo
