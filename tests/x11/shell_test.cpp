// The desktop app in a real X session: the tray icon in a tray host and its
// menu, the open shortcut over an app, a key another client holds, links
// handed over by later `velmo` starts, and the executable itself starting,
// forwarding and ending.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QScreen>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

#include "app/foundation/app_settings.h"
#include "app/foundation/toast.h"
#include "app/guides/feature_guide_controller.h"
#include "app/guides/legal/legal_window_controller.h"
#include "app/guides/legal/my_data.h"
#include "app/avatar/avatar_window.h"
#include "app/avatar/desktop_avatar.h"
#include "app/canvas/canvas_controller.h"
#include "app/meetings/meeting_window_controller.h"
#include "app/quick/clipboard_panel.h"
#include "app/quick/clipboard_store.h"
#include "app/quick/command_palette.h"
#include "app/quick/quick_panel.h"
#include "app/quick/sticky_notes_panel.h"
#include "app/search/search_panel.h"
#include "core/uuid.h"
#include "app/settings/settings_window.h"
#include "app/guides/onboarding/onboarding_view.h"
#include "app/guides/onboarding/onboarding_window_controller.h"
#include "app/orb/context_capture.h"
#include "app/orb/orb_controller.h"
#include "app/orb/orb_panel.h"
#include "app/orb/orb_session.h"
#include "app/orb/views/orb_view.h"
#include "app/shell/app_delegate.h"
#include "app/shell/first_window.h"
#include "app/shell/hot_key_center.h"
#include "app/shell/shell_services.h"
#include "app/shell/single_instance.h"
#include "app/shell/status_item.h"
#include "platform/accessibility_reader.h"
#include "platform/key_sender.h"
#include "platform/keyboard_hold.h"
#include "platform/typed_keys.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "hand_typing.h"
#include "x11/tray_host.h"
#include "x11/x11_session.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

// One element of this process's accessibility tree as another process
// reads it.
struct Seen {
  int depth = 0;
  AccessibleRole role = AccessibleRole::unknown;
  AccessibleStates states;
  std::string name;
};

// Started again as a reader (VELMO_READ_TREE names the process): prints the
// process's tree, one element a line, and ends before the tests start.
[[maybe_unused]] const bool kTreeReader = [] {
  const char* pid = std::getenv("VELMO_READ_TREE");
  if (pid == nullptr) return false;
  static int argc = 1;
  static char name[] = "tree-reader";
  static char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  std::function<void(AccessibleElement&, int)> walk = [&](AccessibleElement& element, int depth) {
    std::string text = element.name().value_or("");
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\t', ' ');
    std::printf("%d\t%d\t%u\t%s\n", depth, int(element.role()), element.states().bits, text.c_str());
    if (depth >= 40) return;
    const int count = std::min(element.childCount(), 400);
    for (int i = 0; i < count; ++i)
      if (AccessibleElementRef child = element.childAt(i)) walk(*child, depth + 1);
  };
  // The reader answers once it has heard that the bus is on.
  AccessibilityReader& reader = AccessibilityReader::shared();
  for (int i = 0; i < 2000 && !reader.isTrusted(); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ::usleep(5000);
  }
  if (AccessibleElementRef root = reader.application(std::atoll(pid))) walk(*root, 0);
  std::fflush(stdout);
  std::_Exit(0);
}();

// This process's tree, read by another process while this one answers.
std::vector<Seen> readOwnTree() {
  process::Options options;
  options.executable = "/proc/self/exe";
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  environment.push_back("VELMO_READ_TREE=" + std::to_string(::getpid()));
  options.environment = std::move(environment);
  auto future = std::async(std::launch::async, [options] {
    process::RunLimits limits;
    limits.timeout = process::Seconds(60.0);
    limits.mergeErrors = false;
    return process::run(options, limits);
  });
  waitUntil([&] { return future.wait_for(0s) == std::future_status::ready; }, 70s);
  const process::RunResult result = future.get();
  EXPECT_EQ(result.status, 0) << result.errors.bytes();
  std::vector<Seen> seen;
  std::istringstream lines(result.output.bytes());
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    Seen s;
    int role = 0;
    char tab = 0;
    fields >> s.depth >> role >> s.states.bits;
    fields.get(tab);
    std::getline(fields, s.name);
    s.role = static_cast<AccessibleRole>(role);
    seen.push_back(s);
  }
  EXPECT_FALSE(seen.empty()) << "no tree: " << result.errors.bytes();
  return seen;
}

// The elements of the tree with this role and name.
std::vector<Seen> find(const std::vector<Seen>& tree, AccessibleRole role, const std::string& name) {
  std::vector<Seen> found;
  for (const Seen& s : tree)
    if (s.role == role && s.name == name) found.push_back(s);
  return found;
}

// Reads the tree again while `shows` does not hold in it: a view that has
// just shown may still be adding its rows, and the reader may see it before
// they are announced. The last tree read.
std::vector<Seen> readOwnTreeUntil(const std::function<bool(const std::vector<Seen>&)>& shows) {
  std::vector<Seen> tree = readOwnTree();
  for (int i = 0; i < 4 && !shows(tree); ++i) tree = readOwnTree();
  return tree;
}

// A tree read that holds an element of each role and name.
auto holding(std::vector<std::pair<AccessibleRole, std::string>> elements) {
  return [elements = std::move(elements)](const std::vector<Seen>& tree) {
    return std::all_of(elements.begin(), elements.end(),
                       [&](const auto& e) { return !find(tree, e.first, e.second).empty(); });
  };
}

// Whether the element named `name` of `role` lies directly in an element of
// `parent` role.
bool inside(const std::vector<Seen>& tree, AccessibleRole role, const std::string& name, AccessibleRole parent) {
  for (std::size_t i = 0; i < tree.size(); ++i) {
    if (tree[i].role != role || tree[i].name != name) continue;
    for (std::size_t j = i; j-- > 0;)
      if (tree[j].depth == tree[i].depth - 1) {
        if (tree[j].role == parent) return true;
        break;
      }
  }
  return false;
}

// Runs a program on a worker thread while this thread serves Qt events
// (the program may talk to this very process).
process::RunResult runServing(const std::vector<std::string>& argv) {
  auto future = std::async(std::launch::async, [argv] { return run(argv, 30s); });
  waitUntil([&] { return future.wait_for(0s) == std::future_status::ready; }, 40s);
  return future.get();
}

// Whether another client holds Alt+Space: our own grab of it is refused.
bool altSpaceIsHeld() {
  Display* d = XOpenDisplay(nullptr);
  static int error = 0;
  error = 0;
  XSync(d, False);
  XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
    error = e->error_code;
    return 0;
  });
  XGrabKey(d, XKeysymToKeycode(d, XK_space), Mod1Mask, DefaultRootWindow(d), True, GrabModeAsync, GrabModeAsync);
  XSync(d, False);
  XSetErrorHandler(previous);
  XCloseDisplay(d);
  return error == BadAccess;
}

// A new user's start opens the setup, which under load can come after a
// fixture app took the focus and would then take it away: tests that work in
// a fixture wait for it first.
void awaitFirstRunWindow() {
  // Active for the window manager and, too, for the app: until the app has
  // handled its window's mapping, Qt may still send the activation it
  // deferred to the map, and that would take the keyboard back from an app
  // a test activates next.
  ASSERT_TRUE(waitUntil([] {
    const QWidget* setup = OnboardingWindowController::shared().window();
    return setup != nullptr && setup->isVisible() && setup->isActiveWindow() && activeWindow() == setup->winId();
  }, 20s));
}

