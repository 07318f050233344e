#include "app/avatar/avatar_model.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/avatar/avatar_stage.h"
#include "app/foundation/app_settings.h"
#include "platform/user_defaults.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using Phase = AssistantStatus::Phase;
using dates::TimePoint;

TimePoint at(double s) { return dates::fromSecondsSinceReferenceDate(800'000'000 + s); }

// Each rig starts from defaults of its own, whatever an earlier run left.
std::string freshFile(const std::string& name) {
  const std::string path = testing::testHome() + "/avatar-" + name + ".json";
  std::filesystem::remove(path);
  return path;
}

struct Rig {
  explicit Rig(const std::string& name)
      : settings(UserDefaults(freshFile(name)), testing::testHome()),
        stage(&settings),
        model(&settings, &stage, [this] { return idle; }) {}
  AppSettings settings;
  AvatarStage stage;
  double idle = 0;
  AvatarModel model;
};

TEST(AvatarModel, SleepAndDrowsinessFollowTheLimit) {
  struct Case {
    std::int64_t minutes;
    double idle;
    Mood mood;
  };
  const Case cases[] = {
      {0, 100000, Mood::calm},    {-3, 100000, Mood::calm},  {1, 60, Mood::calm},        {1, 59, Mood::calm},
      {1, 60.5, Mood::sleeping},  {5, 260, Mood::calm},      {5, 260.5, Mood::drowsy},   {5, 300, Mood::drowsy},
      {5, 300.5, Mood::sleeping}, {2, 80.5, Mood::drowsy},   {2, 120.5, Mood::sleeping},
  };
  for (const auto& c : cases) {
    Rig rig("sleep");
    rig.settings.setSleepAfterMinutes(c.minutes);
    rig.idle = c.idle;
    EXPECT_EQ(rig.model.mood(Phase::idle, at(0), false), c.mood) << c.minutes << " min, idle " << c.idle;
  }
}

TEST(AvatarModel, AnythingButAnIdleUnhoveredAvatarWakesIt) {
  struct Case {
    const char* what;
    std::function<void(Rig&)> wake;
    Mood next;
  };
  const Case cases[] = {
      {"input", [](Rig& r) { r.idle = 0; }, Mood::happy},
      {"phase", [](Rig&) {}, Mood::thinking},
      {"hover", [](Rig& r) { r.model.setHovering(true); }, Mood::happy},
      {"drag", [](Rig& r) { r.model.setDropTarget(true); }, Mood::eager},
      {"limit off", [](Rig& r) { r.settings.setSleepAfterMinutes(0); }, Mood::happy},
  };
  for (const auto& c : cases) {
    Rig rig("wake");
    rig.settings.setSleepAfterMinutes(1);
    rig.idle = 1000;
    ASSERT_EQ(rig.model.mood(Phase::idle, at(0), false), Mood::sleeping);
    EXPECT_TRUE(rig.model.isSleeping());
    c.wake(rig);
    const Phase phase = std::string(c.what) == "phase" ? Phase::thinking : Phase::idle;
    EXPECT_EQ(rig.model.mood(phase, at(1), false), c.next) << c.what;
    EXPECT_FALSE(rig.model.isSleeping()) << c.what;
  }
  // Woken by input: happy for 1.6 seconds, then calm.
  Rig rig("woke");
  rig.settings.setSleepAfterMinutes(1);
  rig.idle = 1000;
  rig.model.mood(Phase::idle, at(0), false);
  rig.idle = 0;
  EXPECT_EQ(rig.model.mood(Phase::idle, at(10), false), Mood::happy);
  EXPECT_EQ(rig.model.mood(Phase::idle, at(11.5), false), Mood::happy);
  EXPECT_EQ(rig.model.mood(Phase::idle, at(11.7), false), Mood::calm);
}

