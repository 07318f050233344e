// The window screenshot in the headless X session.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QImage>
#include <set>

#include "app/orb/window_screenshot.h"
#include "desktop_helpers.h"
#include "process_setup.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

// A screen big enough for a window whose longer side exceeds 1600 pixels
// (read by the session script when this binary starts its session).
VELMO_PROCESS_SETUP(sizeTheScreen) { setenv("VELMO_X11_SCREEN", "2400x1500x24", 0); }

QImage screenshotOf(const CapturedContext& context, std::optional<ScreenCapture::Failure>* failure = nullptr) {
  std::optional<ScreenCapture::Result> result;
  ScreenCapture::windowJPEG(context, [&](ScreenCapture::Result r) { result = std::move(r); });
  // Grabbing, scaling and encoding a big window is a second of CPU, many
  // more on a loaded machine.
  EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, 60s));
  if (!result) return {};
  if (failure) *failure = result->failure;
  return QImage::fromData(reinterpret_cast<const uchar*>(result->jpeg.data()), static_cast<int>(result->jpeg.size()),
                          "JPEG");
}

QtFixture::Options sized(const std::string& title, int width, int height) {
  QtFixture::Options options;
  options.title = title;
  options.arguments = {"--size", std::to_string(width), std::to_string(height)};
  return options;
}

// The accessibility switch is read from the bus once, after start: a capture
// before its answer reads no window.
class DesktopScreenshot : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(waitUntil([] { return AccessibilityReader::shared().isTrusted(); })); }
};

TEST_F(DesktopScreenshot, CapturesTheCapturedWindowEvenWhenAnotherIsInFront) {
  QtFixture first(sized("Shot One", 500, 300));
  const CapturedContext context = captureNow(false);
  ASSERT_TRUE(context.windowFrame);
  QtFixture second(sized("Shot Two", 640, 480));
  ASSERT_EQ(activeWindow(), second.window());

  const QImage image = screenshotOf(context);
  ASSERT_FALSE(image.isNull());
  // The first window with its title bar, at its own size.
  EXPECT_EQ(image.size(), context.windowFrame->size().toSize());
  EXPECT_GT(image.width(), 500);
  EXPECT_GT(image.height(), 300);
  // A picture of a window (title bar, fields, text), not an empty area.
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 7)
    for (int x = 0; x < image.width(); x += 7) colours.insert(image.pixel(x, y) & 0xF0F0F0);
  EXPECT_GT(colours.size(), 4u);
}

TEST_F(DesktopScreenshot, TheLongerSideIsAtMost1600Pixels) {
  QtFixture big(sized("Shot Big", 2000, 1000));
  const CapturedContext context = captureNow(false);
  ASSERT_TRUE(context.windowFrame);
  ASSERT_GT(context.windowFrame->width(), 1600);
  const QImage image = screenshotOf(context);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.width(), 1600);
  EXPECT_EQ(image.height(), static_cast<int>(context.windowFrame->height() * 1600 / context.windowFrame->width()));
}

TEST_F(DesktopScreenshot, AnAppWithoutAWindowOnScreenHasNone) {
  CapturedContext context;
  RunningApplication app;
  app.processIdentifier = 999999;
  context.app = app;
  std::optional<ScreenCapture::Failure> failure;
  EXPECT_TRUE(screenshotOf(context, &failure).isNull());
  EXPECT_EQ(failure, ScreenCapture::Failure::noWindow);
}

}  // namespace
}  // namespace velmo::test::x11