// Starts the app, closes the first-run window it opens and waits until the
// tray shows the app's icon; `icon` is then the icon's place.
void startInTray(AppDelegate& delegate, const TrayHost& tray, std::optional<QPoint>& icon) {
  delegate.applicationDidFinishLaunching();
  ASSERT_NO_FATAL_FAILURE(awaitFirstRunWindow());
  OnboardingWindowController::shared().window()->close();
  ASSERT_TRUE(waitUntil([&] { return (icon = tray.iconOf(::getpid())).has_value(); }, 20s));
}

// The client window of a process (_NET_CLIENT_LIST), 0 when it has none.
// The first client window of the process whose window type is `windowType`
// (the desktop avatar is one of the app's windows too).
Window clientWindowOf(pid_t pid, const char* windowType) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 0;
  const Atom wanted = XInternAtom(d, windowType, False);
  const auto firstAtom = [&](Window window, const char* property, Atom propertyType) -> unsigned long {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    unsigned long value = 0;
    if (XGetWindowProperty(d, window, XInternAtom(d, property, False), 0, 1024, False, propertyType, &type, &format,
                           &count, &after, &data) == Success && data != nullptr) {
      if (count > 0) value = reinterpret_cast<const unsigned long*>(data)[0];
      XFree(data);
    }
    return value;
  };
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Window found = 0;
  if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 1024, False,
                         XA_WINDOW, &type, &format, &count, &after, &data) == Success && data != nullptr) {
    const auto* windows = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < count && found == 0; ++i) {
      if (windowPid(windows[i]) == pid && firstAtom(windows[i], "_NET_WM_WINDOW_TYPE", XA_ATOM) == wanted)
        found = windows[i];
    }
    XFree(data);
  }
  XCloseDisplay(d);
  return found;
}

std::vector<std::string> titles(const QMenu& menu) {
  std::vector<std::string> result;
  for (QAction* action : menu.actions()) result.push_back(action->isSeparator() ? "-" : action->text().toStdString());
  return result;
}

TEST(Shell, TheTrayIconItsMenuAndTheOpenShortcutOverAnApp) {
  TrayHost tray;
  ASSERT_TRUE(tray.ready());
  ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10s));
  QtFixture::Options options;
  options.selectStart = 4;
  options.selectLength = 11;
  QtFixture fixture(options);

  AppDelegate delegate(ShellServices::standard());
  delegate.applicationDidFinishLaunching();
  awaitFirstRunWindow();
  ASSERT_TRUE(HotKeyCenter::shared().failed().empty());
  ASSERT_NE(delegate.statusItem(), nullptr);
  QSystemTrayIcon& icon = delegate.statusItem()->trayIcon();
  EXPECT_TRUE(icon.isVisible());
  EXPECT_EQ(icon.toolTip(), "Velmo");
  std::optional<QPoint> centre;
  ASSERT_TRUE(waitUntil([&] { return (centre = tray.iconOf(::getpid())).has_value(); }, 20s));

  // A click on the icon opens the menu, with its items in order. The icon
  // takes clicks once it has settled in the tray; until then a click is
  // tried again.
  QMenu& menu = delegate.statusItem()->menu();
  ASSERT_TRUE(waitUntil(
      [&] {
        runServing({"xdotool", "mousemove", std::to_string(centre->x()), std::to_string(centre->y()), "click", "1"});
        return waitUntil([&] { return menu.isVisible(); }, 1s);
      },
      20s));
  EXPECT_EQ(titles(menu), (std::vector<std::string>{
                              "Open Velmo (Alt+Space)", "-", "Take Meeting Notes", "Meeting Notes…",
                              "Search Everything…", "Command Palette…", "Sticky Notes…", "-", "Show Floating Avatar",
                              "Play Sounds", "-", "Settings…", "Help", "-", "Quit Velmo"}));
  menu.hide();
  ASSERT_TRUE(activate(fixture.window()));

  // The open shortcut over the app: the orb opens with the app's context,
  // read once the key was up.
  OrbController& orb = OrbController::shared();
  ASSERT_EQ(run({"xdotool", "key", "alt+space"}).status, 0);
  ASSERT_TRUE(waitUntil([&] { return orb.isVisible() && orb.session() != nullptr; }, 20s));
  const CapturedContext& context = orb.session()->context();
  ASSERT_TRUE(context.app.has_value());
  EXPECT_EQ(context.app->processIdentifier, fixture.pid());
  EXPECT_EQ(context.windowTitle, "Velmo Fixture");
  EXPECT_EQ(context.selectedText, "quick brown");

  // A quick second press closes it.
  ASSERT_EQ(run({"xdotool", "key", "alt+space"}).status, 0);
  ASSERT_TRUE(waitUntil([&] { return !orb.isVisible(); }, 20s));
  delegate.applicationWillTerminate();
}

// Clicks the tray icon until its menu shows (the icon takes clicks once it
// has settled in the tray).
bool openTrayMenu(QMenu& menu, QPoint icon) {
  return waitUntil(
      [&] {
        runServing({"xdotool", "mousemove", std::to_string(icon.x()), std::to_string(icon.y()), "click", "1"});
        return waitUntil([&] { return menu.isVisible(); }, 1s);
      },
      20s);
}

// Clicks a menu item where it is drawn, as the user does.
void clickItem(QMenu& menu, const QString& title) {
  QAction* found = nullptr;
  for (QAction* action : menu.actions())
    if (action->text() == title) found = action;
  ASSERT_NE(found, nullptr) << title.toStdString();
  const QPoint at = menu.mapToGlobal(menu.actionGeometry(found).center());
  runServing({"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
}

// "Open Velmo" in the tray menu, ten times over an app: the orb opens for
// the app that was in front, keeps the keyboard (what is typed lands in its
// field) and stays until the user closes it.
TEST(Shell, OpenVelmoFromTheTrayStaysAndNamesTheAppInFront) {
  TrayHost tray;
  ASSERT_TRUE(tray.ready());
  ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10s));
  QtFixture::Options options;
  options.title = "Tray Fixture";
  QtFixture fixture(options);
  AppDelegate delegate(ShellServices::standard());
  std::optional<QPoint> icon;
  ASSERT_NO_FATAL_FAILURE(startInTray(delegate, tray, icon));
  QMenu& menu = delegate.statusItem()->menu();
  OrbController& orb = OrbController::shared();
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(waitUntil([&] { return activate(fixture.window()); }, 20s));
    ASSERT_TRUE(openTrayMenu(menu, *icon));
    ASSERT_NO_FATAL_FAILURE(clickItem(menu, QStringLiteral("Open Velmo (Alt+Space)")));
    ASSERT_TRUE(waitUntil([&] { return orb.isVisible() && orb.session() != nullptr; }, 20s));
    const CapturedContext& context = orb.session()->context();
    ASSERT_TRUE(context.app.has_value());
    EXPECT_EQ(context.app->processIdentifier, fixture.pid());
    EXPECT_EQ(context.windowTitle, "Tray Fixture");
    // The orb takes the keyboard once the window manager has shown it.
    const auto* panel = dynamic_cast<const QWidget*>(orb.panel());
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitUntil([&] { return activeWindow() == panel->winId(); }, 20s)) << windowTitle(activeWindow());
    const std::string word = "round" + std::to_string(round);
    ASSERT_EQ(run({"xdotool", "type", "--delay", "30", word}).status, 0);
    EXPECT_TRUE(waitUntil([&] { return orb.session() != nullptr && orb.session()->draft() == word; }, 20s))
        << (orb.session() ? "typed \"" + orb.session()->draft() + "\"" : "the orb closed") << "; in front: "
        << windowTitle(activeWindow()) << ", fixture has \"" << fixture.state().stringOr("text") << "\"";
    ASSERT_TRUE(orb.isVisible());
    ASSERT_EQ(run({"xdotool", "key", "Escape"}).status, 0);
    ASSERT_TRUE(waitUntil([&] { return !orb.isVisible(); }, 20s));
  }
  delegate.applicationWillTerminate();
}

