// The desktop avatar and the morph on a compositing desktop (picom with its
// xrender backend): windows show with their opacity there, so nothing is
// cut to its pixels and hiding is a matter of opacity.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <cstdlib>
#include <filesystem>

#include "app/avatar/avatar_window.h"
#include "app/avatar/desktop_avatar.h"
#include "app/avatar/pixel_transition.h"
#include "app/foundation/app_settings.h"
#include "app/look/theme.h"
#include "desktop_avatar_helpers.h"
#include "platform/screen_capture.h"
#include "platform/user_defaults.h"
#include "platform/x11_display.h"
#include "process_setup.h"
#include "x11/x11_session.h"
// After Xlib.
#include <X11/extensions/shape.h>

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

// Read by the session script when this binary starts its session.
VELMO_PROCESS_SETUP(runPicom) { setenv("VELMO_X11_COMPOSITOR", "picom", 0); }

std::string home() { return std::getenv("HOME"); }

std::string fresh(const std::string& name) {
  const std::string path = home() + "/x11-avatar-composited-" + name + ".json";
  std::filesystem::remove(path);
  return path;
}

bool compositing() {
  Display* d = velmo::x11::display();
  return d != nullptr && XGetSelectionOwner(d, XInternAtom(d, "_NET_WM_CM_S0", False)) != 0;
}

std::vector<XRectangle> bounding(::Window window) {
  int count = 0, order = 0;
  XRectangle* rects = XShapeGetRectangles(velmo::x11::display(), window, ShapeBounding, &count, &order);
  std::vector<XRectangle> shape(rects, rects + count);
  if (rects) XFree(rects);
  return shape;
}

TEST(DesktopAvatarComposited, TheWindowIsWholeAndFadesForTheMorph) {
  ASSERT_TRUE(waitUntil(compositing, 20s)) << "no compositing manager";
  AppSettings settings(UserDefaults(fresh("fade")), home());
  DesktopAvatar avatar(&settings);
  avatar.setVisible(true);
  AvatarWindow* window = avatar.window();
  ASSERT_TRUE(waitUntil([&] { return window->isVisible() && window->windowHandle()->isExposed(); }));
  EXPECT_TRUE(window->isComposited());
  EXPECT_EQ(window->geometry().center() + QPoint(1, 1), QPoint(1228, 748)) << "home on 1280 × 800";
  const auto wid = static_cast<::Window>(window->winId());
  const auto whole = [&] {
    const auto shape = bounding(wid);
    return shape.size() == 1 && shape[0].width == 150 && shape[0].height == 150;
  };
  EXPECT_TRUE(whole()) << "not cut to its pixels";

  avatar.setHiddenForMorph(true);
  EXPECT_EQ(window->windowOpacity(), 0.0);
  EXPECT_TRUE(whole()) << "hidden by its opacity alone";
  avatar.setHiddenForMorph(false);
  EXPECT_TRUE(waitUntil([&] { return window->windowOpacity() == 1.0; }));
  EXPECT_TRUE(whole());
}

TEST(DesktopAvatarComposited, TheMorphsCardShowsOnScreenUncut) {
  ASSERT_TRUE(waitUntil(compositing, 20s)) << "no compositing manager";
  // The last step, held: the card lies exactly on `to`.
  dates::TimePoint now = dates::now();
  PixelTransition morph(nullptr, [&now] { return now; });
  const QRectF to(400, 200, 371, 300);  // placement coordinates
  morph.run(QRectF(100, 100, 56, 56), to, false, AvatarCharacter::bot, 60, {});
  QWidget* overlay = morph.overlay();
  ASSERT_NE(overlay, nullptr);
  now += std::chrono::seconds(10 * 60);
  // The overlay repaints at its next step; ask for it now.
  overlay->update();
  ASSERT_TRUE(waitUntil([&] { return overlay->windowHandle() && overlay->windowHandle()->isExposed(); }));
  EXPECT_TRUE(overlay->mask().isEmpty()) << "a compositor shows the clear parts as clear";
  // The card's middle in root coordinates: 800 − (200 + 150).
  const QPoint middle(400 + 185, 800 - 350);
  const QColor paper = Theme::paper.resolved(Theme::appearanceOf(overlay));
  EXPECT_TRUE(waitUntil([&] {
    const QImage image = ScreenCapture::grabArea(QRect(middle, QSize(1, 1)));
    return !image.isNull() && image.pixelColor(0, 0).rgb() == paper.rgb();
  })) << "the card is on screen";
}

// With a compositor the window is whole, so the whole circle takes the
// pointer: its middle and a point beside the head where no pixel shows.
// The app in front stays active.
TEST(DesktopAvatarComposited, ItsCircleTakesClicksLeavingTheAppActive) {
  ASSERT_TRUE(waitUntil(compositing, 20s)) << "no compositing manager";
  QtFixture::Options options;
  options.title = "Avatar Click";
  QtFixture fixture(options);
  const ::Window app = activeWindow();
  ASSERT_NE(app, 0u);
  AppSettings settings(UserDefaults(fresh("click")), home());
  settings.defaults().set(DesktopAvatar::kCenterKey, std::string("{900, 300}"));
  DesktopAvatar avatar(&settings);
  int clicks = 0;
  avatar.onClick = [&] { ++clicks; };
  avatar.setVisible(true);
  AvatarWindow* window = avatar.window();
  ASSERT_TRUE(placedAt(window, QPointF(900, 300)));
  const QPoint c = xCenter(window);
  const struct {
    int dx;
    int clicks;
  } steps[] = {{0, 1}, {30, 2}};
  for (const auto& step : steps) {
    ASSERT_EQ(run({"xdotool", "mousemove", std::to_string(c.x() + step.dx), std::to_string(c.y()), "click", "1"}).status,
              0);
    EXPECT_TRUE(waitUntil([&] { return clicks == step.clicks; })) << step.dx;
  }
  EXPECT_EQ(activeWindow(), app) << "the app in front stays active";
}

}  // namespace
}  // namespace velmo::test::x11