TEST(AvatarModel, AHoverIsHappyThenPettedOnlyWhenIdle) {
  Rig rig("hover");
  rig.model.setHovering(true);
  EXPECT_EQ(rig.model.mood(Phase::idle, at(0), false), Mood::happy);
  EXPECT_EQ(rig.model.mood(Phase::idle, at(2.5), false), Mood::happy);
  EXPECT_EQ(rig.model.mood(Phase::idle, at(2.6), false), Mood::petted);
  EXPECT_EQ(rig.model.mood(Phase::streaming, at(3), false), Mood::talking);
  rig.model.setHovering(false);
  rig.model.mood(Phase::idle, at(4), false);
  rig.model.setHovering(true);
  EXPECT_EQ(rig.model.mood(Phase::idle, at(5), false), Mood::happy) << "a new hover starts over";
}

TEST(AvatarModel, EveryPhaseHasItsMood) {
  const std::pair<Phase, Mood> cases[] = {
      {Phase::idle, Mood::calm},          {Phase::listening, Mood::happy},    {Phase::thinking, Mood::thinking},
      {Phase::streaming, Mood::talking},  {Phase::ready, Mood::delighted},    {Phase::attention, Mood::surprised},
      {Phase::error, Mood::worried},      {Phase::recording, Mood::attentive},
      {Phase::transcribing, Mood::thinking}, {Phase::speaking, Mood::talking},
  };
  for (const auto& [phase, mood] : cases) {
    Rig rig("phases");
    EXPECT_EQ(rig.model.mood(phase, at(0), false), mood) << AssistantStatus::name(phase);
  }
}

TEST(AvatarModel, TheFirstRuleThatAppliesWins) {
  Rig rig("order");
  rig.settings.setSleepAfterMinutes(5);
  rig.model.setTravelDirection(QPointF(1, 0));
  rig.model.setDropTarget(true);
  EXPECT_EQ(rig.model.mood(Phase::thinking, at(0), false), Mood::happy) << "travel before drop and phase";
  rig.model.setTravelDirection(std::nullopt);
  EXPECT_EQ(rig.model.mood(Phase::thinking, at(0), false), Mood::eager) << "drop before phase";
}

TEST(AvatarModel, AReactionShowsOnlyInQuietPhases) {
  Rig rig("reaction");
  rig.stage.setReaction(AvatarStage::Reaction{Mood::proud, at(10)});
  EXPECT_EQ(rig.model.mood(Phase::thinking, at(1), false), Mood::thinking);
  EXPECT_EQ(rig.model.mood(Phase::idle, at(2), false), Mood::proud);
  EXPECT_EQ(rig.model.mood(Phase::listening, at(3), false), Mood::proud);
  EXPECT_EQ(rig.model.mood(Phase::ready, at(4), false), Mood::proud);
  EXPECT_EQ(rig.model.mood(Phase::idle, at(10.5), false), Mood::calm);
}

TEST(AvatarModel, ThreeSharpReversalsMakeItDizzy) {
  struct Case {
    const char* what;
    double step;      // seconds between moves
    double distance;  // points per move
    bool travelling;
    bool dizzy;
  };
  const Case cases[] = {
      {"quick reversals", 0.2, 20, false, true},
      {"slow reversals", 0.3, 20, false, false},
      {"small moves", 0.1, 6, false, false},
      {"travelling", 0.1, 20, true, false},
  };
  for (const auto& c : cases) {
    Rig rig("dizzy");
    if (c.travelling) rig.model.setTravelDirection(QPointF(1, 0));
    // Right, left, right, left: three reversals.
    double x = 0;
    for (int i = 0; i < 4; ++i) {
      x += (i % 2 == 0 ? c.distance : -c.distance);
      rig.model.moved(QPointF(x, 0), at(i * c.step));
    }
    EXPECT_EQ(rig.model.center(), QPointF(x, 0)) << c.what;
    rig.model.setTravelDirection(std::nullopt);
    const TimePoint after = at(3 * c.step + 0.1);
    EXPECT_EQ(rig.model.mood(Phase::idle, after, false) == Mood::dizzy, c.dizzy) << c.what;
    if (c.dizzy) {
      EXPECT_EQ(rig.model.mood(Phase::idle, at(3 * c.step + 2.35), false), Mood::dizzy);
      EXPECT_NE(rig.model.mood(Phase::idle, at(3 * c.step + 2.45), false), Mood::dizzy);
    }
  }
}