// Ctrl+W closes each of the app's ordinary windows, and so does Escape
// where the window has no other use for it; in the guide, Escape first
// leaves a feature's page.
TEST(Shell, CtrlWAndEscapeCloseTheWindows) {
  struct Window {
    const char* name;
    std::function<void()> show;
    std::function<QWidget*()> window;
  };
  const Window windows[] = {
      {"settings", [] { SettingsWindowController::shared().show(); },
       [] { return static_cast<QWidget*>(SettingsWindowController::shared().window()); }},
      {"meeting notes", [] { MeetingWindowController::shared().show(); },
       [] { return MeetingWindowController::shared().window(); }},
      {"guide", [] { FeatureGuideController::shared().show(); }, [] { return FeatureGuideController::shared().window(); }},
      {"legal", [] { LegalWindowController::shared().show(LegalDocument::terms); },
       [] { return LegalWindowController::shared().window(); }},
      {"setup", [] { OnboardingWindowController::shared().show(OnboardingStep::welcome); },
       [] { return OnboardingWindowController::shared().window(); }},
  };
  for (const Window& w : windows) {
    for (const char* key : {"ctrl+w", "Escape"}) {
      SCOPED_TRACE(std::string(w.name) + " " + key);
      w.show();
      ASSERT_TRUE(waitUntil([&] { return w.window() && activeWindow() == w.window()->winId(); }, 20s));
      ASSERT_EQ(run({"xdotool", "key", key}).status, 0);
      EXPECT_TRUE(waitUntil([&] { return !w.window() || !w.window()->isVisible(); }, 20s));
      // The event loop lets a closed window go before it is asked for again.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }

  // The guide on a feature's page: Escape goes home first, then closes.
  FeatureGuideController& guide = FeatureGuideController::shared();
  guide.show(std::string("snippets"));
  ASSERT_TRUE(waitUntil([&] { return guide.window() && activeWindow() == guide.window()->winId(); }, 20s));
  ASSERT_TRUE(guide.model().selected().has_value());
  ASSERT_EQ(run({"xdotool", "key", "Escape"}).status, 0);
  ASSERT_TRUE(waitUntil([&] { return !guide.model().selected().has_value(); }, 20s));
  EXPECT_TRUE(guide.window() && guide.window()->isVisible());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_EQ(run({"xdotool", "key", "Escape"}).status, 0);
  EXPECT_TRUE(waitUntil([&] { return !guide.window() || !guide.window()->isVisible(); }, 20s));
}

// The window with X's keyboard focus, as xdotool reads it.
Window inputFocus() {
  const std::string out = run({"xdotool", "getwindowfocus"}).output.bytes();
  return out.empty() ? 0 : std::stoul(out);
}

// The screen as the user sees it, kept beside the test program
// (look/show-desktop/NAME.png) to be looked at.
QImage screenPicture(const QString& name) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/look/show-desktop");
  QDir().mkpath(dir);
  QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  screen.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
  return screen;
}

// Whether the screen shows what the window draws: nearly all of its opaque
// pixels (a caret may blink meanwhile), on a grid over the whole window.
bool showsOnScreen(const QImage& screen, QWidget* window) {
  const QImage own = window->grab().toImage();
  int seen = 0;
  int same = 0;
  for (int y = 2; y < own.height(); y += 6) {
    for (int x = 2; x < own.width(); x += 6) {
      const QColor drawn = own.pixelColor(x, y);
      if (drawn.alpha() != 255) continue;
      ++seen;
      const QPoint at = window->mapToGlobal(QPoint(x, y));
      if (screen.rect().contains(at) && screen.pixelColor(at) == drawn) ++same;
    }
  }
  return seen > 0 && same >= seen * 97 / 100;
}

// How the user put the app's windows away before asking for one again.
enum class Hidden { minimised, showDesktop };

std::string nameOf(Hidden hidden) { return hidden == Hidden::minimised ? "minimised" : "show desktop"; }

// Puts the shown window away as the user does: minimised (openbox draws a
// minimise button whatever the hints say) with another app in front, or
// with the desktop's "show desktop", which unmaps every window without
// making it iconic.
void putAway(QWidget* window, Hidden hidden, Window otherApp) {
  if (hidden == Hidden::minimised) {
    // Asked again while the window manager still brings it up.
    ASSERT_TRUE(waitUntil([&] {
      if (!window->isMinimized()) run({"xdotool", "windowminimize", std::to_string(window->winId())});
      return waitUntil([&] { return window->isMinimized(); }, 2s);
    }, 20s));
    ASSERT_TRUE(waitUntil([&] { return activate(otherApp); }, 20s));
    return;
  }
  // Asked again while the window manager still brings the window up: the
  // app's request to activate its new window, handled after "show desktop",
  // leaves the desktop with that window shown.
  ASSERT_TRUE(waitUntil([&] {
    return showDesktop(true) && waitUntil([&] { return !isViewable(window->winId()) && !isViewable(otherApp); }, 2s);
  }, 40s));
  EXPECT_FALSE(window->isMinimized());
}

// Every window the tray or a link opens comes back to the user however it
// was left: minimised with another app in front, or hidden by "show
// desktop", it is shown, raised and given the keyboard at the first ask. An
// orb that a velmo://ask link opens takes typed keys, also after an earlier
// orb closed; so does one the open shortcut brings back after "show
// desktop", whether it closed as it lost the keyboard (a prompt only) or
// stayed (a conversation on it).
TEST(Shell, WindowsAskedForAgainComeBackUnminimisedInFrontWithTheKeyboard) {
  AppDelegate delegate(ShellServices::standard());
  delegate.applicationDidFinishLaunching();
  ASSERT_NO_FATAL_FAILURE(awaitFirstRunWindow());
  OnboardingWindowController::shared().window()->close();
  QtFixture::Options options;
  options.title = "Front Fixture";
  QtFixture fixture(options);
  struct Shown {
    const char* name;
    std::function<void()> show;
    std::function<QWidget*()> window;
  };
  const Shown windows[] = {
      {"setup from the tray", [&] { delegate.openSetupGuide(); },
       [] { return OnboardingWindowController::shared().window(); }},
      {"settings from a link", [&] { delegate.application({QStringLiteral("velmo://settings?page=voice")}); },
       [] { return static_cast<QWidget*>(SettingsWindowController::shared().window()); }},
      {"guide", [] { FeatureGuideController::shared().show(); }, [] { return FeatureGuideController::shared().window(); }},
      {"legal", [] { LegalWindowController::shared().show(LegalDocument::privacy); },
       [] { return LegalWindowController::shared().window(); }},
      {"meeting notes", [] { MeetingWindowController::shared().show(); },
       [] { return MeetingWindowController::shared().window(); }},
      {"canvas", [] { CanvasController::shared().open("A draft", std::nullopt); },
       [] { return CanvasController::shared().window(); }},
      // The quick panels: a panel put away hides itself as the app loses
      // the keyboard, and comes back at the first ask.
      {"sticky notes", [&] { delegate.application({QStringLiteral("velmo://notes")}); },
       [] { return static_cast<QWidget*>(StickyNotesPanel::shared().panel()); }},
      {"palette", [&] { delegate.application({QStringLiteral("velmo://palette")}); },
       [] { return static_cast<QWidget*>(CommandPalette::shared().panel()); }},
      {"search", [&] { delegate.application({QStringLiteral("velmo://search")}); },
       [] { return static_cast<QWidget*>(SearchPanel::shared().panel()); }},
      {"clipboard", [&] { delegate.application({QStringLiteral("velmo://clipboard")}); },
       [] { return static_cast<QWidget*>(ClipboardPanel::shared().panel()); }},
  };
  AppSettings::shared().setClipboardHistory(true);
  for (const Hidden hidden : {Hidden::minimised, Hidden::showDesktop}) {
    for (const Shown& w : windows) {
      SCOPED_TRACE(std::string(w.name) + ", " + nameOf(hidden));
      ASSERT_TRUE(waitUntil([&] { return activate(fixture.window()); }, 20s));
      w.show();
      ASSERT_TRUE(waitUntil([&] { return w.window() && activeWindow() == w.window()->winId(); }, 20s));
      QWidget* window = w.window();
      ASSERT_NO_FATAL_FAILURE(putAway(window, hidden, fixture.window()));
      const QString picture = QString::fromUtf8(w.name).replace(QLatin1Char(' '), QLatin1Char('-'));
      if (hidden == Hidden::showDesktop) screenPicture(picture + QStringLiteral("-hidden"));
      w.show();
      EXPECT_EQ(w.window(), window);
      EXPECT_TRUE(waitUntil([&] {
        return window->isVisible() && !window->isMinimized() && isViewable(window->winId()) &&
               activeWindow() == window->winId() && inputFocus() == window->winId();
      }, 20s)) << "in front: " << windowTitle(activeWindow()) << "; minimised: " << window->isMinimized()
               << "; shown: " << window->isVisible() << "; mapped: " << isViewable(window->winId())
               << "; X focus on " << inputFocus() << ", the window is " << window->winId();
      if (hidden == Hidden::showDesktop) {
        EXPECT_FALSE(showsDesktop());
        EXPECT_TRUE(waitUntil([&] { return showsOnScreen(screenPicture(picture + QStringLiteral("-back")), window); }));
      }
      window->close();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      if (showsDesktop()) {
        ASSERT_TRUE(showDesktop(false));
      }
    }
  }

  // The orb, three times from a link with another app in front: each time
  // it takes what is typed.
  OrbController& orb = OrbController::shared();
  const auto takesTyping = [&](const std::string& before) {
    ASSERT_EQ(run({"xdotool", "type", "--delay", "30", " typed"}).status, 0);
    EXPECT_TRUE(waitUntil([&] { return orb.session() && orb.session()->draft() == before + " typed"; }, 20s))
        << (orb.session() ? "typed \"" + orb.session()->draft() + "\"" : "the orb closed") << "; X focus on "
        << windowTitle(inputFocus());
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("orb " + std::to_string(round));
    ASSERT_TRUE(waitUntil([&] { return activate(fixture.window()); }, 20s));
    delegate.application({QStringLiteral("velmo://ask?q=link")});
    ASSERT_TRUE(waitUntil([&] { return orb.isVisible() && orb.session() && orb.session()->draft() == "link"; }, 20s));
    const auto* panel = dynamic_cast<const QWidget*>(orb.panel());
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitUntil([&] { return activeWindow() == panel->winId(); }, 20s)) << windowTitle(activeWindow());
    takesTyping("link");
    // Closed as the user closes it, while it has the keyboard.
    ASSERT_EQ(run({"xdotool", "key", "Escape"}).status, 0);
    ASSERT_TRUE(waitUntil([&] { return !orb.isVisible(); }, 20s));
  }

  // The orb and "show desktop": the open shortcut brings it back at the
  // first press, with a prompt only and with a conversation on it.
  ASSERT_TRUE(HotKeyCenter::shared().failed().empty());
  for (const bool conversation : {false, true}) {
    SCOPED_TRACE(conversation ? "orb with a conversation" : "orb with a prompt");
    ASSERT_TRUE(waitUntil([&] { return activate(fixture.window()); }, 20s));
    ASSERT_EQ(run({"xdotool", "key", "alt+space"}).status, 0);
    ASSERT_TRUE(waitUntil([&] { return orb.isVisible() && orb.session() != nullptr; }, 20s));
    auto* panel = dynamic_cast<QWidget*>(orb.panel());
    ASSERT_TRUE(waitUntil([&] { return activeWindow() == panel->winId(); }, 20s)) << windowTitle(activeWindow());
    // Drawn afresh on the screen, not as the orb before it was.
    EXPECT_TRUE(waitUntil([&] { return showsOnScreen(screenPicture(QStringLiteral("orb-opened")), panel); }));
    if (conversation) {
      // No provider is set up: the question's turn says so, and stays.
      orb.session()->setDraft("Where is Ghent?");
      orb.session()->submitDraft();
      ASSERT_TRUE(waitUntil([&] { return !orb.session()->turns().empty(); }, 20s));
    }
    // Put away once its card has grown to what it holds.
    const auto settled = [&] {
      const auto* view = dynamic_cast<const OrbView*>(orb.panel()->contentView());
      return view != nullptr && !view->isAnimating();
    };
    ASSERT_TRUE(waitUntil(settled, 20s));
    const OrbSession* before = orb.session();
    ASSERT_TRUE(showDesktop(true));
    ASSERT_TRUE(waitUntil([&] { return !isViewable(panel->winId()); }, 20s));
    // The key is pressed once the app has settled on what the hiding did.
    ASSERT_TRUE(waitUntil([&] { return conversation ? orb.isVisible() : !orb.isVisible(); }, 20s));
    screenPicture(conversation ? QStringLiteral("orb-conversation-hidden") : QStringLiteral("orb-prompt-hidden"));
    ASSERT_EQ(run({"xdotool", "key", "alt+space"}).status, 0);
    EXPECT_TRUE(waitUntil([&] {
      return orb.isVisible() && isViewable(panel->winId()) && activeWindow() == panel->winId() &&
             inputFocus() == panel->winId();
    }, 20s)) << "shown: " << orb.isVisible() << "; mapped: " << isViewable(panel->winId()) << "; in front: "
             << windowTitle(activeWindow());
    // Brought back as it was: the conversation is still on it.
    if (conversation) {
      EXPECT_EQ(orb.session(), before);
    }
    EXPECT_FALSE(showsDesktop());
    EXPECT_TRUE(waitUntil([&] {
      return settled() &&
             showsOnScreen(screenPicture(conversation ? QStringLiteral("orb-conversation-back")
                                                      : QStringLiteral("orb-prompt-back")),
                           panel);
    }));
    takesTyping(orb.session() ? orb.session()->draft() : "");
    orb.close();
    ASSERT_TRUE(waitUntil([&] { return !orb.isVisible(); }, 20s));
    if (showsDesktop()) {
      ASSERT_TRUE(showDesktop(false));
    }
  }
  delegate.applicationWillTerminate();
}

