#include "app/avatar/pixel_transition.h"

#include <gtest/gtest.h>

#include <QTest>
#include <cmath>
#include <limits>

namespace velmo {
namespace {

TEST(PixelTransition, AFrameTimeThatIsNoLengthCompletesAtOnce) {
  const double cases[] = {0, -0.05, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
  for (const double frameTime : cases) {
    PixelTransition transition;
    bool done = false;
    transition.run(QRectF(0, 0, 150, 150), QRectF(0, 0, 400, 300), false, std::nullopt, frameTime,
                   [&] { done = true; });
    EXPECT_TRUE(done) << frameTime;
  }
}

TEST(PixelTransition, CompletesAfterItsFrames) {
  PixelTransition transition;
  bool done = false;
  transition.run(QRectF(0, 0, 150, 150), QRectF(0, 0, 400, 300), true, AvatarCharacter::bot, 0.001,
                 [&] { done = true; });
  EXPECT_FALSE(done) << "never before the event loop runs";
  EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
}

}  // namespace
}  // namespace velmo
