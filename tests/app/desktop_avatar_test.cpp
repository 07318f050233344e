#include "app/avatar/desktop_avatar.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <filesystem>

#include "app/avatar/avatar_model.h"
#include "app/avatar/avatar_placement.h"
#include "app/avatar/avatar_window.h"
#include "app/foundation/app_settings.h"
#include "app/foundation/screen_coordinates.h"
#include "platform/user_defaults.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

std::string fresh(const std::string& name) {
  const std::string path = testing::testHome() + "/desktop-avatar-" + name + ".json";
  std::filesystem::remove(path);
  return path;
}

QRectF screenArea() {
  return ScreenCoordinates::placementFromRoot(QGuiApplication::primaryScreen()->availableGeometry(),
                                              ScreenCoordinates::primaryScreenGeometry());
}

TEST(DesktopAvatar, TheFirstShowStartsAtTheSavedCentreOrHome) {
  const QRectF area = screenArea();
  const QPointF home = AvatarPlacement::homeCenter(area, ScreenCorner::bottomRight);
  struct Case {
    const char* what;
    std::optional<std::string> center;
    std::optional<std::string> origin;
    QPointF expected;
  };
  const Case cases[] = {
      {"nothing saved", std::nullopt, std::nullopt, home},
      {"legacy origin", std::nullopt, "{100, 200}", {148, 248}},
      {"saved centre", "{300, 250}", std::nullopt, {300, 250}},
      {"off screen", "{90000, 250}", std::nullopt, home},
  };
  for (const auto& c : cases) {
    AppSettings settings(UserDefaults(fresh("start")), testing::testHome());
    if (c.center) settings.defaults().set(DesktopAvatar::kCenterKey, *c.center);
    if (c.origin) settings.defaults().set(DesktopAvatar::kLegacyOriginKey, *c.origin);
    DesktopAvatar avatar(&settings);
    EXPECT_FALSE(avatar.hasWindow());
    avatar.setVisible(true);
    ASSERT_TRUE(avatar.visibleFrame()) << c.what;
    EXPECT_EQ(avatar.visibleFrame()->center(), c.expected) << c.what;
    EXPECT_EQ(avatar.model().center(), c.expected) << c.what;
    EXPECT_EQ(avatar.visibleFrame()->size(), QSizeF(150, 150));
    EXPECT_FALSE(settings.defaults().string(DesktopAvatar::kLegacyOriginKey).has_value() && c.center)
        << "the legacy key is never written";
  }
}

TEST(DesktopAvatar, MovesAreSavedAndHidingKeepsTheWindow) {
  AppSettings settings(UserDefaults(fresh("moves")), testing::testHome());
  DesktopAvatar avatar(&settings);
  avatar.setVisible(true);
  AvatarWindow* window = avatar.window();
  window->move(window->pos() + QPoint(-40, -30));  // up and left on the screen
  const QPointF moved = avatar.center();
  EXPECT_EQ(settings.defaults().string(DesktopAvatar::kCenterKey), AvatarPlacement::pointString(moved));
  EXPECT_EQ(avatar.model().center(), moved);
  avatar.setVisible(false);
  EXPECT_FALSE(avatar.visibleFrame());
  EXPECT_TRUE(avatar.hasWindow());
  avatar.setVisible(true);
  EXPECT_EQ(avatar.window(), window);
  EXPECT_EQ(avatar.center(), moved);
}

TEST(DesktopAvatar, TravelReachesTheTargetLookingTheWayItGoes) {
  AppSettings settings(UserDefaults(fresh("travel")), testing::testHome());
  settings.defaults().set(DesktopAvatar::kCenterKey, std::string("{300, 250}"));
  DesktopAvatar avatar(&settings);
  avatar.setVisible(true);
  avatar.travel(QPointF(460, 250));
  ASSERT_TRUE(avatar.model().travelDirection());
  EXPECT_EQ(*avatar.model().travelDirection(), QPointF(1, 0));
  EXPECT_TRUE(avatar.isTravelling());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !avatar.isTravelling(); }, 5000));
  EXPECT_EQ(avatar.center(), QPointF(460, 250));
  EXPECT_FALSE(avatar.model().travelDirection());
}

TEST(DesktopAvatar, TheMorphHidesAtOnceAndFadesBackIn) {
  AppSettings settings(UserDefaults(fresh("morph")), testing::testHome());
  DesktopAvatar avatar(&settings);
  avatar.setHiddenForMorph(true);  // no window yet: nothing
  avatar.setVisible(true);
  avatar.setHiddenForMorph(true);
  EXPECT_EQ(avatar.window()->windowOpacity(), 0.0);
  avatar.setHiddenForMorph(false);
  EXPECT_TRUE(QTest::qWaitFor([&] { return avatar.window()->windowOpacity() == 1.0; }, 5000));
}

}  // namespace
}  // namespace velmo