// The desktop avatar is put away with the rest by "show desktop", and
// comes back with the desktop the user leaves by opening a window of the
// app's: it has no taskbar entry to bring it back by hand.
TEST(Shell, TheAvatarComesBackWhenTheDesktopIsLeftForAWindowOfTheApp) {
  AppSettings::shared().setShowAvatar(true);
  AppDelegate delegate(ShellServices::standard());
  delegate.applicationDidFinishLaunching();
  ASSERT_NO_FATAL_FAILURE(awaitFirstRunWindow());
  OnboardingWindowController::shared().window()->close();
  auto* avatar = dynamic_cast<DesktopAvatar*>(&AvatarController::shared());
  ASSERT_NE(avatar, nullptr);
  ASSERT_TRUE(waitUntil([&] { return avatar->window() && isViewable(avatar->window()->winId()); }, 20s));
  const Window avatarWindow = avatar->window()->winId();
  struct Way {
    const char* name;
    std::vector<std::string> keys;  // the shortcut, held as hands hold it
  };
  for (const Way& way : {Way{"sticky notes", {"super+alt+n"}}, Way{"the orb", {"alt+space"}}}) {
    SCOPED_TRACE(way.name);
    ASSERT_TRUE(waitUntil([&] {
      return showDesktop(true) && waitUntil([&] { return !isViewable(avatarWindow); }, 2s);
    }, 40s));
    for (const std::string& key : way.keys) {
      ASSERT_EQ(run({"xdotool", "keydown", key}).status, 0);
      ASSERT_EQ(run({"xdotool", "keyup", key}).status, 0);
    }
    ASSERT_TRUE(waitUntil([&] { return !showsDesktop(); }, 20s));
    EXPECT_TRUE(waitUntil([&] { return isViewable(avatarWindow) && !avatar->window()->isMinimized(); }, 20s))
        << "minimised: " << avatar->window()->isMinimized();
    QWidget* front = QApplication::activeWindow();
    if (front != nullptr && front != static_cast<QWidget*>(avatar->window())) front->close();
    OrbController::shared().close();
  }
  delegate.applicationWillTerminate();
}

