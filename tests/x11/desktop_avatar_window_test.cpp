// The desktop avatar's window under a real window manager: where it starts,
// that it shows on every workspace, the shape that takes the pointer, and
// clicks and drags with the real pointer.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QWindow>
#include <cstdlib>
#include <atomic>
#include <filesystem>
#include <thread>

// Before any X header: Qt's names must not meet X's macros.
#include "pointer_helpers.h"
#include "app/avatar/appearance_settings.h"
#include "app/avatar/avatar_model.h"
#include "app/avatar/avatar_window.h"
#include "app/avatar/pixel_transition.h"
#include "app/orb/orb_controller.h"
#include "app/orb/orb_session.h"
#include "app/orb/views/orb_view.h"
#include "app/avatar/desktop_avatar.h"
#include "app/foundation/app_settings.h"
#include "app/foundation/screen_coordinates.h"
#include "platform/user_defaults.h"
#include "platform/x11_display.h"
#include "desktop_avatar_helpers.h"
#include "desktop_helpers.h"
#include "orb_kit.h"
#include "x11/x11_session.h"
// After Xlib.
#include <X11/Xatom.h>
#include <X11/extensions/shape.h>

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

// The tests' own home folder (set for every test run).
std::string home() { return std::getenv("HOME"); }

std::string fresh(const std::string& name) {
  const std::string path = home() + "/x11-avatar-" + name + ".json";
  std::filesystem::remove(path);
  return path;
}

bool inside(const std::vector<XRectangle>& rects, int x, int y) {
  for (const XRectangle& r : rects)
    if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return true;
  return false;
}

TEST(DesktopAvatarWindow, StartsHomeOnEveryWorkspaceTakingThePointerInItsCircle) {
  AppSettings settings(UserDefaults(fresh("home")), home());
  DesktopAvatar avatar(&settings);
  avatar.setVisible(true);
  AvatarWindow* window = avatar.window();
  Display* d = velmo::x11::display();
  ASSERT_NE(d, nullptr);
  const auto wid = static_cast<::Window>(window->winId());
  ASSERT_TRUE(waitUntil([&] {
    const std::string props =
        run({"xprop", "-id", std::to_string(wid), "_NET_WM_DESKTOP", "_NET_WM_STATE"}).output.bytes();
    return props.find("4294967295") != std::string::npos || props.find("_NET_WM_STATE_STICKY") != std::string::npos;
  })) << "on every workspace";
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  ASSERT_EQ(screen.size(), QSize(1280, 800));
  EXPECT_EQ(window->geometry().center() + QPoint(1, 1), QPoint(1228, 748));

  int count = 0, order = 0;
  XRectangle* rects = XShapeGetRectangles(d, wid, ShapeInput, &count, &order);
  std::vector<XRectangle> shape(rects, rects + count);
  if (rects) XFree(rects);
  ASSERT_FALSE(shape.empty());
  EXPECT_TRUE(inside(shape, 75, 75));
  EXPECT_TRUE(inside(shape, 75 + 31, 75));
  EXPECT_FALSE(inside(shape, 75 + 33, 75));
  EXPECT_FALSE(inside(shape, 5, 5));
}

TEST(DesktopAvatarWindow, ThreePointsIsAClickFourADrag) {
  AppSettings settings(UserDefaults(fresh("click")), home());
  settings.defaults().set(DesktopAvatar::kCenterKey, std::string("{400, 400}"));
  DesktopAvatar avatar(&settings);
  int clicks = 0;
  avatar.onClick = [&] { ++clicks; };
  avatar.setVisible(true);
  AvatarWindow* window = avatar.window();
  ASSERT_TRUE(placedAt(window, QPointF(400, 400)));
  const QPoint c = window->geometry().center() + QPoint(1, 1);
  const auto xdo = [](std::vector<std::string> argv) {
    argv.insert(argv.begin(), "xdotool");
    return run(argv).status;
  };
  const std::string x = std::to_string(c.x()), y = std::to_string(c.y());
  ASSERT_EQ(xdo({"mousemove", x, y, "mousedown", "1"}), 0);
  ASSERT_EQ(xdo({"mousemove", std::to_string(c.x() + 3), y, "mouseup", "1"}), 0);
  EXPECT_TRUE(waitUntil([&] { return clicks == 1; }));
  const QPoint before = window->pos();
  ASSERT_EQ(xdo({"mousemove", x, y, "mousedown", "1"}), 0);
  ASSERT_EQ(xdo({"mousemove", std::to_string(c.x() + 4), y}), 0);
  ASSERT_EQ(xdo({"mousemove", std::to_string(c.x() + 24), y, "mouseup", "1"}), 0);
  EXPECT_TRUE(waitUntil([&] { return window->pos() == before + QPoint(24, 0); }));
  EXPECT_EQ(clicks, 1);
}

