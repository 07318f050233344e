#include "app/quick/timer_center.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <limits>
#include <string>
#include <vector>

#include "app/foundation/assistant_status.h"
#include "qt/wait_until.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using namespace std::chrono_literals;
using Phase = AssistantStatus::Phase;
using Sound = SoundDesign::Sound;

struct Shown {
  std::string text;
  std::string symbol;
  double seconds;
  friend bool operator==(const Shown&, const Shown&) = default;
};

class TimerCenterTest : public ::testing::Test {
 protected:
  TimerCenterTest() : center_(services()) {}

  TimerCenter::Services services() {
    TimerCenter::Services s;
    s.clock = &clock_;
    s.status = &status_;
    s.playCue = [this](Sound sound) {
      cues_.push_back(sound);
      listedAtCue_.push_back(center_.timers().size());
    };
    s.showToast = [this](const QString& text, const QString& symbol, double seconds) {
      toasts_.push_back({text.toStdString(), symbol.toStdString(), seconds});
    };
    s.now = [this] { return now_; };
    s.locale = "en_US";
    return s;
  }

  ManualBootClock clock_;
  AssistantStatus status_;
  dates::TimePoint now_ = dates::fromUnixSeconds(1741957500);
  std::vector<Sound> cues_;
  std::vector<std::size_t> listedAtCue_;
  std::vector<Shown> toasts_;
  TimerCenter center_;
};

TEST(TimerCenterDescribe, DurationsInWords) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {300, "5 minutes"},
      {5400, "1 hour, 30 minutes"},
      {3725, "1 hour, 2 minutes, 5 seconds"},
      {3600, "1 hour"},
      {61, "1 minute, 1 second"},
      {1, "1 second"},
      {0, "0 seconds"},
      {86400, "24 hours"},
      {-5, "0 seconds"},
  };
  for (const auto& [seconds, words] : cases) EXPECT_EQ(TimerCenter::describe(seconds, "en_US"), words) << seconds;
  EXPECT_EQ(TimerCenter::describe(5400, "de_DE"), "1 Stunde, 30 Minuten");
}

TEST_F(TimerCenterTest, StartingListsTheTimerAndSaysSo) {
  const std::string tea = center_.start(300, "Tea");
  center_.start(90, "");
  ASSERT_EQ(center_.timers().size(), 2u);
  EXPECT_EQ(center_.timers()[0].id, tea);
  EXPECT_EQ(center_.timers()[0].label, "Tea");
  EXPECT_EQ(center_.timers()[0].ends, now_ + 300s);
  EXPECT_EQ(center_.remaining(center_.timers()[0]), 300);
  EXPECT_EQ(toasts_, (std::vector<Shown>{{"Timer set for 5 minutes: Tea", "timer", 2.5},
                                         {"Timer set for 1 minute, 30 seconds", "timer", 2.5}}));
  EXPECT_TRUE(cues_.empty());
}

TEST_F(TimerCenterTest, AnEndedTimerRingsAndBrieflyAsksForAttention) {
  center_.start(300, "Tea");
  center_.start(600, "");
  clock_.advance(299s);
  EXPECT_TRUE(cues_.empty());
  EXPECT_EQ(center_.remaining(center_.timers()[0]), 1);
  clock_.advance(1s);
  EXPECT_EQ(cues_, std::vector<Sound>{Sound::attention});
  EXPECT_EQ(toasts_.back(), (Shown{"Time's up: Tea", "timer", 8.0}));
  ASSERT_EQ(center_.timers().size(), 1u);
  EXPECT_EQ(center_.timers()[0].label, "");
  EXPECT_EQ(status_.phase(), Phase::attention);
  clock_.advance(3s);
  EXPECT_EQ(status_.phase(), Phase::attention);
  clock_.advance(1s);
  EXPECT_EQ(status_.phase(), Phase::idle);

  clock_.advance(296s);
  EXPECT_EQ(toasts_.back(), (Shown{"Time's up", "timer", 8.0}));
  EXPECT_TRUE(center_.timers().empty());
}