// With no mail app and no file manager in the desktop, "Report a Problem…"
// and "Show My Data" say what to do instead of doing nothing.
TEST(Shell, WithoutAMailAppOrFileManagerTheUserIsToldWhatToDo) {
  // No desktop entry answers any link or folder.
  const std::string empty = std::string(std::getenv("VELMO_X11_SESSION_DIR")) + "/no-apps";
  std::filesystem::create_directories(empty);
  const char* saved = std::getenv("XDG_DATA_DIRS");
  const std::string savedDirs = saved ? saved : "";
  ::setenv("XDG_DATA_DIRS", empty.c_str(), 1);
  AppDelegate delegate(ShellServices::standard());
  delegate.applicationDidFinishLaunching();
  Toast& toast = Toast::shared();
  delegate.reportProblem();
  EXPECT_TRUE(waitUntil([&] { return toast.model().text == AppDelegate::problemReportFailureText(); }, 30s))
      << toast.model().text.toStdString();
  EXPECT_TRUE(toast.model().action.has_value());
  MyData::show();
  EXPECT_TRUE(waitUntil([&] { return toast.model().text.startsWith(QStringLiteral("No file manager opened. Your data is in:")); }, 30s))
      << toast.model().text.toStdString();
  ASSERT_TRUE(toast.model().action.has_value());
  toast.model().action->run();
  EXPECT_TRUE(waitUntil([] { return QGuiApplication::clipboard()->text().endsWith(QStringLiteral("/Velmo")); }));
  delegate.applicationWillTerminate();
  if (saved) {
    ::setenv("XDG_DATA_DIRS", savedDirs.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_DIRS");
  }
}

// Readers (screen readers, automation) find the tray menu, the accent
// swatches, the assistant and routine rows, and the clipboard and search
// results by role and name, the results as selectable list items.
TEST(Shell, ReadersFindTheMenusRowsAndResultsByRoleAndName) {
  TrayHost tray;
  ASSERT_TRUE(tray.ready());
  ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10s));
  AppDelegate delegate(ShellServices::standard());
  std::optional<QPoint> icon;
  ASSERT_NO_FATAL_FAILURE(startInTray(delegate, tray, icon));

  // The tray menu, while it is open.
  QMenu& menu = delegate.statusItem()->menu();
  ASSERT_TRUE(openTrayMenu(menu, *icon));
  std::vector<Seen> tree = readOwnTreeUntil(holding({{AccessibleRole::menuItem, "Open Velmo (Alt+Space)"}}));
  EXPECT_FALSE(find(tree, AccessibleRole::menuItem, "Open Velmo (Alt+Space)").empty());
  EXPECT_TRUE(inside(tree, AccessibleRole::menuItem, "Quit Velmo", AccessibleRole::menu));
  ASSERT_EQ(run({"xdotool", "key", "Escape"}).status, 0);
  ASSERT_TRUE(waitUntil([&] { return !menu.isVisible(); }));

  // The settings pages' swatches and rows.
  AppSettings& settings = AppSettings::shared();
  Assistant assistant;
  assistant.id = "0B7D3C1A-5E2F-4A6B-9C8D-7E6F5A4B3C2D";
  assistant.name = "Researcher";
  assistant.character = "cat";
  assistant.effect = "none";
  settings.setAssistants({assistant});
  Routine routine;
  routine.id = "1C8E4D2B-6F3A-4B7C-8D9E-0F1A2B3C4D5E";
  routine.name = "Morning brief";
  routine.prompt = "What's on today?";
  routine.hour = 8;
  routine.weekdays = {2, 3, 4, 5, 6};
  settings.setRoutines({routine});
  SettingsWindowController& window = SettingsWindowController::shared();
  struct Page {
    const char* title;
    AccessibleRole role;
    const char* name;
  };
  // The swatches read as checked or not: the chosen accent is checked.
  for (const Page& page : {Page{"Appearance", AccessibleRole::checkBox, "Orange accent"},
                           Page{"Appearance", AccessibleRole::checkBox, "Monochrome accent"},
                           Page{"Assistants", AccessibleRole::button, "Researcher"},
                           Page{"Routines", AccessibleRole::button, "Morning brief"}}) {
    SCOPED_TRACE(page.name);
    window.model().setSelected(QString::fromUtf8(page.title));
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.window() && window.window()->isVisible(); }, 20s));
    tree = readOwnTreeUntil(holding({{page.role, page.name}}));
    EXPECT_FALSE(find(tree, page.role, page.name).empty());
  }
  window.window()->close();

  // The clipboard's entries: list items, the chosen one selected.
  settings.setClipboardHistory(true);
  ClipboardStore::shared().update(true);
  ASSERT_TRUE(waitUntil([] { return ClipboardStore::shared().isLoaded(); }));
  ClipboardStore::shared().setItems({{uuid::make(), "first entry", dates::now(), std::nullopt},
                                     {uuid::make(), "second entry", dates::now(), std::nullopt}});
  ClipboardPanel::shared().show();
  ASSERT_TRUE(waitUntil([] { return ClipboardPanel::shared().isVisible(); }, 20s));
  tree = readOwnTreeUntil(
      holding({{AccessibleRole::listItem, "first entry"}, {AccessibleRole::listItem, "second entry"}}));
  const auto first = find(tree, AccessibleRole::listItem, "first entry");
  const auto second = find(tree, AccessibleRole::listItem, "second entry");
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_TRUE(first[0].states.has(AccessibleState::selectable));
  EXPECT_TRUE(first[0].states.has(AccessibleState::selected));
  EXPECT_TRUE(second[0].states.has(AccessibleState::selectable));
  EXPECT_FALSE(second[0].states.has(AccessibleState::selected));
  EXPECT_TRUE(inside(tree, AccessibleRole::listItem, "second entry", AccessibleRole::list));
  ClipboardPanel::shared().hide();
  settings.setClipboardHistory(false);

  // The search results, the same way.
  SearchView::Services services;
  services.search = [](const std::string&, std::function<void(SearchView::Results)> done) {
    SearchResult meeting;
    meeting.kind = SearchKind::meeting;
    meeting.title = "Budget review";
    meeting.detail = "Meeting";
    meeting.snippet = "the budget moves to June";
    SearchResult memory;
    memory.kind = SearchKind::memory;
    memory.title = "Budget owner is Ana";
    done({meeting, memory});
  };
  SearchView search(services);
  search.show();
  search.setQuery("budget");
  ASSERT_TRUE(waitUntil([&] { return search.results().size() == 2; }, 20s));
  tree = readOwnTreeUntil(holding(
      {{AccessibleRole::listItem, "Budget review, Meeting"}, {AccessibleRole::listItem, "Budget owner is Ana"}}));
  const auto result = find(tree, AccessibleRole::listItem, "Budget review, Meeting");
  ASSERT_EQ(result.size(), 1u);
  EXPECT_TRUE(result[0].states.has(AccessibleState::selected));
  EXPECT_FALSE(find(tree, AccessibleRole::listItem, "Budget owner is Ana").empty());
  EXPECT_TRUE(inside(tree, AccessibleRole::listItem, "Budget owner is Ana", AccessibleRole::list));
  delegate.applicationWillTerminate();
}

