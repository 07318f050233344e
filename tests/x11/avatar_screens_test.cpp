// The desktop avatar while the screens change under it: a smaller
// resolution set with xrandr, a monitor unplugged, or a window left where
// no screen is. It comes back inside the available area, whatever its idle
// behaviour, without a restart.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "app/avatar/avatar_window.h"
#include "app/avatar/desktop_avatar.h"
#include "app/foundation/app_settings.h"
#include "platform/user_defaults.h"
#include "process_setup.h"
#include "x11/x11_session.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

VELMO_PROCESS_SETUP(sizeTheScreen) { setenv("VELMO_X11_SCREEN", "1600x1000x24", 0); }

std::string str(int value) { return std::to_string(value); }

// The one output of the X server at a mode of this size (made the first
// time), as `xrandr --output screen --mode` sets it; true once Qt has it.
bool setMode(int width, int height) {
  const std::string name = str(width) + "x" + str(height);
  // The mode may be made already: these two then fail, harmlessly.
  run({"xrandr", "--newmode", name, "0", str(width), "0", "0", "0", str(height), "0", "0", "0"});
  run({"xrandr", "--addmode", "screen", name});
  if (run({"xrandr", "--output", "screen", "--mode", name}).status != 0) return false;
  return waitUntil([&] { return QGuiApplication::primaryScreen()->geometry().size() == QSize(width, height); }, 20s);
}

// Two monitors side by side on the one output, each half of it.
bool splitInTwo() {
  if (run({"xrandr", "--setmonitor", "left", "800/211x1000/264+0+0", "screen"}).status != 0) return false;
  if (run({"xrandr", "--setmonitor", "right", "800/211x1000/264+800+0", "none"}).status != 0) return false;
  return waitUntil([] { return QGuiApplication::screens().size() == 2; }, 20s);
}

// The avatar's window's centre where the X server has it.
QPoint centreOnScreen(const AvatarWindow* window) {
  const std::string out = run({"xdotool", "getwindowgeometry", str(int(window->winId()))}).output.bytes();
  const auto at = out.find("Position: ");
  if (at == std::string::npos) return {-1, -1};
  const int x = std::stoi(out.substr(at + 10));
  const int y = std::stoi(out.substr(out.find(',', at) + 1));
  return QPoint(x, y) + QPoint(window->width() / 2, window->height() / 2);
}

// Whether some screen's available area holds the point, its circle inside.
bool insideAnArea(QPoint centre) {
  for (const QScreen* screen : QGuiApplication::screens())
    if (screen->availableGeometry().adjusted(30, 30, -30, -30).contains(centre)) return true;
  return false;
}

TEST(AvatarScreens, TheAvatarComesBackInsideWhenTheScreensChange) {
  struct Case {
    const char* what;
    QSize before;                    // the screen the avatar was placed on
    std::function<bool()> setUp;     // more than the size (two monitors)
    QPoint at;                       // where it is then, root coordinates
    std::function<bool()> change;
  };
  const Case cases[] = {
      {"1600×1000 to 1024×600, at home", {1600, 1000}, [] { return true; }, {1548, 948},
       [] { return setMode(1024, 600); }},
      {"1280×1000 to 1024×768, at home", {1280, 1000}, [] { return true; }, {1228, 948},
       [] { return setMode(1024, 768); }},
      {"the right of two monitors unplugged", {1600, 1000}, [] { return splitInTwo(); }, {1200, 500},
       [] {
         return run({"xrandr", "--delmonitor", "right"}).status == 0 &&
                waitUntil([] { return QGuiApplication::screens().size() == 1; }, 20s);
       }},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(setMode(c.before.width(), c.before.height()));
    ASSERT_TRUE(c.setUp());
    const std::string file = std::string(std::getenv("HOME")) + "/avatar-screens-" + str(++round) + ".json";
    std::filesystem::remove(file);
    AppSettings settings(UserDefaults(file), std::getenv("HOME"));
    // It would never walk home by itself.
    settings.setAvatarIdleBehavior(AvatarIdleBehavior::stay);
    DesktopAvatar avatar(&settings);
    avatar.setVisible(true);
    AvatarWindow* window = avatar.window();
    window->move(c.at - QPoint(window->width() / 2, window->height() / 2));
    ASSERT_TRUE(waitUntil([&] { return centreOnScreen(window) == c.at; }, 20s)) << centreOnScreen(window).x();

    ASSERT_TRUE(c.change());
    EXPECT_TRUE(waitUntil([&] { return insideAnArea(centreOnScreen(window)); }, 20s))
        << "at " << centreOnScreen(window).x() << "," << centreOnScreen(window).y();
    EXPECT_TRUE(isViewable(window->winId()));
    avatar.setVisible(false);
    run({"xrandr", "--delmonitor", "right"});
    run({"xrandr", "--delmonitor", "left"});
  }
  ASSERT_TRUE(setMode(1600, 1000));
}

// A window left where no screen is, with no change of the screens to tell
// (they changed while the app could not look): the idle check brings it
// back, whatever the idle behaviour, and so does showing it again.
TEST(AvatarScreens, TheIdleCheckAndShowingBringBackAnAvatarOnNoScreen) {
  const std::string file = std::string(std::getenv("HOME")) + "/avatar-screens-idle.json";
  std::filesystem::remove(file);
  AppSettings settings(UserDefaults(file), std::getenv("HOME"));
  for (const AvatarIdleBehavior behavior : {AvatarIdleBehavior::stay, AvatarIdleBehavior::whenInMiddle}) {
    settings.setAvatarIdleBehavior(behavior);
    DesktopAvatar avatar(&settings);
    avatar.setVisible(true);
    AvatarWindow* window = avatar.window();
    // The window manager keeps a tenth of a window on the screen: its
    // centre is still off it.
    window->move(1580, 400);
    ASSERT_TRUE(waitUntil([&] { return centreOnScreen(window).x() > 1600; }, 20s)) << centreOnScreen(window).x();
    avatar.checkIdle();
    EXPECT_TRUE(waitUntil([&] { return insideAnArea(centreOnScreen(window)); }, 20s));

    avatar.setVisible(false);
    window->move(-900, 300);
    avatar.setVisible(true);
    EXPECT_TRUE(waitUntil([&] { return insideAnArea(centreOnScreen(window)); }, 20s));
  }
}

}  // namespace VELMO_UNITY_ID
}  // namespace velmo::test::x11
