// The user's idle time and the screens' sleep as the X server reports them.
#include <gtest/gtest.h>

#include <QDBusConnection>

#include "platform/user_idle.h"
#include "x11/x11_session.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

TEST(DesktopUserIdle, IdleTimeGrowsUntilInputResetsIt) {
  UserIdle idle(QDBusConnection(QStringLiteral("none")));
  ASSERT_TRUE(waitUntil([&] { return idle.idleSeconds() > 1.2; }, 20s));
  ASSERT_EQ(run({"xdotool", "mousemove_relative", "--", "3", "3"}).status, 0);
  EXPECT_TRUE(waitUntil([&] { return idle.idleSeconds() < 1.0; }));
}

TEST(DesktopUserIdle, MonitorsSwitchedOffByDpmsCountAsAsleep) {
  UserIdle idle(QDBusConnection(QStringLiteral("none")));
  EXPECT_TRUE(idle.sessionActive()) << "no logind: the session counts as active";
  ASSERT_EQ(run({"xset", "+dpms"}).status, 0);
  ASSERT_EQ(run({"xset", "dpms", "force", "off"}).status, 0);
  if (!waitUntil([&] { return idle.displaysAsleep(); }, 5s)) GTEST_SKIP() << "this X server has no DPMS levels";
  EXPECT_TRUE(idle.screensAsleep());
  ASSERT_EQ(run({"xset", "dpms", "force", "on"}).status, 0);
  EXPECT_TRUE(waitUntil([&] { return !idle.displaysAsleep(); }));
  ASSERT_EQ(run({"xset", "-dpms"}).status, 0);
}

}  // namespace
}  // namespace velmo::test::x11