TEST(Shell, HoldingTheOpenShortcutOverAnAppRecordsWithoutACopy) {
  QtFixture::Options options;
  options.title = "Held Shortcut";
  options.selectStart = 4;
  options.selectLength = 11;
  QtFixture fixture(options);
  AppDelegate delegate(ShellServices::standard());
  delegate.applicationDidFinishLaunching();
  awaitFirstRunWindow();
  ASSERT_TRUE(waitUntil([&] { return activate(fixture.window()); }, 40s));
  ASSERT_TRUE(AppSettings::shared().copyFallback());

  // Held: the orb comes for the app and records while the key is still
  // down. The key is under our own grab then, so a Ctrl+C would reach us,
  // not the app: none is sent.
  SentKeyLog::shared().clear();
  OrbController& orb = OrbController::shared();
  ASSERT_EQ(run({"xdotool", "keydown", "alt+space"}).status, 0);
  ASSERT_TRUE(waitUntil([&] { return delegate.isHoldDictating(); }, 20s));
  // The orb shows once the window's picture was taken, a moment later.
  ASSERT_TRUE(waitUntil([&] { return orb.isVisible() && orb.session() != nullptr; }, 20s));
  EXPECT_EQ(orb.session()->context().app->processIdentifier, fixture.pid());
  Display* d = XOpenDisplay(nullptr);
  const unsigned c = XKeysymToKeycode(d, XK_c);
  XCloseDisplay(d);
  for (const auto& entry : SentKeyLog::shared().recent()) EXPECT_NE(entry.keycode, c) << "a simulated copy";
  ASSERT_EQ(run({"xdotool", "keyup", "space", "keyup", "alt"}).status, 0);
  ASSERT_TRUE(waitUntil([&] { return !delegate.isHoldDictating(); }, 20s));
  EXPECT_TRUE(orb.isVisible());
  orb.close();
  ASSERT_TRUE(waitUntil([&] { return !orb.isVisible(); }, 20s));
  delegate.applicationWillTerminate();
}

// The open shortcut held (to talk) or tapped by hand, with the orb closed,
// open, and open behind another window of the app that has the keyboard, and
// the hand typing on at once: the keys typed with and after it go where the
// shortcut leaves the keyboard, the orb's prompt when it opened or stays with
// it, the app when it closed the orb, the other window when that has it, and
// the keyboard is free again as soon as they have somewhere to go. The hold's
// own limit is longer than the test waits: keys that came only at the limit
// would come too late.
TEST(Shell, KeysTypedAroundTheOpenShortcutGoWhereItLeavesTheKeyboard) {
  const KeyboardHold::Limits before = KeyboardHold::limits();
  KeyboardHold::Limits limits = before;
  limits.opening = 120s;
  KeyboardHold::setLimits(limits);
  QtFixture::Options options;
  options.title = "Shortcut By Hand";
  options.text = "";
  options.focus = "line";
  QtFixture fixture(options);
  AppDelegate delegate(ShellServices::standard());
  delegate.applicationDidFinishLaunching();
  awaitFirstRunWindow();
  OrbController& orb = OrbController::shared();
  const auto orbHasTheKeyboard = [&] {
    return orb.isVisible() && orb.session() != nullptr && orb.panel() != nullptr && orb.panel()->isKeyWindow() &&
           QApplication::focusWidget() != nullptr;
  };
  // A window of the app's own, as settings opened from the orb would be.
  QLineEdit own;
  own.setWindowTitle("Own Window");
  own.resize(300, 40);
  enum class Orb { closed, open, behind };
  enum class Into { orb, app, own };
  struct Case {
    Orb orbBefore;
    const char* typed;  // the shortcut, by hand, then the words
    Into into;
    bool orbAfter;
  };
  const Case cases[] = {
      {Orb::closed, "<alt+space:5>abc Def", Into::orb, true},   {Orb::closed, "<alt+space>abc Def", Into::orb, true},
      {Orb::closed, "<alt+space:500>abc Def", Into::orb, true}, {Orb::closed, "<alt+space:3000>abc Def", Into::orb, true},
      {Orb::open, "<alt+space:500>abc Def", Into::orb, true},   {Orb::open, "<alt+space:3000>abc Def", Into::orb, true},
      {Orb::open, "<alt+space>abc Def", Into::app, false},      {Orb::open, "<alt+space:5>abc Def", Into::app, false},
      {Orb::behind, "<alt+space:500>abc Def", Into::own, true}, {Orb::behind, "<alt+space>abc Def", Into::own, false},
  };
  const char* const orbNames[] = {"orb closed: ", "orb open: ", "orb behind the app's own window: "};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(orbNames[int(c.orbBefore)]) + c.typed);
    fixture.command("set line ");
    own.clear();
    ASSERT_TRUE(waitUntil([&] { return activate(fixture.window()); }, 40s));
    if (c.orbBefore != Orb::closed) {
      ASSERT_EQ(run({"xdotool", "key", "alt+space"}).status, 0);
      ASSERT_TRUE(waitUntil(orbHasTheKeyboard, 20s));
      ASSERT_TRUE(waitUntil([&] { return !GlobalHotkeys::shared().isHoldingKeyboard(); }, 20s));
    }
    if (c.orbBefore == Orb::behind) {
      own.show();
      ASSERT_TRUE(waitUntil([&] { return activate(own.winId()); }, 40s));
      own.setFocus();
      ASSERT_TRUE(waitUntil([&] { return own.hasFocus(); }, 20s));
      ASSERT_TRUE(waitUntil([&] { return !orb.panel()->isKeyWindow(); }, 20s));
      ASSERT_TRUE(orb.isVisible());
    }
    ASSERT_TRUE(typeByHand(c.typed));
    std::string got;
    switch (c.into) {
      case Into::orb:
        EXPECT_TRUE(waitUntil([&] { return orb.session() != nullptr && (got = orb.session()->draft()) == "abc Def"; },
                              30s))
            << "the orb's question: \"" << got << "\"";
        break;
      case Into::app:
        EXPECT_TRUE(waitUntil([&] { return (got = fixture.state().stringOr("line")) == "abc Def"; }, 30s))
            << "the app's field: \"" << got << "\"";
        break;
      case Into::own:
        EXPECT_TRUE(waitUntil([&] { return (got = own.text().toStdString()) == "abc Def"; }, 30s))
            << "the own window's field: \"" << got << "\"";
        break;
    }
    if (c.into != Into::app) {
      EXPECT_EQ(fixture.state().stringOr("line"), "") << "keys went into the app";
    }
    EXPECT_EQ(orb.isVisible(), c.orbAfter);
    EXPECT_TRUE(waitUntil([&] { return !GlobalHotkeys::shared().isHoldingKeyboard(); }, 30s));
    own.hide();
    orb.close();
    ASSERT_TRUE(waitUntil([&] { return !orb.isVisible(); }, 20s));
  }
  delegate.applicationWillTerminate();
  KeyboardHold::setLimits(before);
}

// The selected text of the app in front, as the orb reads it.
std::optional<std::string> selectionInFront() {
  std::optional<CapturedContext> captured;
  ContextCapture::capture(false, [&](CapturedContext context) { captured = std::move(context); });
  waitUntil([&] { return captured.has_value(); }, 10s);
  return captured ? captured->selectedText : std::nullopt;
}

