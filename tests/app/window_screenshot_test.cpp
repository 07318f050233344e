#include "app/orb/window_screenshot.h"

#include <gtest/gtest.h>

#include <QTest>

namespace velmo {
namespace VELMO_UNITY_ID {

using ScreenCapture::WindowInfo;

WindowInfo window(std::uint64_t id, std::int64_t pid, QRect frame, bool normal = true) {
  return WindowInfo{id, pid, frame, normal, "w" + std::to_string(id)};
}

CapturedContext contextOf(std::optional<std::int64_t> pid, std::optional<QRectF> frame) {
  CapturedContext context;
  if (pid) {
    RunningApplication app;
    app.processIdentifier = *pid;
    context.app = app;
  }
  context.windowFrame = frame;
  return context;
}

TEST(WindowScreenshot, ChoosesTheAppsWindowNearestToTheCapturedFrame) {
  const QRect primary(0, 0, 1280, 800);
  const std::vector<WindowInfo> windows = {
      window(1, 7, QRect(0, 0, 1280, 800)),               // another app, in front
      window(2, 42, QRect(500, 100, 400, 300), false),    // the app's panel of a higher layer
      window(3, 42, QRect(520, 120, 400, 300)),           // in front, similar size
      window(4, 42, QRect(100, 100, 400, 300)),           // the captured one, behind
      window(5, 42, QRect(10, 10, 60, 500)),              // too narrow
      window(6, 0, QRect(0, 0, 200, 200)),                // unknown owner
  };
  struct Case {
    const char* name;
    CapturedContext context;
    std::optional<std::uint64_t> chosen;
  } cases[] = {
      {"the frame picks the window behind", contextOf(42, QRectF(102, 98, 400, 300)), 4},
      {"a moved window is still the nearest", contextOf(42, QRectF(150, 140, 400, 300)), 4},
      {"without a frame the first candidate", contextOf(42, std::nullopt), 3},
      {"no app matches the unknown owner only", contextOf(std::nullopt, std::nullopt), 6},
      {"an app without windows", contextOf(99, QRectF(0, 0, 100, 100)), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto chosen = ScreenCapture::chooseWindow(windows, c.context, primary);
    EXPECT_EQ(chosen ? std::optional<std::uint64_t>(chosen->id) : std::nullopt, c.chosen) << c.name;
  }
  // A tie goes to the earlier window.
  const std::vector<WindowInfo> twins = {window(8, 42, QRect(0, 0, 300, 300)), window(9, 42, QRect(20, 0, 300, 300))};
  EXPECT_EQ(ScreenCapture::chooseWindow(twins, contextOf(42, QRectF(10, 0, 300, 300)), primary)->id, 8u);
  // Frames are compared in global coordinates (the primary's corner is 0,0).
  const std::vector<WindowInfo> shifted = {window(10, 42, QRect(1300, 0, 300, 300)),
                                           window(11, 42, QRect(20, 0, 300, 300))};
  EXPECT_EQ(ScreenCapture::chooseWindow(shifted, contextOf(42, QRectF(20, 0, 300, 300)), QRect(1280, 0, 1920, 1080))->id,
            10u);
}

// On a 2x screen the window manager's frames are device pixels and the
// captured frame is logical: the two are compared as logical, and the
// 60-point minimum counts logical pixels.
TEST(WindowScreenshot, OnAScaledScreenFramesAreComparedInLogicalPixels) {
  const QRect primary(0, 0, 1280, 800);
  const std::vector<ScreenCoordinates::ScreenScale> screens = {{primary, 2.0}};
  const std::vector<WindowInfo> windows = {
      window(1, 42, QRect(0, 0, 110, 500)),       // 55 logical pixels wide: too narrow
      window(2, 42, QRect(1000, 600, 800, 600)),  // at 500,300 logical, 400 x 300
      window(3, 42, QRect(500, 300, 400, 300)),   // the same numbers, but device pixels
  };
  const auto chosen = ScreenCapture::chooseWindow(windows, contextOf(42, QRectF(500, 300, 400, 300)), primary, screens);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->id, 2u);
  EXPECT_EQ(ScreenCapture::chooseWindow({windows[0]}, contextOf(42, std::nullopt), primary, screens), std::nullopt);
}

TEST(WindowScreenshot, TheLongerSideIsAtMost1600Pixels) {
  struct Case {
    QSizeF frame;
    double scale;
    QSize size;
  } cases[] = {
      {{1000, 700}, 2.0, {1600, 1120}},  // 1.6 < 2
      {{500, 300}, 2.0, {1000, 600}},    // native
      {{500, 300}, 1.0, {500, 300}},
      {{1600, 1000}, 1.0, {1600, 1000}},
      {{3000, 1000}, 1.0, {1600, 533}},  // truncated
      {{700, 2100}, 1.0, {533, 1600}},
      {{0, 0}, 1.0, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ScreenCapture::captureSize(c.frame, c.scale), c.size) << c.frame.width();
}

TEST(WindowScreenshot, WithoutAnX11ScreenItFailsWithItsSentence) {
  std::optional<ScreenCapture::Result> result;
  ScreenCapture::windowJPEG(contextOf(42, std::nullopt), [&](ScreenCapture::Result r) { result = std::move(r); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 5000));
  EXPECT_TRUE(result->jpeg.empty());
  EXPECT_EQ(result->failure, ScreenCapture::Failure::noPermission);
  EXPECT_EQ(ScreenCapture::description(ScreenCapture::Failure::noWindow), "Couldn't find a window to capture.");
  EXPECT_EQ(ScreenCapture::description(ScreenCapture::Failure::encoding), "Couldn't encode the screenshot.");
}

}  // namespace
}  // namespace velmo
