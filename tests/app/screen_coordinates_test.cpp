#include "app/foundation/screen_coordinates.h"

#include <gtest/gtest.h>

namespace velmo {
namespace VELMO_UNITY_ID {

using namespace ScreenCoordinates;

TEST(ScreenCoordinates, ConvertsOnTwoScreensWithThePrimaryScreensHeight) {
  struct Case {
    const char* name;
    QRect primary;      // in root coordinates
    QRectF root;        // a caret in root coordinates (y downwards)
    QRectF placement;   // the same caret, origin bottom-left of the primary, y upwards
  } cases[] = {
      {"one screen", QRect(0, 0, 1920, 1080), QRectF(100, 200, 2, 18), QRectF(100, 862, 2, 18)},
      // A second screen above the primary one: the root's top is the second
      // screen's top, and a caret there lands above the primary (y > 1080).
      {"second screen above", QRect(0, 1200, 1920, 1080), QRectF(100, 300, 2, 18), QRectF(100, 1962, 2, 18)},
      {"primary below, caret on it", QRect(0, 1200, 1920, 1080), QRectF(100, 1300, 2, 18),
       QRectF(100, 962, 2, 18)},
      // A second screen below: its carets have negative y.
      {"second screen below", QRect(0, 0, 1920, 1080), QRectF(50, 1500, 2, 18), QRectF(50, -438, 2, 18)},
      // A second screen to the left moves the primary's origin right.
      {"second screen left", QRect(1280, 0, 1920, 1080), QRectF(10, 40, 0, 20), QRectF(-1270, 1020, 0, 20)},
      {"no screen", QRect(), QRectF(10, 40, 0, 20), QRectF(10, -60, 0, 20)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(placementFromRoot(c.root, c.primary), c.placement) << c.name;
    EXPECT_EQ(rootFromPlacement(c.placement, c.primary), c.root) << c.name;
  }
}

TEST(ScreenCoordinates, GlobalCoordinatesStartAtThePrimaryScreensCorner) {
  const QRect primary(1280, 200, 1920, 1080);
  const QRectF root(1300, 250, 640, 480);
  EXPECT_EQ(globalFromRoot(root, primary), QRectF(20, 50, 640, 480));
  EXPECT_EQ(rootFromGlobal(QRectF(20, 50, 640, 480), primary), root);
}

// X11 reports device pixels, Qt counts logical ones: each screen keeps its
// top-left corner, and distances from it scale by its own ratio.
TEST(ScreenCoordinates, DevicePixelsBecomeLogicalOnTheScreenThatHoldsThem) {
  // A 2x screen of 2560 x 1600 device pixels, and to its right a 1x screen.
  const std::vector<ScreenScale> screens = {{QRect(0, 0, 1280, 800), 2.0}, {QRect(2560, 0, 1920, 1080), 1.0}};
  struct Case {
    const char* name;
    QRectF device;
    QRectF logical;
  } cases[] = {
      {"on the scaled screen", QRectF(200, 100, 1000, 600), QRectF(100, 50, 500, 300)},
      {"its far corner", QRectF(2558, 1598, 2, 2), QRectF(1279, 799, 1, 1)},
      {"on the unscaled screen", QRectF(2600, 40, 300, 200), QRectF(2600, 40, 300, 200)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(logicalFromDevice(c.device, screens), c.logical) << c.name;
    EXPECT_EQ(deviceFromLogical(c.logical, screens), c.device) << c.name;
  }
  EXPECT_EQ(ratioAt(QRectF(100, 50, 500, 300), screens), 2.0);
  EXPECT_EQ(ratioAt(QRectF(2600, 40, 300, 200), screens), 1.0);
  // Off every screen: the primary one's ratio; no screens: unchanged.
  EXPECT_EQ(logicalFromDevice(QRectF(-400, -400, 20, 20), screens), QRectF(-200, -200, 10, 10));
  EXPECT_EQ(logicalFromDevice(QRectF(10, 10, 20, 20), {}), QRectF(10, 10, 20, 20));
  // A ratio of 1.5 (a fractional scale).
  EXPECT_EQ(logicalFromDevice(QRectF(300, 150, 30, 30), {{QRect(0, 0, 1280, 720), 1.5}}), QRectF(200, 100, 20, 20));
}

}  // namespace
}  // namespace velmo
