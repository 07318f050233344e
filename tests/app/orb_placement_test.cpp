// Where the orb opens and how it is kept on screen, as pure functions of the
// screens, the pointer, the caret and the panel (placement coordinates:
// origin at the bottom-left of the primary screen, y upwards).
#include "app/orb/orb_placement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmo {
namespace VELMO_UNITY_ID {

namespace pl = orb_placement;

// A 1440 × 900 primary screen whose top 25 points are a panel, and a second
// 1920 × 1080 screen to its right with a 40-point panel at its bottom.
pl::Desktop twoScreens(QPointF mouse = {700, 400}) {
  pl::Desktop d;
  d.screens.push_back({QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 875)});
  d.screens.push_back({QRectF(1440, 0, 1920, 1080), QRectF(1440, 40, 1920, 1040)});
  d.main = 0;
  d.mouse = mouse;
  return d;
}

const QSizeF kPanel(549, 200);

std::string describe(const pl::Placed& p) {
  return "(" + std::to_string(p.topLeft.x()) + ", " + std::to_string(p.topLeft.y()) + ") anchor " +
         std::to_string(p.anchorTop);
}

TEST(OrbPlacement, NextToARectangle) {
  struct Case {
    const char* name;
    pl::Desktop desktop;
    std::optional<QRectF> near;
    QSizeF panel;
    QPointF topLeft;
  };
  pl::Desktop lowScreen;
  lowScreen.screens.push_back({QRectF(0, 0, 1440, 500), QRectF(0, 0, 1440, 500)});
  lowScreen.main = 0;
  const std::vector<Case> cases = {
      // 8 below the caret, moved up 2 and left 2.
      {"below the caret", twoScreens(), QRectF(300, 500, 2, 18), kPanel, {298, 494}},
      // Less than 420 below and enough above: the bottom edge 8 above the caret.
      {"flipped above", twoScreens(), QRectF(300, 100, 2, 18), kPanel, {298, 118 + 8 + 200}},
      // Little room above as well: stays below, clamped 8 above the bottom.
      {"clamped at the bottom", lowScreen, QRectF(300, 100, 2, 18), kPanel, {298, 8 + 200}},
      {"clamped at the top", twoScreens(), QRectF(300, 880, 2, 18), kPanel, {298, 875 - 8}},
      {"clamped at the right", twoScreens(), QRectF(1400, 500, 2, 18), kPanel, {1440 - 549 - 6, 494}},
      {"clamped at the left", twoScreens(), QRectF(0, 500, 2, 18), kPanel, {6, 494}},
      // No caret: 42 left of and 14 below the pointer.
      {"near the pointer", twoScreens({700, 400}), std::nullopt, kPanel, {658, 386}},
      {"pointer on the second screen", twoScreens({3300, 600}), std::nullopt, kPanel,
       {1440 + 1920 - 549 - 6, 586}},
      // On the second screen the clamps are the second screen's.
      {"caret on the second screen", twoScreens(), QRectF(2000, 60, 2, 18), kPanel, {1998, 60 + 18 + 8 + 200}},
      // A rectangle on no screen is placed on the screen under the pointer.
      {"caret on no screen", twoScreens({700, 400}), QRectF(-5000, 500, 2, 18), kPanel, {6, 494}},
      // A panel taller than the room: the upper bound wins.
      {"a tall panel", lowScreen, QRectF(300, 300, 2, 18), QSizeF(549, 600), {298, 500 - 8}},
  };
  for (const Case& c : cases) {
    const pl::Placed placed = pl::position(c.panel, c.near, c.desktop);
    EXPECT_EQ(placed.topLeft, c.topLeft) << c.name << ": " << describe(placed);
    EXPECT_EQ(placed.anchorTop, c.topLeft.y()) << c.name;
  }
}

TEST(OrbPlacement, OpeningPlaceFollowsTheSettingUnlessAnAnchorIsGiven) {
  const QRectF caret(300, 500, 2, 18);
  const QRectF avatar(500, 100, 64, 64);
  struct Case {
    const char* name;
    OrbPlacement setting;
    std::optional<std::string> saved;
    std::optional<QRectF> anchor;
    QPointF mouse;
    QPointF topLeft;
  };
  const std::vector<Case> cases = {
      {"near the caret", OrbPlacement::nearCursor, "{100, 700}", std::nullopt, {700, 400}, {298, 494}},
      {"where it was left", OrbPlacement::lastPosition, "{100, 700}", std::nullopt, {700, 400}, {100, 700}},
      {"left on the second screen", OrbPlacement::lastPosition, "{2000.5, 1000}", std::nullopt, {700, 400},
       {2000.5, 1000}},
      // Within 20 points of a visible frame still counts as on it.
      {"just outside a screen", OrbPlacement::lastPosition, "{-15, 300}", std::nullopt, {700, 400}, {-15, 300}},
      {"too far outside", OrbPlacement::lastPosition, "{-25, 300}", std::nullopt, {700, 400}, {298, 494}},
      {"a disconnected screen", OrbPlacement::lastPosition, "{5000, 5000}", std::nullopt, {700, 400}, {298, 494}},
      {"nothing saved", OrbPlacement::lastPosition, std::nullopt, std::nullopt, {700, 400}, {298, 494}},
      // Unreadable text is the point 0,0, which lies on the primary screen.
      {"unreadable text", OrbPlacement::lastPosition, "somewhere", std::nullopt, {700, 400}, {0, 0}},
      {"centred on the primary screen", OrbPlacement::screenCenter, std::nullopt, std::nullopt, {700, 400},
       {720 - 274.5, 0.72 * 875}},
      {"centred on the screen under the pointer", OrbPlacement::screenCenter, std::nullopt, std::nullopt,
       {2000, 500}, {1440 + 960 - 274.5, 40 + 0.72 * 1040}},
      // The avatar's square wins over the setting: 6 below its bottom edge.
      // The avatar's square wins over the setting; 94 leaves less than 420
      // below it and room above: the orb opens 8 above the square.
      {"an anchor", OrbPlacement::screenCenter, "{100, 700}", avatar, {700, 400}, {498, 164 + 8 + 200}},
  };
  for (const Case& c : cases) {
    const pl::Placed placed =
        pl::placeIgnoringScreen(kPanel, c.anchor, caret, c.setting, c.saved, twoScreens(c.mouse));
    EXPECT_EQ(placed.topLeft, c.topLeft) << c.name << ": " << describe(placed);
    EXPECT_EQ(placed.anchorTop, placed.topLeft.y()) << c.name;
  }
  // An anchor high on the screen: the top edge lands 6 below its bottom edge.
  const pl::Placed below = pl::placeIgnoringScreen(kPanel, QRectF(500, 700, 64, 64), caret,
                                                   OrbPlacement::lastPosition, "{100, 700}", twoScreens());
  EXPECT_EQ(below.topLeft, QPointF(498, 700 - 6));
}

