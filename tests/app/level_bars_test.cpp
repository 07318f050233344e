#include "app/voice/level_bars.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cmath>

#include "app/look/motion.h"

namespace velmo {
namespace VELMO_UNITY_ID {

TEST(LevelBars, LiveBarsKeepTheLatestLevelsNewestOnTheRight) {
  LevelBars bars(0, true, 18, 18, Qt::red, std::vector<double>(18, 0.0));
  for (int i = 0; i < 18; ++i) EXPECT_DOUBLE_EQ(bars.barHeight(i, 0), 3) << "a silent bar is 3 points";
  for (int i = 1; i <= 20; ++i) bars.setLevel(i / 20.0);
  ASSERT_EQ(bars.levels().size(), 18u);
  for (int i = 0; i < 18; ++i) EXPECT_DOUBLE_EQ(bars.levels()[std::size_t(i)], (i + 3) / 20.0);
  EXPECT_DOUBLE_EQ(bars.barHeight(17, 0), 18) << "a full level fills the row";
  // The same level again adds nothing; a new one moves everything left.
  const auto before = bars.levels();
  bars.setLevel(1.0);
  EXPECT_EQ(bars.levels(), before);
  bars.setLevel(0.5);
  EXPECT_DOUBLE_EQ(bars.levels()[16], 1.0);
  EXPECT_DOUBLE_EQ(bars.levels()[17], 0.5);
  EXPECT_DOUBLE_EQ(bars.levels()[0], before[1]);
}

TEST(LevelBars, StartsFromTheCallersHistoryAndIgnoresItsFirstLevel) {
  LevelBars bars(0.7, true, 4, 18, Qt::red, {0.1, 0.2});
  EXPECT_EQ(bars.levels(), (std::vector<double>{0.1, 0.2, 0, 0}));
  bars.setLevel(0.7);
  EXPECT_EQ(bars.levels(), (std::vector<double>{0.1, 0.2, 0, 0}));
}

TEST(LevelBars, TheIdleWaveSwingsBetweenThreePointsAndFortyFivePercentWhateverTheLevel) {
  LevelBars bars(1, false, 14, 18, Qt::red);
  qreal lowest = 100, highest = 0;
  for (double t = 0; t < 2; t += 0.005) {
    for (int i = 0; i < 14; ++i) {
      const qreal h = bars.barHeight(i, t);
      lowest = std::min(lowest, h);
      highest = std::max(highest, h);
    }
  }
  EXPECT_NEAR(lowest, 3, 1e-3);
  EXPECT_NEAR(highest, 8.1, 1e-3);
  // The wave moves with time alone: a phase step of 0.45 per bar, 4 rad/s.
  EXPECT_NEAR(bars.barHeight(1, 0.45 / 4), bars.barHeight(0, 0), 1e-9);
  bars.setLevel(0.2);
  EXPECT_NEAR(bars.barHeight(3, 1.0), LevelBars::barHeight(3, 1.0, false, {}, 18), 1e-12);
}

TEST(LevelBars, DrawsBarsTwoAndAHalfPointsWideTwoApart) {
  Motion::setReduced(true);
  LevelBars bars(0, true, 3, 20, QColor(255, 0, 0), {1.0, 0.0, 1.0});
  EXPECT_EQ(bars.sizeHint(), QSize(12, 20));  // 3 × 2.5 + 2 × 2 = 11.5
  bars.resize(bars.sizeHint());
  const QImage image = bars.grab().toImage();
  EXPECT_EQ(image.pixelColor(1, 1), QColor(255, 0, 0)) << "a full bar reaches the top";
  EXPECT_EQ(image.pixelColor(5, 10), QColor(255, 0, 0)) << "a silent bar is 3 points in the middle";
  EXPECT_NE(image.pixelColor(5, 5), QColor(255, 0, 0));
  EXPECT_NE(image.pixelColor(3, 10), QColor(255, 0, 0)) << "2 points between bars";
  Motion::setReduced(false);
}

}  // namespace
}  // namespace velmo
