// The app's windows while the screens change under them: a smaller
// resolution set with xrandr, a desktop panel's strut, a monitor unplugged,
// or a window left where no screen is. The desktop avatar, the orb, the
// canvas and the settings window come back inside the available area,
// without a restart, and take the pointer and the keys there; the tray
// icon stays in the tray.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QSocketNotifier>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

#include "app/avatar/avatar_window.h"
#include "app/avatar/desktop_avatar.h"
#include "app/canvas/canvas_controller.h"
#include "app/canvas/canvas_model.h"
#include "app/canvas/canvas_view.h"
#include "app/foundation/app_settings.h"
#include "app/look/key_button.h"
#include "app/look/motion.h"
#include "app/look/theme.h"
#include "app/look/window_utilities.h"
#include "app/orb/orb_controller.h"
#include "app/orb/orb_panel.h"
#include "app/orb/orb_session.h"
#include "app/orb/views/approval_card.h"
#include "app/orb/views/orb_view.h"
#include "app/orb/views/shared_views.h"
#include "app/settings/settings_window.h"
#include "app/shell/status_item.h"
#include "keyboard_helpers.h"
#include "orb_kit.h"
#include "platform/user_defaults.h"
#include "pointer_helpers.h"
#include "process_setup.h"
#include "qt/settings_kit.h"
#include "screen_helpers.h"
#include "x11/tray_host.h"
#include "x11/x11_session.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

VELMO_PROCESS_SETUP(sizeTheScreen) { setenv("VELMO_X11_SCREEN", "1600x1000x24", 0); }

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

// The orb with an answer in it, the canvas and the settings window, open
// low on the right of the screen, and the tray icon in a tray along the top.
class ScreenChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    Motion::setReduced(true);
    kit_ = std::make_unique<OrbKit>(std::string(std::getenv("HOME")) + "/screens-orb");
    kit_->settings.setLiquidMorph(false);
    OrbControllerServices s = OrbControllerServices::standard();
    s.settings = &kit_->settings;
    s.status = &kit_->status;
    s.avatarStage = &kit_->avatar;
    s.playCue = [](SoundDesign::Sound) {};
    s.reduceMotion = [] { return true; };
    s.takeScreenshot = nullptr;
    s.makeSession = [this](CapturedContext context) {
      return std::make_unique<OrbSession>(std::move(context), kit_->services());
    };
    s.makeView = [this](OrbSession& session, std::function<void()> onClose, std::function<void()> onMoved) -> QWidget* {
      return new OrbView(session, kit_->settings, std::move(onClose), std::move(onMoved));
    };
    orb_ = std::make_unique<OrbController>(std::move(s));
    // As the app does when it starts.
    WindowPlace::followScreens();
    // A tray in a bar along the top that the other windows keep clear of.
    tray_ = std::make_unique<TrayHost>(true);
    ASSERT_TRUE(tray_->ready());
    status_ = StatusItem::standard();
  }
  void TearDown() override {
    status_.reset();
    tray_.reset();
    orb_.reset();
    Motion::setReduced(false);
  }

  OrbPanel& panel() const { return *dynamic_cast<OrbPanel*>(orb_->panel()); }
  OrbView& view() const { return *qobject_cast<OrbView*>(panel().contentView()); }
  QWidget* canvas() const { return CanvasController::shared().window(); }
  QWidget* settings() const { return SettingsWindowController::shared().window(); }

  // Opens the three windows and moves each to the screen's bottom right
  // corner, `corner` in root coordinates; the orb to `orbAt` when given.
  void openLowRight(QPoint corner, std::optional<QPoint> orbAt = std::nullopt) {
    // One over the other as opened: the orb stays on top.
    SettingsWindowController::shared().show();
    CanvasController::shared().open("A draft to work on.", std::nullopt);
    orb_->show(CapturedContext{});
    ASSERT_TRUE(waitUntil([&] { return panel().isVisible(); }, 20s));
    orb_->session()->present("A question", "An answer with a footer under it.");
    ASSERT_TRUE(waitUntil([&] { return view().footer() != nullptr && view().footer()->isVisible(); }));
    for (QWidget* window : {settings(), canvas(), static_cast<QWidget*>(&panel())}) {
      ASSERT_TRUE(waitUntil([&] { return window->isVisible() && isViewable(window->winId()); }, 20s));
      window->move(window == &panel() && orbAt
                       ? *orbAt
                       : corner - QPoint(window->frameGeometry().width(), window->frameGeometry().height()));
      ASSERT_TRUE(waitUntil([&] { return serverPosition(window->winId()) == window->geometry().topLeft(); }, 20s));
    }
  }

  // Pictures for the eye of the screen as the windows came back, light and
  // dark: the orb's copy key and the canvas's show on it as they draw them.
  void savePictures(const std::string& name) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/look/screen-changes");
    QDir().mkpath(dir);
    QWidget* keys[] = {&view().footer()->copyButton(), CanvasController::shared().view()->copyKey()};
    for (const bool dark : {false, true}) {
      for (QWidget* window : {static_cast<QWidget*>(&panel()), canvas(), settings()})
        Theme::setAppearance(window, dark ? Appearance::dark : Appearance::light);
      QImage screen;
      // Each key as it draws itself, and where it stands on the screen.
      EXPECT_TRUE(waitUntil([&] {
        screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        for (QWidget* key : keys) {
          const QPoint middle = key->rect().center();
          const QPoint onScreen = key->mapToGlobal(middle) - QGuiApplication::primaryScreen()->geometry().topLeft();
          if (!screen.rect().contains(onScreen) ||
              !testing::nearColour(screen.pixelColor(onScreen), key->grab().toImage().pixelColor(middle), 8))
            return false;
        }
        return true;
      })) << name << (dark ? " dark" : " light");
      screen.save(dir + QStringLiteral("/%1-%2.png").arg(QString::fromStdString(name),
                                                         dark ? QStringLiteral("dark") : QStringLiteral("light")));
    }
    for (QWidget* window : {static_cast<QWidget*>(&panel()), canvas(), settings()}) Theme::setAppearance(window, {});
  }

  // The tray icon, where the tray shows it: in the tray's bar along the top.
  bool iconInTheTray() const {
    const std::optional<QPoint> icon = tray_->iconOf(::getpid());
    return icon && icon->y() >= 0 && icon->y() < 24;
  }

  std::unique_ptr<OrbKit> kit_;
  std::unique_ptr<OrbController> orb_;
  std::unique_ptr<TrayHost> tray_;
  std::unique_ptr<StatusItem> status_;
};