TEST(AvatarModel, TurnsOlderThanTheWindowAreForgotten) {
  Rig rig("turns");
  // Two reversals, a pause, then two more: never three within 1.2 s.
  const std::pair<double, double> moves[] = {{0, 20}, {0.2, 0}, {0.4, 20}, {2.0, 40}, {2.2, 20}, {2.4, 40}};
  for (const auto& [t, x] : moves) rig.model.moved(QPointF(x, 0), at(t));
  EXPECT_NE(rig.model.mood(Phase::idle, at(2.5), false), Mood::dizzy);
}

TEST(AvatarModel, TheFrameIntervalFollowsWhatItShows) {
  struct Case {
    const char* what;
    Phase phase;
    double sinceChange;  // the mood held this long
    bool animated;
    bool screensAsleep;
    double idle;
    double interval;
  };
  const Case cases[] = {
      {"mood just changed", Phase::idle, 0.5, false, false, 0, 1.0 / 30},
      {"calm", Phase::idle, 2, false, false, 0, 0.1},
      {"calm, animated effect", Phase::idle, 2, true, false, 0, 0.05},
      {"asleep", Phase::idle, 2, false, false, 1000, 0.25},
      {"busy", Phase::thinking, 2, false, false, 0, 1.0 / 30},
      {"delighted", Phase::ready, 2, false, false, 0, 1.0 / 30},
      {"screens asleep, calm", Phase::idle, 2, false, true, 0, 1.0},
      {"screens asleep, busy", Phase::thinking, 2, false, true, 0, 1.0},
  };
  for (const auto& c : cases) {
    Rig rig("frames");
    rig.settings.setSleepAfterMinutes(1);
    rig.idle = c.idle;
    rig.model.setScreensAsleep(c.screensAsleep);
    rig.model.mood(c.phase, at(0), c.animated);
    rig.model.mood(c.phase, at(c.sinceChange), c.animated);
    EXPECT_DOUBLE_EQ(rig.model.frameSeconds(), c.interval) << c.what;
  }
}

TEST(AvatarModel, ScreensSleepingSlowTheFramesAtOnceUntilTheNextEvaluation) {
  Rig rig("screens");
  rig.model.mood(Phase::thinking, at(0), false);
  EXPECT_DOUBLE_EQ(rig.model.frameSeconds(), 1.0 / 30);
  rig.model.setScreensAsleep(true);
  EXPECT_DOUBLE_EQ(rig.model.frameSeconds(), 1.0);
  rig.model.setScreensAsleep(false);
  EXPECT_DOUBLE_EQ(rig.model.frameSeconds(), 1.0) << "waking waits for the next evaluation";
  rig.model.mood(Phase::thinking, at(1), false);
  EXPECT_DOUBLE_EQ(rig.model.frameSeconds(), 1.0 / 30);
}

TEST(AvatarModel, TheEffectClockStepsAtMostATenthOfASecond) {
  Rig rig("clock");
  struct Step {
    double t;
    double speed;
    double clock;
  };
  const Step steps[] = {
      {0, 1, 0}, {0.05, 1, 0.05}, {5, 1, 0.15}, {4, 1, 0.15}, {4.05, 2.2, 0.26}, {4.1, 0, 0.26},
  };
  for (const auto& s : steps) EXPECT_NEAR(rig.model.effectClock(at(s.t), s.speed), s.clock, 1e-6) << s.t;
}

TEST(AvatarModel, AnUnplacedModelKeepsTheOrigin) {
  Rig rig("origin");
  EXPECT_EQ(rig.model.center(), QPointF(0, 0));
  rig.model.moved(QPointF(3, 4), at(0));
  EXPECT_EQ(rig.model.center(), QPointF(3, 4));
}

}  // namespace
}  // namespace velmo