TEST(DesktopAvatarWindow, WithoutACompositorTheMorphHidesItByItsShape) {
  AppSettings settings(UserDefaults(fresh("morph")), home());
  DesktopAvatar avatar(&settings);
  avatar.setVisible(true);
  Display* d = velmo::x11::display();
  const auto wid = static_cast<::Window>(avatar.window()->winId());
  const auto bounding = [&] {
    int count = 0, order = 0;
    XRectangle* rects = XShapeGetRectangles(d, wid, ShapeBounding, &count, &order);
    if (rects) XFree(rects);
    return count;
  };
  // Shown: cut to the avatar's pixels, not the whole square.
  ASSERT_TRUE(waitUntil([&] { return bounding() > 1; }, 20s));
  avatar.setHiddenForMorph(true);
  EXPECT_EQ(bounding(), 0);
  avatar.setHiddenForMorph(false);
  EXPECT_TRUE(waitUntil([&] { return bounding() > 1; }, 20s));
}

// A drag from the fixture's "Drag me" strip to a root point: 30 moves 40 ms
// apart (faster ones skip XdndPosition), then the release.
void dragFrom(const QtFixture& fixture, QPoint to) {
  Display* d = velmo::x11::display();
  int x = 0, y = 0;
  ::Window child = 0;
  XTranslateCoordinates(d, fixture.window(), DefaultRootWindow(d), 0, 0, &x, &y, &child);
  const QPoint from(x + 100, y + 35);
  // The pointer rests on the strip before the press, as a hand would.
  std::vector<std::string> argv{"xdotool", "mousemove", std::to_string(from.x()), std::to_string(from.y()),
                                "sleep", "0.3", "mousedown", "1", "sleep", "0.1"};
  for (int i = 1; i <= 30; ++i) {
    const QPoint at = from + (to - from) * i / 30;
    for (const std::string& word : {std::string("sleep"), std::string("0.04"), std::string("mousemove"),
                                    std::to_string(at.x()), std::to_string(at.y())})
      argv.push_back(word);
  }
  for (const char* word : {"sleep", "0.2", "mouseup", "1"}) argv.push_back(word);
  // The drag runs beside this thread's event loop, which answers the drag
  // source's messages meanwhile.
  std::atomic<int> status = -1;
  std::atomic<bool> done = false;
  std::jthread xdotool([&] {
    status = run(argv).status;
    done = true;
  });
  ASSERT_TRUE(waitUntil([&] { return done.load(); }, 30s));
  ASSERT_EQ(status.load(), 0);
}

// One drag onto an avatar centred at (1000, 400): what it dropped, if
// anything. One drag per test: each test has a desktop of its own.
void expectDrop(const std::vector<std::string>& source, QPoint offset, const std::optional<std::string>& dropped) {
  AppSettings settings(UserDefaults(fresh("drop")), home());
  settings.defaults().set(DesktopAvatar::kCenterKey, std::string("{1000, 400}"));
  DesktopAvatar avatar(&settings);
  std::vector<std::string> drops;
  avatar.onDrop = [&](const std::string& text) { drops.push_back(text); };
  avatar.setVisible(true);
  AvatarWindow* window = avatar.window();
  ASSERT_TRUE(placedAt(window, QPointF(1000, 400)));
  QtFixture::Options options;
  options.title = "Drag Source";
  options.arguments = source;
  QtFixture fixture(options);
  dragFrom(fixture, window->geometry().center() + QPoint(1, 1) + offset);
  if (dropped) {
    EXPECT_TRUE(waitUntil([&] { return !drops.empty(); }, 20s));
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0], *dropped);
  } else {
    // The drag is over once xdotool released the button; what reached
    // this process by then has been handled.
    QCoreApplication::processEvents();
    EXPECT_TRUE(drops.empty());
  }
}