TEST(OrbPlacement, KeepOnScreenMovesOnlyWhatLeavesTheVisibleArea) {
  const pl::Desktop d = twoScreens();
  struct Case {
    const char* name;
    QRectF frame;
    std::optional<QRectF> moved;
  };
  const std::vector<Case> cases = {
      {"inside", QRectF(100, 100, 549, 300), std::nullopt},
      {"off the right", QRectF(1000, 100, 549, 300), QRectF(1440 - 6 - 549, 100, 549, 300)},
      {"below the bottom", QRectF(100, -40, 549, 300), QRectF(100, 6, 549, 300)},
      {"above the top", QRectF(100, 700, 549, 300), QRectF(100, 875 - 6 - 300, 549, 300)},
      // Taller than the inset visible frame: the top 6 below its top, the
      // bottom off the screen.
      {"taller than the screen", QRectF(100, 100, 549, 1000), QRectF(100, 875 - 6 - 1000, 549, 1000)},
      // Mostly on the second screen: kept on the second screen.
      {"across two screens", QRectF(1300, 100, 549, 300), QRectF(1440 + 6, 100, 549, 300)},
  };
  for (const Case& c : cases) {
    const std::optional<QRectF> moved = pl::keepOnScreen(c.frame, d);
    EXPECT_EQ(moved, c.moved) << c.name;
  }
}

TEST(OrbPlacement, ScreenForARectangleIsTheOneHoldingMostOfIt) {
  pl::Desktop d = twoScreens({700, 400});
  EXPECT_EQ(pl::screenFor(QRectF(1400, 100, 100, 10), d), 1u) << "60 of 100 points on the second";
  EXPECT_EQ(pl::screenFor(QRectF(1390, 100, 100, 10), d), 0u) << "50 on each: the first wins";
  EXPECT_EQ(pl::screenFor(QRectF(-900, -900, 10, 10), d), 0u) << "on no screen: the one under the pointer";
  d.mouse = QPointF(2000, 500);
  EXPECT_EQ(pl::screenFor(QRectF(-900, -900, 10, 10), d), 1u);
  // The pointer on no screen either: the main screen, else the first.
  d.mouse = QPointF(-1, -1);
  d.main = 1;
  EXPECT_EQ(pl::screenFor(QRectF(-900, -900, 10, 10), d), 1u);
  d.main.reset();
  EXPECT_EQ(pl::screenFor(QRectF(-900, -900, 10, 10), d), 0u);
  EXPECT_EQ(pl::screenFor(QRectF(0, 0, 10, 10), pl::Desktop{}), std::nullopt);
  // A point on a screen's top or right edge belongs to the next one.
  EXPECT_FALSE(pl::contains(QRectF(0, 0, 1440, 900), QPointF(1440, 10)));
  EXPECT_TRUE(pl::contains(QRectF(0, 0, 1440, 900), QPointF(0, 0)));
}

TEST(OrbPlacement, SavedPositionText) {
  struct Case {
    QPointF point;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{100, 540}, "{100, 540}"}, {{100.5, -2}, "{100.5, -2}"}, {{0, 0}, "{0, 0}"}, {{-0.0, 3.25}, "{0, 3.25}"}};
  for (const Case& c : cases) {
    EXPECT_EQ(pl::pointText(c.point), c.text);
    EXPECT_EQ(pl::pointFromText(c.text), c.point) << c.text;
  }
  EXPECT_EQ(pl::pointFromText("{12,34}"), QPointF(12, 34));
  EXPECT_EQ(pl::pointFromText(" { 1e2 , 5 } "), QPointF(100, 5));
  EXPECT_EQ(pl::pointFromText("{7}"), QPointF(7, 0));
  EXPECT_EQ(pl::pointFromText("garbage"), QPointF(0, 0));
  EXPECT_EQ(pl::pointFromText(""), QPointF(0, 0));
}

}  // namespace
}  // namespace velmo