// The available area of the screen a window is on (its middle), else the
// primary screen's.
QRect areaOf(const QWidget* window) {
  const QScreen* screen = QGuiApplication::screenAt(window->frameGeometry().center());
  return (screen ? screen : QGuiApplication::primaryScreen())->availableGeometry();
}

TEST_F(ScreenChanges, OpenWindowsComeBackInsideAndTakeThePointerAndTheKeys) {
  struct Case {
    const char* what;
    std::function<bool()> setUp;
    QPoint corner;  // where the windows are put, their bottom right
    std::function<bool()> change;
    std::optional<DesktopPanel::Edge> panel;  // added after the change
    const char* picture;                      // saved as, when given
    std::optional<QPoint> orbAt = std::nullopt;  // the orb's top left, else in the corner too
  };
  const Case cases[] = {
      {"1600×1000 to 1024×600", [] { return true; }, {1590, 990}, [] { return setMode(1024, 600); }, std::nullopt,
       nullptr},
      {"1600×1000 to 1024×600, then a panel along the bottom", [] { return true; }, {1590, 990},
       [] { return setMode(1024, 600); }, DesktopPanel::Edge::bottom, "1024x600-bottom-panel"},
      {"a panel along the bottom of 1600×1000", [] { return true; }, {1600, 1000}, [] { return true; },
       DesktopPanel::Edge::bottom, nullptr},
      {"the right of two monitors unplugged", [] { return splitInTwo(); }, {1590, 990},
       [] {
         return run({"xrandr", "--delmonitor", "right"}).status == 0 &&
                waitUntil([] { return QGuiApplication::screens().size() == 1; }, 20s);
       },
       std::nullopt, nullptr},
      // Inside the smaller screen already: it stays, and grows from where it is.
      {"1600×1000 to 1024×600, the orb high on the left", [] { return true; }, {1000, 700},
       [] { return setMode(1024, 600); }, std::nullopt, nullptr, QPoint(300, 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(setMode(1600, 1000));
    ASSERT_TRUE(c.setUp());
    ASSERT_NO_FATAL_FAILURE(openLowRight(c.corner, c.orbAt));

    ASSERT_TRUE(c.change());
    std::unique_ptr<DesktopPanel> strut;
    if (c.panel) {
      strut = std::make_unique<DesktopPanel>(*c.panel);
      ASSERT_TRUE(waitUntil([] {
        return QGuiApplication::primaryScreen()->availableGeometry().height() <
               QGuiApplication::primaryScreen()->geometry().height();
      }, 20s));
    }
    // The orb within 6 points of its screen's visible area, the others framed
    // inside it, where the X server has them.
    // (What shows of the orb: the rows it keeps below its card are cut away.)
    const auto orbShown = [&] { return QRect(panel().pos(), panel().shownSize()); };
    EXPECT_TRUE(waitUntil([&] {
      return areaOf(&panel()).adjusted(6, 6, -6, -6).contains(orbShown()) &&
             serverPosition(panel().winId()) == panel().geometry().topLeft();
    }, 20s)) << "orb " << describe(orbShown()) << " in " << describe(areaOf(&panel()));
    for (QWidget* window : {canvas(), settings()}) {
      EXPECT_TRUE(waitUntil([&] { return framedInside(window, areaOf(window)); }, 20s))
          << window->windowTitle().toStdString() << " " << describe(window->frameGeometry()) << " in "
          << describe(areaOf(window)) << "; geometry " << describe(window->geometry()) << ", X has it at "
          << serverPosition(window->winId()).x() << "," << serverPosition(window->winId()).y();
    }
    // The tray icon stays where the tray put it, and opens its menu.
    EXPECT_TRUE(waitUntil([&] { return iconInTheTray(); }, 20s))
        << "the icon is at " << tray_->iconOf(::getpid()).value_or(QPoint(-1, -1)).y() << " from the top";
    const std::optional<QPoint> icon = tray_->iconOf(::getpid());
    if (icon) {
      EXPECT_TRUE(waitUntil([&] {
        if (status_->menu().isVisible()) return true;
        run({"xdotool", "mousemove", std::to_string(icon->x()), std::to_string(icon->y()), "click", "1"});
        return waitUntil([&] { return status_->menu().isVisible(); }, 2s);
      }, 20s)) << "the tray icon opened no menu";
      status_->menu().close();
    }
    if (c.picture) savePictures(c.picture);
    if (c.orbAt) {
      EXPECT_EQ(panel().pos(), *c.orbAt);
    }

    // A longer conversation grows the orb down from where its top edge is
    // now, pushed up only as far as its bottom needs.
    const QRect before = orbShown();
    const std::string longer = "A longer answer.\n\nWith a second paragraph,\n\nand a third.";
    orb_->session()->present("Another question", longer);
    ASSERT_TRUE(waitUntil([&] { return orbShown().height() > before.height() && !view().isAnimating(); }));
    const int bottom = areaOf(&panel()).adjusted(6, 6, -6, -6).bottom() + 1;
    EXPECT_TRUE(waitUntil([&] {
      return std::abs(orbShown().top() - std::min(before.top(), bottom - orbShown().height())) <= 1 &&
             serverPosition(panel().winId()) == panel().geometry().topLeft();
    })) << "orb " << describe(before) << " grew to " << describe(orbShown());

    // The orb's footer and close key, and the canvas's keys and field, take
    // the pointer; the field takes the keys as a hand types them.
    ASSERT_TRUE(pointAt(&view().footer()->copyButton()));
    run({"xdotool", "click", "1"});
    EXPECT_TRUE(waitUntil([&] { return kit_->clipboard == longer; })) << kit_->clipboard.value_or("nothing");
    ASSERT_TRUE(pointAt(view().closeButton()));
    run({"xdotool", "click", "1"});
    EXPECT_TRUE(waitUntil([&] { return !panel().isVisible(); }));
    CanvasView* canvasView = CanvasController::shared().view();
    int copies = 0;
    const auto counting = QObject::connect(canvasView->copyKey(), &QAbstractButton::clicked, [&] { ++copies; });
    ASSERT_TRUE(pointAt(canvasView->copyKey()));
    run({"xdotool", "click", "1"});
    EXPECT_TRUE(waitUntil([&] { return copies == 1; }));
    QObject::disconnect(counting);
    ASSERT_TRUE(pointAt(canvasView->requestField()));
    run({"xdotool", "click", "1"});
    ASSERT_TRUE(waitUntil([&] { return canvasView->requestField()->hasFocus(); }));
    // Each key down 100 ms, the next down before the last is up.
    ASSERT_EQ(run({"xdotool", "keydown", "o", "sleep", "0.06", "keydown", "k", "sleep", "0.04", "keyup", "o", "sleep",
                   "0.06", "keyup", "k"})
                  .status,
              0);
    EXPECT_TRUE(waitUntil([&] { return CanvasController::shared().model().request() == "ok"; }))
        << CanvasController::shared().model().request();

    canvas()->close();
    settings()->close();
    CanvasController::shared().model().setRequest("");
    strut.reset();
    run({"xrandr", "--delmonitor", "left"});
  }
  ASSERT_TRUE(setMode(1600, 1000));
}

// A window manager that overrides a move once: a second X client that hears
// the window moved away from `from` for the first time and has the window
// manager put it at `to` (back at `from`, say), as one still busy with new
// screens may. It
// follows the window manager's notices of the window's place (root
// coordinates), in order, on the test's event loop. With `unheard`, the
// app's last word of the place is the one it asked for, as when its request
// was dropped: a notice of the move follows the window manager's.
class PutsBackOnce {
 public:
  PutsBackOnce(unsigned long window, QPoint from, QPoint to, bool unheard)
      : display_(XOpenDisplay(nullptr)), window_(window), from_(from), to_(to), unheard_(unheard) {
    XSelectInput(display_, window_, StructureNotifyMask);
    XFlush(display_);
    notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { read(); });
  }
  ~PutsBackOnce() {
    notifier_.reset();
    XCloseDisplay(display_);
  }
  PutsBackOnce(const PutsBackOnce&) = delete;
  PutsBackOnce& operator=(const PutsBackOnce&) = delete;

  // Whether the window manager said the window is at `to`.
  bool wasPutBack() const { return back_; }

 private:
  void read() {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type != ConfigureNotify || !event.xconfigure.send_event) continue;
      const QPoint at(event.xconfigure.x, event.xconfigure.y);
      if (!moved_ && at != from_) {
        moved_ = at;
        askBack();
      } else if (moved_ && !back_ && at == to_) {
        back_ = true;
        if (unheard_) tellMoved(event.xconfigure);
      }
    }
  }

  // As a pager asks: the window's own top left (static gravity), x and y.
  void askBack() {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = XInternAtom(display_, "_NET_MOVERESIZE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 10 | (1 << 8) | (1 << 9) | (2 << 12);
    event.xclient.data.l[1] = to_.x();
    event.xclient.data.l[2] = to_.y();
    XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display_);
  }

  void tellMoved(XConfigureEvent notice) {
    XEvent event{};
    event.xconfigure = notice;
    event.xconfigure.x = moved_->x();
    event.xconfigure.y = moved_->y();
    XSendEvent(display_, window_, False, StructureNotifyMask, &event);
    XFlush(display_);
  }

  Display* display_;
  ::Window window_;
  QPoint from_;
  QPoint to_;
  bool unheard_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::optional<QPoint> moved_;
  bool back_ = false;
};