TEST(DesktopAvatarWindow, ADroppedFileBecomesItsPath) {
  const std::string file = home() + "/dropped notes.txt";
  { std::FILE* f = std::fopen(file.c_str(), "w"); if (f) std::fclose(f); }
  expectDrop({"--drag-file", file}, {0, 0}, "Files:\n" + file);
}

TEST(DesktopAvatarWindow, DroppedTextInTheCircleIsTaken) {
  expectDrop({"--drag-text", "Plan the trip"}, {5, -5}, "Plan the trip");
}

TEST(DesktopAvatarWindow, ADropOutsideTheCircleIsRefused) {
  expectDrop({"--drag-text", "Far away"}, {0, 50}, std::nullopt);
}

// xdotool with its arguments; its exit status.
int xdo(std::vector<std::string> argv) {
  argv.insert(argv.begin(), "xdotool");
  return run(argv).status;
}

std::string str(int n) { return std::to_string(n); }

// An avatar shown with its centre at `center` (placement coordinates, which
// are root coordinates flipped on the one screen), exposed.
struct Shown {
  Shown(const std::string& name, const std::string& center)
      : settings(UserDefaults(fresh(name)), home()), avatar(&settings) {
    settings.defaults().set(DesktopAvatar::kCenterKey, center);
    avatar.setVisible(true);
    window = avatar.window();
    const QString at = QString::fromStdString(center).remove(QLatin1Char('{')).remove(QLatin1Char('}'));
    ready = placedAt(window, QPointF(at.section(QLatin1Char(','), 0, 0).toDouble(),
                                     at.section(QLatin1Char(','), 1, 1).toDouble()));
  }
  QPoint rootCenter() const { return window->geometry().center() + QPoint(1, 1); }
  AppSettings settings;
  DesktopAvatar avatar;
  AvatarWindow* window = nullptr;
  bool ready = false;
};

TEST(DesktopAvatarWindow, HoverIsThePointerInItsCircle) {
  Shown shown("hover", "{600, 400}");
  ASSERT_TRUE(shown.ready);
  const QPoint c = shown.rootCenter();
  AvatarModel& model = shown.avatar.model();
  struct Step {
    int dx;
    bool hovering;
  };
  // Within 32 points it is on the avatar; 40 points off, on its clear
  // surroundings, the avatar is not hovered.
  const Step steps[] = {{0, true}, {40, false}, {25, true}, {-40, false}};
  for (const Step& step : steps) {
    ASSERT_EQ(xdo({"mousemove", str(c.x() + step.dx), str(c.y())}), 0);
    EXPECT_TRUE(waitUntil([&] { return model.isHovering() == step.hovering; })) << step.dx;
  }
}

TEST(DesktopAvatarWindow, ARightClickPopsTheProvidersMenu) {
  Shown shown("menu", "{600, 400}");
  ASSERT_TRUE(shown.ready);
  QPointer<QMenu> menu;
  shown.avatar.menuProvider = [&] {
    menu = new QMenu;
    menu->addAction(QStringLiteral("Hide Avatar"));
    return menu.data();
  };
  const QPoint c = shown.rootCenter();
  ASSERT_EQ(xdo({"mousemove", str(c.x()), str(c.y()), "click", "3"}), 0);
  ASSERT_TRUE(waitUntil([&] { return menu && menu->isVisible(); }));
  EXPECT_LE((menu->geometry().topLeft() - c).manhattanLength(), 2) << "at the pointer";
  menu->close();
}