TEST_F(TimerCenterTest, TheStatusIsOnlyTouchedWhenIdleAndOnlyUndoneWhenUnchanged) {
  status_.setPhase(Phase::thinking);
  center_.start(10, "");
  clock_.advance(10s);
  EXPECT_EQ(cues_.size(), 1u);
  EXPECT_EQ(toasts_.back().text, "Time's up");
  EXPECT_EQ(status_.phase(), Phase::thinking);
  clock_.advance(5s);
  EXPECT_EQ(status_.phase(), Phase::thinking);

  // The orb starts working within the four seconds: it keeps its status.
  status_.setPhase(Phase::idle);
  center_.start(10, "");
  clock_.advance(10s);
  EXPECT_EQ(status_.phase(), Phase::attention);
  status_.setPhase(Phase::thinking);
  clock_.advance(4s);
  EXPECT_EQ(status_.phase(), Phase::thinking);
}

TEST_F(TimerCenterTest, ACancelledTimerGoesAtOnceAndNeverRings) {
  center_.start(60, "Eggs");
  const TimerCenter::Running eggs = center_.timers()[0];
  center_.cancel(eggs);
  EXPECT_TRUE(center_.timers().empty());
  EXPECT_EQ(clock_.pendingAlarms(), 0u);
  clock_.advance(120s);
  EXPECT_TRUE(cues_.empty());
  EXPECT_EQ(toasts_.size(), 1u);  // only "Timer set for …"
  EXPECT_EQ(status_.phase(), Phase::idle);
}

TEST_F(TimerCenterTest, TimersStartedTogetherForTheSameTimeEachEndOnTheirOwn) {
  // Same moment, same length: the same end date. Each is removed by its id.
  center_.start(30, "pasta");
  center_.start(30, "sauce");
  clock_.advance(30s);
  EXPECT_EQ(cues_.size(), 2u);
  EXPECT_EQ(listedAtCue_, (std::vector<std::size_t>{1, 0}));
  EXPECT_EQ(toasts_[2].text, "Time's up: pasta");
  EXPECT_EQ(toasts_[3].text, "Time's up: sauce");
}

TEST_F(TimerCenterTest, TimeAsleepCountsAndATimerDueDuringSleepRingsOnWaking) {
  center_.start(600, "Laundry");
  clock_.advance(5min);
  EXPECT_EQ(center_.remaining(center_.timers()[0]), 300);
  // The computer sleeps for an hour; the boot clock jumps on waking.
  clock_.advance(1h);
  EXPECT_EQ(cues_, std::vector<Sound>{Sound::attention});
  EXPECT_EQ(toasts_.back().text, "Time's up: Laundry");
  EXPECT_TRUE(center_.timers().empty());
}

TEST_F(TimerCenterTest, HugeAndNegativeLengthsAreCutWithoutOverflow) {
  center_.start(std::numeric_limits<std::int64_t>::max(), "forever");
  ASSERT_EQ(center_.timers().size(), 1u);
  EXPECT_EQ(center_.remaining(center_.timers()[0]), TimerCenter::maxSeconds);
  EXPECT_EQ(center_.timers()[0].ends, now_ + std::chrono::seconds(TimerCenter::maxSeconds));
  EXPECT_EQ(toasts_.back().text, "Timer set for 8,784 hours: forever");

  center_.start(-30, "now");
  EXPECT_EQ(toasts_.back().text, "Timer set for 0 seconds: now");
  testing::waitUntil([&] { return !cues_.empty(); });
  EXPECT_EQ(cues_.size(), 1u);
  EXPECT_EQ(toasts_.back().text, "Time's up: now");
  EXPECT_EQ(center_.timers().size(), 1u);
}

TEST(TimerCenterOnTheBootClock, ASecondLongTimerRings) {
  AssistantStatus status;
  std::vector<std::string> toasts;
  TimerCenter::Services s;
  s.clock = &BootClock::system();
  s.status = &status;
  s.playCue = [](Sound) {};
  s.showToast = [&](const QString& text, const QString&, double) { toasts.push_back(text.toStdString()); };
  s.now = [] { return dates::now(); };
  s.locale = "en_US";
  TimerCenter center(s);
  const auto started = BootClock::system().now();
  center.start(1, "quick");
  testing::waitUntil([&] { return toasts.size() >= 2; });
  ASSERT_EQ(toasts.size(), 2u);
  EXPECT_EQ(toasts[1], "Time's up: quick");
  EXPECT_GE(BootClock::system().now() - started, 1s);
}

}  // namespace
}  // namespace velmo