// The window manager puts a window the app brought inside (away from a new
// panel) back where it was: the app asks for the place again, whether Qt
// heard of the window's return or not. A place inside the area that the
// window manager or the user gives it instead is kept.
TEST(ScreenMoves, AWindowTheWindowManagerPutsBackOutsideIsAskedInsideAgain) {
  ASSERT_TRUE(setMode(1600, 1000));
  WindowPlace::followScreens();
  QWidget window;
  window.setWindowTitle(QStringLiteral("Put back"));
  window.resize(400, 300);
  window.show();
  ASSERT_TRUE(waitUntil([&] { return isViewable(window.winId()) && window.frameGeometry() != window.geometry(); }, 20s));
  struct Case {
    const char* what;
    std::optional<QPoint> to;  // else back where it was
    bool unheard;
  };
  const Case cases[] = {
      {"put back, the app told", std::nullopt, false},
      {"put back, the app not told", std::nullopt, true},
      {"put elsewhere inside, the app not told", QPoint(300, 200), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Low right: a panel along the bottom covers its lowest rows.
    window.move(QPoint(1600, 1000) - QPoint(window.frameGeometry().width(), window.frameGeometry().height()));
    ASSERT_TRUE(waitUntil([&] { return serverPosition(window.winId()) == window.geometry().topLeft(); }, 20s));
    // Checks that end soon where the test waits for their end.
    if (c.to) WindowPlace::setPlaceChecks(50ms, 4);

    PutsBackOnce windowManager(window.winId(), window.geometry().topLeft(), c.to.value_or(window.geometry().topLeft()),
                               c.unheard);
    auto panel = std::make_unique<DesktopPanel>(DesktopPanel::Edge::bottom);
    ASSERT_TRUE(waitUntil([] {
      return QGuiApplication::primaryScreen()->availableGeometry().height() <
             QGuiApplication::primaryScreen()->geometry().height();
    }, 20s));
    ASSERT_TRUE(waitUntil([&] { return windowManager.wasPutBack(); }, 20s));
    if (c.to) {
      EXPECT_TRUE(waitUntil([&] { return window.findChild<QObject*>(QStringLiteral("velmoPlaceCheck")) == nullptr; }));
      EXPECT_EQ(serverPosition(window.winId()), *c.to);
      WindowPlace::setPlaceChecks(50ms, 8);
    } else {
      EXPECT_TRUE(waitUntil([&] { return framedInside(&window, areaOf(&window)); }, 20s))
          << describe(window.frameGeometry()) << " in " << describe(areaOf(&window)) << ", X has it at "
          << serverPosition(window.winId()).x() << "," << serverPosition(window.winId()).y();
    }
    panel.reset();
    ASSERT_TRUE(waitUntil([] {
      return QGuiApplication::primaryScreen()->availableGeometry() == QGuiApplication::primaryScreen()->geometry();
    }, 20s));
  }
}

}  // namespace VELMO_UNITY_ID
}  // namespace velmo::test::x11