// Keys typed right after the open shortcut, at 30 ms a key while the orb is
// still on its way, go into the orb's question in their order and none into
// the app underneath, whose selection the orb still reads. The shortcut and
// the typing are two programs, as a person's hands are quicker than the orb.
TEST(Shell, KeysTypedRightAfterTheOpenShortcutGoIntoTheOrb) {
  AppDelegate delegate(ShellServices::standard());
  delegate.applicationDidFinishLaunching();
  awaitFirstRunWindow();
  OrbController& orb = OrbController::shared();

  struct App {
    Window window;
    std::function<std::string()> text;  // the field's text now
  };
  std::unique_ptr<ZenityEntry> entry;
  std::unique_ptr<QtFixture> fixture;
  struct Case {
    const char* name;
    std::function<App()> start;
    std::string selection;  // what the orb reads as selected
  };
  // A Qt text area holding "alpha beta gamma", with `length` characters
  // selected from `start`.
  const auto qtArea = [&](const char* title, int start, int length) {
    QtFixture::Options options;
    options.title = title;
    options.text = "alpha beta gamma";
    options.selectStart = start;
    options.selectLength = length;
    fixture = std::make_unique<QtFixture>(options);
    return App{fixture->window(), [&] { return fixture->state().stringOr("text"); }};
  };
  // Nothing selected: the orb's capture copies past the hold (Ctrl+C), and
  // what is typed meanwhile still goes nowhere but the orb.
  AppSettings::shared().setCopyFallback(true);
  const Case cases[] = {
      {"a GTK entry",
       [&] {
         entry = std::make_unique<ZenityEntry>("alpha beta gamma", "Typed Ahead GTK");
         // "gamma" selected, as the user left it.
         run({"xdotool", "key", "End", "ctrl+shift+Left"});
         return App{entry->window(), [&] { return entry->submit(); }};
       },
       "gamma"},
      {"a Qt text area", [&] { return qtArea("Typed Ahead Qt", 11, 5); }, "gamma"},
      {"a Qt text area with the caret only", [&] { return qtArea("Typed Ahead Caret", 5, 0); }, ""},
  };
  // Typed as a program types (each key down and up at once), three times,
  // and by hand: the first letter down before the shortcut's key is up,
  // Shift across a word, Caps Lock mid-word, a key held into autorepeat.
  struct Typing {
    const char* name;
    std::function<bool()> type;
    const char* draft;  // "{o}": o, repeated by the server
  };
  const auto instant = [] {
    // The two programs one after the other, while the app goes on.
    return runServing({"sh", "-c", "xdotool key alt+space; xdotool type --delay 30 'typed at once'"}).status == 0;
  };
  const Typing typings[] = {
      {"at once", instant, "typed at once"},
      {"at once, again", instant, "typed at once"},
      {"at once, a third time", instant, "typed at once"},
      {"by hand", [] { return typeByHand("<alt+space>typed By HAND, quick"); }, "typed By HAND, quick"},
      {"by hand, Caps Lock and a held key", [] { return typeByHand("<alt+space>qu\u21EAick\u21EA go{o}d"); },
       "quICK go{o}d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const App app = c.start();
    for (const Typing& typing : typings) {
      SCOPED_TRACE(typing.name);
      ASSERT_TRUE(waitUntil([&] { return activate(app.window); }, 40s));
      std::string selected;
      ASSERT_TRUE(waitUntil([&] { return (selected = selectionInFront().value_or("")) == c.selection; }, 20s))
          << "selected: \"" << selected << "\"";
      ASSERT_TRUE(typing.type());
      std::string draft;
      EXPECT_TRUE(waitUntil(
          [&] { return orb.session() != nullptr && showsTyped(draft = orb.session()->draft(), typing.draft); }, 20s))
          << "the orb's question: \"" << draft << "\"";
      ASSERT_NE(orb.session(), nullptr);
      EXPECT_EQ(orb.session()->context().selectedText.value_or(""), c.selection);
      orb.close();
      ASSERT_TRUE(waitUntil([&] { return !orb.isVisible(); }, 20s));
    }
    EXPECT_EQ(app.text(), "alpha beta gamma") << "keys went into the app";
  }
  delegate.applicationWillTerminate();
}

TEST(Shell, ATypedTriggerOverAnAppOpensTheOrbAndIsDeleted) {
  // Accessibility focus events are followed before the fixture starts.
  ASSERT_TRUE(waitUntil([] { return AccessibilityReader::shared().isTrusted(); }));
  QtFixture::Options options;
  options.title = "Typed Trigger";
  options.text = "";
  options.focus = "line";
  QtFixture fixture(options);

  AppDelegate delegate(ShellServices::standard());
  delegate.applicationDidFinishLaunching();
  awaitFirstRunWindow();
  // Under load the window manager may still be busy with the first-run
  // window: the fixture is asked again until it has the keyboard.
  ASSERT_TRUE(waitUntil([&] { return activate(fixture.window()); }, 40s));
  ASSERT_TRUE(waitUntil([] { return TypedKeys::shared().isListening(); }, 10s));

  // The default open trigger, typed as the user would: the orb opens for
  // the app, and the asterisks are gone from its field.
  OrbController& orb = OrbController::shared();
  ASSERT_EQ(run({"xdotool", "type", "--delay", "30", "hi **"}).status, 0);
  ASSERT_TRUE(waitUntil([&] { return orb.isVisible() && orb.session() != nullptr; }, 20s));
  EXPECT_EQ(orb.session()->context().app->processIdentifier, fixture.pid());
  EXPECT_TRUE(waitUntil([&] { return fixture.state().stringOr("line") == "hi "; }, 10s))
      << fixture.state().stringOr("line");
  orb.close();
  ASSERT_TRUE(waitUntil([&] { return !orb.isVisible(); }, 20s));

  delegate.applicationWillTerminate();
}

TEST(Shell, AKeyAnotherClientHoldsIsReportedNotFatal) {
  // Another client takes Alt+Space before the app starts.
  Display* other = XOpenDisplay(nullptr);
  XGrabKey(other, XKeysymToKeycode(other, XK_space), Mod1Mask, DefaultRootWindow(other), True, GrabModeAsync,
           GrabModeAsync);
  XSync(other, False);

  AppDelegate delegate(ShellServices::standard());
  delegate.applicationDidFinishLaunching();
  const auto open = AppSettings::shared().openShortcut();
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(HotKeyCenter::shared().failed(), (std::set<std::string>{open->id}));
  EXPECT_EQ(HotKeyCenter::shared().failureStatus().at(open->id), 10);
  EXPECT_EQ(HotKeyCenter::shared().registered().size(), 3u);
  // The user is told which key and where to change it.
  Toast& toast = Toast::shared();
  EXPECT_EQ(toast.model().text, AppDelegate::takenShortcutText("Alt+Space"));
  ASSERT_TRUE(waitUntil([&] { return toast.isShowing(); }));
  // The other client lets go: a later try grabs the key, and the toast no
  // longer says it is taken.
  XUngrabKey(other, XKeysymToKeycode(other, XK_space), Mod1Mask, DefaultRootWindow(other));
  XSync(other, False);
  ASSERT_TRUE(waitUntil([&] { return HotKeyCenter::shared().failed().empty(); }, 20s));
  EXPECT_TRUE(toast.isFading() || !toast.isShowing());

  // Another combination for the open shortcut works at once.
  std::vector<Shortcut> list = AppSettings::shared().shortcuts();
  for (Shortcut& s : list)
    if (s.id == open->id) s.modifiers = Shortcut::command | Shortcut::option;
  AppSettings::shared().setShortcuts(list);
  EXPECT_TRUE(HotKeyCenter::shared().failed().empty());
  QtFixture fixture;
  ASSERT_EQ(run({"xdotool", "key", "ctrl+alt+space"}).status, 0);
  ASSERT_TRUE(waitUntil([&] { return OrbController::shared().isVisible(); }, 20s));
  OrbController::shared().close();
  delegate.applicationWillTerminate();
  XCloseDisplay(other);
}

TEST(Shell, LaterStartsHandTheirLinksToTheRunningApp) {
  SingleInstance instance;
  ASSERT_EQ(instance.claim({}), SingleInstance::Role::primary);
  AppDelegate delegate(ShellServices::standard());
  delegate.applicationDidFinishLaunching();
  awaitFirstRunWindow();
  ASSERT_TRUE(instance.listen([&](const QStringList& links) { delegate.application(links); }));
  QtFixture fixture;

  const auto asked = runServing({VELMO_EXECUTABLE, "velmo://ask?q=hi"});
  EXPECT_EQ(asked.status, 0) << asked.errors.bytes();
  OrbController& orb = OrbController::shared();
  ASSERT_TRUE(waitUntil([&] { return orb.isVisible() && orb.session() && orb.session()->draft() == "hi"; }, 20s));
  EXPECT_TRUE(orb.session()->turns().empty());
  EXPECT_EQ(orb.session()->context().app->processIdentifier, fixture.pid());

  const auto unknown = runServing({VELMO_EXECUTABLE, "velmo://nonsense"});
  EXPECT_EQ(unknown.status, 0) << unknown.errors.bytes();
  Toast& toast = Toast::shared();
  ASSERT_TRUE(waitUntil([&] { return toast.model().text == "Velmo doesn't know the link velmo://nonsense."; }));
  EXPECT_EQ(toast.model().symbol, "questionmark.circle");
  ASSERT_TRUE(waitUntil([&] { return toast.isShowing(); }));

  // Through the desktop: the installed entry makes velmo the handler of
  // velmo:// links, so other apps' links arrive too.
  ::setenv("VELMO_BUILD_DIR", VELMO_BUILD_DIR, 1);
  const auto installed = run({VELMO_INSTALL_DESKTOP_ENTRY});
  ASSERT_EQ(installed.status, 0) << installed.errors.bytes();
  const auto opened = runServing({"xdg-open", "velmo://ask?q=from%20a%20link"});
  EXPECT_EQ(opened.status, 0) << opened.errors.bytes();
  ASSERT_TRUE(waitUntil([&] { return orb.session() && orb.session()->draft() == "from a link"; }, 20s));

  // A start without links hands over nothing and ends all the same.
  const auto plain = runServing({VELMO_EXECUTABLE});
  EXPECT_EQ(plain.status, 0);
  EXPECT_NE(plain.errors.bytes().find("Velmo: Velmo is already running"), std::string::npos);
  orb.close();
  delegate.applicationWillTerminate();
}

TEST(Shell, TheExecutableStartsInTheTrayAndEndsOnTerm) {
  TrayHost tray;
  ASSERT_TRUE(tray.ready());
  // The app reads settings of its own: other tests of this binary changed
  // the session's (the open shortcut among them).
  const std::string own = std::string(std::getenv("VELMO_X11_SESSION_DIR")) + "/executable-start";
  std::filesystem::remove_all(own);
  for (const char* folder : {"/config", "/data", "/cache", "/state"}) std::filesystem::create_directories(own + folder);
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (!text.starts_with("XDG_CONFIG_HOME=") && !text.starts_with("XDG_DATA_HOME=") &&
        !text.starts_with("XDG_CACHE_HOME=") && !text.starts_with("XDG_STATE_HOME="))
      environment.emplace_back(text);
  }
  for (const char* name : {"CONFIG", "DATA", "CACHE", "STATE"}) {
    std::string folder = name;
    std::transform(folder.begin(), folder.end(), folder.begin(), [](char c) { return char(std::tolower(c)); });
    environment.push_back(std::string("XDG_") + name + "_HOME=" + own + "/" + folder);
  }
  process::Options options;
  options.executable = VELMO_EXECUTABLE;
  options.environment = environment;
  auto app = process::Child::start(options);
  // Running: the tray shows its icon. A new user: the setup opens, a dialog
  // with no title text.
  ASSERT_TRUE(waitUntil([&] { return tray.iconOf(app->pid()).has_value(); }, 30s)) << app->errorTail();
  Window setup = 0;
  ASSERT_TRUE(waitUntil([&] { return (setup = clientWindowOf(app->pid(), "_NET_WM_WINDOW_TYPE_DIALOG")) != 0; }, 30s))
      << app->errorTail();
  EXPECT_EQ(windowTitle(setup), "");
  // The open shortcut is its. Looked at only now: the look itself takes the
  // key for a moment, and the app takes it before it opens the setup, so an
  // earlier look could take it first and leave the app without it.
  EXPECT_TRUE(altSpaceIsHeld()) << app->errorTail();
  process::Options forward = options;
  forward.arguments = {"velmo://palette"};
  process::RunLimits limits;
  limits.timeout = process::Seconds(60.0);
  limits.mergeErrors = false;
  const auto forwarded = process::run(forward, limits);
  EXPECT_EQ(forwarded.status, 0) << forwarded.errors.bytes();

  ::kill(app->pid(), SIGTERM);
  EXPECT_EQ(app->wait(), 0) << app->errorTail();
  // Gone with it: its keys and its socket's listener.
  EXPECT_FALSE(altSpaceIsHeld());
  EXPECT_EQ(SingleInstance::forward(*SingleInstance::runtimeFolder() + "/velmo.socket", {}),
            InstanceSocket::Delivery::nobodyListens);
  // The settings it wrote reached the disk before it ended.
  EXPECT_TRUE(std::ifstream(own + "/config/Velmo/defaults.json").good());
}