// A window of another client's own under the avatar, reporting its presses.
class WindowBelow {
 public:
  explicit WindowBelow(QRect at) : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), at.x(), at.y(), at.width(), at.height(), 0,
                                  0, WhitePixel(display_, DefaultScreen(display_)));
    XSizeHints hints{};
    hints.flags = USPosition | PPosition;
    hints.x = at.x();
    hints.y = at.y();
    XSetWMNormalHints(display_, window_, &hints);
    XSelectInput(display_, window_, ButtonPressMask | ExposureMask);
    XMapWindow(display_, window_);
    XFlush(display_);
  }
  ~WindowBelow() {
    if (display_) XCloseDisplay(display_);
  }
  bool exposed() { return take(Expose); }
  bool pressed() { return take(ButtonPress); }

 private:
  bool take(int type) {
    XEvent event;
    while (XCheckWindowEvent(display_, window_, ButtonPressMask | ExposureMask, &event))
      if (event.type == type) return true;
    return false;
  }
  Display* display_;
  ::Window window_ = 0;
};

TEST(DesktopAvatarWindow, AClickOutsideItsCircleReachesTheWindowBelow) {
  WindowBelow below(QRect(400, 150, 500, 500));
  ASSERT_TRUE(waitUntil([&] { return below.exposed(); }));
  Shown shown("through", "{640, 400}");
  ASSERT_TRUE(shown.ready);
  int clicks = 0;
  shown.avatar.onClick = [&] { ++clicks; };
  const QPoint c = shown.rootCenter();
  ASSERT_EQ(xdo({"mousemove", str(c.x() + 33), str(c.y()), "click", "1"}), 0);
  EXPECT_TRUE(waitUntil([&] { return below.pressed(); })) << "33 points off: the window below";
  // Without a compositor the avatar takes the pointer only where it shows
  // within its circle (the X input region is cut by the bounding shape):
  // its centre always does.
  ASSERT_EQ(xdo({"mousemove", str(c.x()), str(c.y()), "click", "1"}), 0);
  EXPECT_TRUE(waitUntil([&] { return clicks == 1; })) << "the centre: the avatar";
  EXPECT_FALSE(below.pressed());
}

// Left alone, an avatar in the middle of the screen walks to its home
// corner; one near an edge stays where the user put it.
TEST(DesktopAvatarWindow, LeftAloneInTheMiddleItWalksHome) {
  Shown middle("middle", "{640, 400}");
  Shown edge("edge", "{100, 400}");
  ASSERT_TRUE(middle.ready && edge.ready);
  for (Shown* s : {&middle, &edge}) {
    s->settings.setAvatarIdleBehavior(AvatarIdleBehavior::whenInMiddle);
    s->settings.setAvatarReturnDelay(0);  // the shortest wait, 3 s
  }
  ASSERT_EQ(xdo({"mousemove", "5", "5"}), 0);  // nowhere near either
  const QPoint edgeAt = edge.rootCenter();
  EXPECT_TRUE(
      waitUntil([&] { return !middle.avatar.isTravelling() && middle.rootCenter() == QPoint(1228, 748); }, 30s));
  // Both were checked as often since they were shown.
  EXPECT_EQ(edge.rootCenter(), edgeAt);
  EXPECT_FALSE(edge.avatar.isTravelling());
}

TEST(DesktopAvatarWindow, NowOnTheAppearancePageSendsItHome) {
  Shown shown("now", "{640, 400}");
  ASSERT_TRUE(shown.ready);
  // Long enough that only the button sends it.
  shown.settings.setAvatarReturnDelay(300);
  shown.settings.setAvatarIdleBehavior(AvatarIdleBehavior::always);
  shown.settings.setShowAvatar(true);
  AppearanceSettings page(&shown.settings, &shown.avatar);
  page.resize(560, 700);
  page.move(40, 40);
  page.show();
  ASSERT_TRUE(waitUntil([&] { return page.windowHandle() && page.windowHandle()->isExposed(); }));
  QAbstractButton* now = nullptr;
  for (QAbstractButton* button : page.findChildren<QAbstractButton*>())
    if (button->text() == QStringLiteral("Now")) now = button;
  ASSERT_NE(now, nullptr);
  ASSERT_TRUE(waitUntil([&] { return now->isVisible(); }));
  now->ensurePolished();
  // Brought into view, then clicked with the real pointer.
  ASSERT_TRUE(waitUntil([&] {
    page.ensureWidgetVisible(now);
    return page.viewport()->rect().contains(now->mapTo(page.viewport(), now->rect().center()));
  }));
  // The page may be laid out again once its scroll bar comes: the pointer
  // goes where Qt has the button then.
  ASSERT_TRUE(pointAt(now));
  ASSERT_EQ(xdo({"click", "1"}), 0);
  EXPECT_TRUE(waitUntil([&] { return shown.avatar.isTravelling(); }));
  EXPECT_TRUE(waitUntil([&] { return shown.rootCenter() == QPoint(1228, 748); }, 20s));
}

