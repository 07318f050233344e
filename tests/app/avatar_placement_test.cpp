#include "app/avatar/avatar_placement.h"

#include <gtest/gtest.h>

#include "decimal_comma_locale.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using namespace AvatarPlacement;

const QRectF kScreen(0, 0, 1280, 800);      // placement coordinates, y up
const QRectF kRight(1280, 0, 1920, 1080);   // a second screen to the right

TEST(AvatarPlacement, HomeIs52PointsFromTheCornersEdges) {
  const std::pair<ScreenCorner, QPointF> cases[] = {
      {ScreenCorner::bottomRight, {1228, 52}},
      {ScreenCorner::bottomLeft, {52, 52}},
      {ScreenCorner::topRight, {1228, 748}},
      {ScreenCorner::topLeft, {52, 748}},
  };
  for (const auto& [corner, home] : cases) EXPECT_EQ(homeCenter(kScreen, corner), home);
  // A panel of 30 points at the bottom moves the home point up by as much.
  EXPECT_EQ(homeCenter(QRectF(0, 30, 1280, 770), ScreenCorner::bottomRight), QPointF(1228, 82));
}

TEST(AvatarPlacement, TheSavedCentreIsReadBackOnlyWhenOnAScreen) {
  struct Case {
    const char* what;
    std::optional<std::string> center;
    std::optional<std::string> origin;
    QPointF expected;
  };
  const Case cases[] = {
      {"nothing saved", std::nullopt, std::nullopt, {1228, 52}},
      {"a saved centre", "{300, 400}", std::nullopt, {300, 400}},
      {"fractions", "{300.5, 400.25}", std::nullopt, {300.5, 400.25}},
      {"on the second screen", "{2000, 900}", std::nullopt, {2000, 900}},
      {"legacy origin", std::nullopt, "{100, 200}", {148, 248}},
      {"centre wins over origin", "{300, 400}", "{100, 200}", {300, 400}},
      {"off every screen", "{5000, 5000}", std::nullopt, {1228, 52}},
      {"legacy origin off screen", std::nullopt, "{5000, 200}", {1228, 52}},
      {"not a point", "300, 400", std::nullopt, {1228, 52}},
      {"garbled centre does not fall back to origin", "{x}", "{100, 200}", {1228, 52}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(savedCenter(c.center, c.origin, {kScreen, kRight}, kScreen, ScreenCorner::bottomRight), c.expected)
        << c.what;
}

TEST(AvatarPlacement, PointsRoundTripThroughTheirText) {
  for (const QPointF p : {QPointF(148, 248), QPointF(-20.5, 3.25), QPointF(0, 0)})
    EXPECT_EQ(parsePoint(pointString(p)), p) << pointString(p);
  EXPECT_EQ(pointString(QPointF(148, 248)), "{148, 248}");
  for (const char* bad : {"", "{}", "{1}", "{1, 2, 3}", "{nan, 1}", "{1e999, 1}", "{1,,2}"})
    EXPECT_FALSE(parsePoint(bad).has_value()) << bad;
}

// A German or French desktop gives the app a decimal comma: the centre is
// still written with a dot, and what any build stored before still reads.
TEST(AvatarPlacement, PointsKeepTheirFormUnderADecimalComma) {
  const auto check = [](const char* where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(pointString(QPointF(-20.5, 3.25)), "{-20.5, 3.25}");
    EXPECT_EQ(pointString(QPointF(1234567, 0.1)), "{1.23457e+06, 0.1}");
    for (const QPointF p : {QPointF(148, 248), QPointF(-20.5, 3.25), QPointF(300.5, 0.125)})
      EXPECT_EQ(parsePoint(pointString(p)), p) << pointString(p);
    const std::pair<const char*, std::optional<QPointF>> stored[] = {
        {"{300.5, 400.25}", QPointF(300.5, 400.25)},
        {" { 300 , 400 } ", QPointF(300, 400)},
        {"{1,5}", QPointF(1, 5)},
        {"{1.23457e+06, 2}", QPointF(1234570, 2)},
        // Written by earlier builds under a decimal comma.
        {"{300,5, 400,25}", QPointF(300.5, 400.25)},
        {"{300,5, 400}", QPointF(300.5, 400)},
        {"{-20, 3,25}", QPointF(-20, 3.25)},
        {"{1,5, 2, 3}", std::nullopt},
        {"{1,5,5, 2}", std::nullopt},
        {"{1,,2}", std::nullopt},
    };
    for (const auto& [text, point] : stored) EXPECT_EQ(parsePoint(text), point) << text;
    EXPECT_EQ(savedCenter("{300,5, 400,25}", std::nullopt, {kScreen}, kScreen, ScreenCorner::bottomRight),
              QPointF(300.5, 400.25));
  };
  check("C locale");
  test::DecimalCommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << comma.why();
  check(comma.name().c_str());
}

TEST(AvatarPlacement, TheScreenOfAPointFallsBackToTheMainOne) {
  const std::vector<QRectF> screens{kScreen, kRight};
  EXPECT_EQ(screenFor({2000, 500}, screens, 0), 1u);
  EXPECT_EQ(screenFor({100, 100}, screens, 1), 0u);
  EXPECT_EQ(screenFor({-500, -500}, screens, 0), 0u);
}

// An avatar the screens no longer hold comes back on the nearest one, as
// far inside as home is; one that a screen holds stays where it is.
TEST(AvatarPlacement, AnAvatarOffEveryScreenComesBackInsideTheNearest) {
  const std::vector<QRectF> both = {kScreen, kRight};
  struct Case {
    const char* what;
    QPointF center;
    std::vector<QRectF> screens;
    std::optional<QPointF> back;
  };
  const Case cases[] = {
      {"on a screen", {600, 400}, both, std::nullopt},
      {"on a screen's very edge", {1280, 0}, {kScreen}, std::nullopt},
      {"on the second screen", {2000, 900}, both, std::nullopt},
      {"past the right edge after a shrink", {1548, 52}, {kScreen}, QPointF(1228, 52)},
      {"above the top", {600, 1000}, {kScreen}, QPointF(600, 748)},
      {"on the screen that went", {2000, 900}, {kScreen}, QPointF(1228, 748)},
      {"above the first, nearer the taller second", {1250, 1000}, both, QPointF(1332, 1000)},
      {"on an area smaller than home's inset", {500, 500}, {QRectF(0, 0, 80, 60)}, QPointF(40, 30)},
      {"with no screen at all", {500, 500}, {}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(backInside(c.center, c.screens), c.back) << c.what;
}

TEST(AvatarPlacement, TravelTakesLongerWithDistanceUpToAMaximum) {
  EXPECT_DOUBLE_EQ(travelSeconds(160), 0.6);
  EXPECT_DOUBLE_EQ(travelSeconds(2000), 1.4);
  EXPECT_DOUBLE_EQ(travelSeconds(1), 0.5 + 1.0 / 1600);
}

TEST(AvatarPlacement, TheIdleCheckReturnsEarlyInItsOrder) {
  IdleInputs base;
  base.screen = kScreen;
  base.center = QPointF(640, 400);
  base.sinceInteraction = 100;
  using O = IdleOutcome;
  struct Case {
    const char* what;
    void (*change)(IdleInputs&);
    O outcome;
  };
  const Case cases[] = {
      {"returns home", [](IdleInputs&) {}, O::travels},
      {"hidden", [](IdleInputs& i) { i.shown = false; }, O::hidden},
      {"travelling", [](IdleInputs& i) { i.travelling = true; }, O::hidden},
      {"stay", [](IdleInputs& i) { i.behavior = AvatarIdleBehavior::stay; }, O::stays},
      {"busy", [](IdleInputs& i) { i.phaseIdle = false; }, O::busy},
      {"orb open", [](IdleInputs& i) { i.orbOpen = true; }, O::orbOpen},
      {"hovered", [](IdleInputs& i) { i.hoveredOrDropTarget = true; }, O::engaged},
      {"asleep", [](IdleInputs& i) { i.sleeping = true; }, O::asleep},
      {"too soon", [](IdleInputs& i) { i.sinceInteraction = 14.9; }, O::tooSoon},
      {"stay before busy", [](IdleInputs& i) { i.behavior = AvatarIdleBehavior::stay; i.phaseIdle = false; }, O::stays},
      {"at home", [](IdleInputs& i) { i.center = QPointF(1228 - 4, 52); }, O::atHome},
      {"just away from home", [](IdleInputs& i) { i.center = QPointF(1228 - 4.1, 52);
                                                  i.behavior = AvatarIdleBehavior::always; }, O::travels},
      {"in the outer band", [](IdleInputs& i) { i.center = QPointF(200, 400); }, O::nearEdge},
      {"in the outer band, always", [](IdleInputs& i) { i.center = QPointF(200, 400);
                                                        i.behavior = AvatarIdleBehavior::always; }, O::travels},
      {"just inside the middle", [](IdleInputs& i) { i.center = QPointF(257, 161); }, O::travels},
      {"top band", [](IdleInputs& i) { i.center = QPointF(640, 700); }, O::nearEdge},
  };
  for (const auto& c : cases) {
    IdleInputs in = base;
    c.change(in);
    EXPECT_EQ(checkIdle(in), c.outcome) << c.what;
  }
}

TEST(AvatarPlacement, AShortReturnDelayCountsAsThreeSeconds) {
  struct Case {
    std::int64_t delay;
    double since;
    bool soon;
  };
  const Case cases[] = {{0, 2.9, true}, {1, 2.9, true}, {2, 3.0, false}, {3, 2.99, true}, {3, 3.0, false},
                        {15, 14.9, true}, {15, 15, false}};
  for (const auto& c : cases) {
    IdleInputs in;
    in.screen = kScreen;
    in.center = QPointF(640, 400);
    in.returnDelay = c.delay;
    in.sinceInteraction = c.since;
    EXPECT_EQ(checkIdle(in) == IdleOutcome::tooSoon, c.soon) << c.delay << " s after " << c.since;
  }
}

}  // namespace
}  // namespace velmo