// A user who finished the setup, set up a local model and saw the guide
// meets no window at the next start.
TEST(Shell, AStartAfterTheSetupWithAReadyProviderOpensNoWindow) {
  AppSettings& settings = AppSettings::shared();
  settings.setOnboardingCompleted(true);
  settings.setGuideSeen(true);
  settings.setProvider(Provider::local);
  settings.setLocalModel("llama3.2");
  // Windows earlier tests of this process left open (the setup is made once
  // and kept) are not this start's.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isWindow() && w->isVisible()) w->hide();
  AppDelegate delegate(ShellServices::standard());
  delegate.applicationDidFinishLaunching();
  // The first run has decided once the keyring has been read.
  bool known = false;
  FirstWindow::whenReadinessKnown([&] { known = true; });
  ASSERT_TRUE(waitUntil([&] { return known; }, 20s));
  QCoreApplication::processEvents();
  for (QWidget* w : QApplication::topLevelWidgets())
    EXPECT_FALSE(w->isVisible() && w->isWindow() && !w->windowTitle().isEmpty()) << w->windowTitle().toStdString();
  EXPECT_EQ(findWindow("Velmo Settings"), 0u);
  const QWidget* setup = OnboardingWindowController::shared().window();
  EXPECT_TRUE(setup == nullptr || !setup->isVisible());
  delegate.applicationWillTerminate();
  settings.setOnboardingCompleted(false);
  settings.setGuideSeen(false);
}

TEST(Shell, UnderStockOpenboxTheRefusedAltSpaceIsLoggedAndTheAppRuns) {
  // A session of its own whose window manager keeps Alt+Space for its menu.
  const std::string script =
      "\"$1\" 2>\"$VELMO_X11_SESSION_DIR/velmo.log\" & app=$!\n"
      "for _ in $(seq 600); do grep -q 'couldn.t register' \"$VELMO_X11_SESSION_DIR/velmo.log\" && break; "
      "sleep 0.05; done\n"
      "\"$1\" velmo://palette; echo \"FORWARD $?\"\n"
      "kill -TERM $app; wait $app; echo \"EXIT $?\"\n"
      "cat \"$VELMO_X11_SESSION_DIR/velmo.log\"\n";
  const auto result = run({VELMO_X11_SESSION_SCRIPT, "--stock-openbox", "sh", "-c", script, "sh", VELMO_EXECUTABLE},
                          90s);
  const std::string output = result.output.bytes() + result.errors.bytes();
  EXPECT_EQ(result.status, 0) << output;
  EXPECT_NE(output.find("Velmo: couldn't register Alt+Space (10); another app may use it."), std::string::npos)
      << output;
  EXPECT_NE(output.find("FORWARD 0"), std::string::npos) << output;
  EXPECT_NE(output.find("EXIT 0"), std::string::npos) << output;
}

}  // namespace
}  // namespace velmo::test::x11