// A click on the avatar leaves the app in front active (the avatar never
// takes the keyboard), and opens the orb out of it: the morph runs from the
// avatar, which is cut away meanwhile.
TEST(DesktopAvatarWindow, AClickOpensTheOrbWithTheMorphLeavingTheAppActive) {
  OrbKit kit(home() + "/orb-from-avatar");
  QtFixture::Options options;
  options.title = "Avatar Click";
  options.text = "Hello there";
  QtFixture fixture(options);
  const CapturedContext context = captureFocused(false);
  ASSERT_TRUE(context.focusedElement);

  kit.settings.defaults().set(DesktopAvatar::kCenterKey, std::string("{900, 300}"));
  DesktopAvatar avatar(&kit.settings);
  // The morph held at its first step: the clock stands still.
  const dates::TimePoint start = dates::now();
  PixelTransition morph(nullptr, [start] { return start; });
  OrbControllerServices s = OrbControllerServices::standard();
  s.settings = &kit.settings;
  s.status = &kit.status;
  s.avatarStage = &kit.avatar;
  s.avatar = &avatar;
  s.transition = &morph;
  s.playCue = [](SoundDesign::Sound) {};
  s.reduceMotion = [] { return false; };
  s.makeSession = [&kit](CapturedContext c) { return std::make_unique<OrbSession>(std::move(c), kit.services()); };
  s.makeView = [&kit](OrbSession& session, std::function<void()> onClose, std::function<void()> onMoved) -> QWidget* {
    return new OrbView(session, kit.settings, std::move(onClose), std::move(onMoved));
  };
  OrbController controller(std::move(s));
  int clicks = 0;
  avatar.onClick = [&] {
    if (++clicks == 1) return;  // the first one only clicks
    controller.show(context, OrbController::avatarSquare(*avatar.visibleFrame()), true);
  };
  avatar.setVisible(true);
  AvatarWindow* window = avatar.window();
  ASSERT_TRUE(placedAt(window, QPointF(900, 300)));
  const auto wid = static_cast<::Window>(window->winId());
  const auto shownRects = [&] {
    int count = 0, order = 0;
    XRectangle* rects = XShapeGetRectangles(velmo::x11::display(), wid, ShapeBounding, &count, &order);
    if (rects) XFree(rects);
    return count;
  };
  ASSERT_TRUE(waitUntil([&] { return shownRects() > 1; }));
  const ::Window app = activeWindow();
  ASSERT_NE(app, 0u);

  const QPoint c = window->geometry().center() + QPoint(1, 1);
  ASSERT_EQ(xdo({"mousemove", str(c.x()), str(c.y()), "click", "1"}), 0);
  ASSERT_TRUE(waitUntil([&] { return clicks == 1; }));
  EXPECT_EQ(activeWindow(), app) << "a click leaves the app in front active";
  ASSERT_EQ(xdo({"mousemove", str(c.x()), str(c.y()), "click", "1"}), 0);
  ASSERT_TRUE(waitUntil([&] { return clicks == 2; }));
  ASSERT_TRUE(waitUntil([&] { return morph.overlay() != nullptr; })) << controller.isVisible();
  EXPECT_TRUE(controller.openedFromAvatar());
  const auto step = morph.currentFrame();
  ASSERT_TRUE(step.has_value());
  EXPECT_EQ(shownRects(), 0) << "the avatar is cut away while the morph runs";
  EXPECT_EQ(window->windowOpacity(), 0.0);
  controller.close();
}

}  // namespace
}  // namespace velmo::test::x11
