// Workspace: the desktop's running apps as the user sees them. Which app is
// in front (the X11 window manager's active window and the process that owns
// it), its windows' titles and frames, bringing an app back to the front, and
// opening links and files with the user's default apps.
//
// Every call except open() runs on the GUI thread; on a session without an
// X11 display (pure Wayland, the offscreen test platform) there is no
// frontmost app and nothing can be activated.
#pragma once

#include <QRect>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmo {

// One running app, seen through the window that was in front when it was
// looked up.
struct RunningApplication {
  // The process that owns the window (_NET_WM_PID, else the X server's
  // record of the client).
  std::int64_t processIdentifier = 0;
  // The app's name for people: the Name of its desktop entry when one is
  // found for the window's class, else the class itself ("Zenity"), else
  // the process name.
  std::string localizedName;
  // The app's identity for code: the desktop entry id without ".desktop"
  // ("org.gnome.Nautilus") when found, else the window class.
  std::string bundleIdentifier;
  // The top-level X11 window that was active (0 when unknown).
  std::uint64_t window = 0;
  // WM_CLASS of that window: instance ("zenity") and class ("Zenity").
  std::string windowInstance;
  std::string windowClass;
  // Categories of the desktop entry ("Utility;FileManager;"), empty without one.
  std::string categories;

  friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

// A top-level window as the window manager frames it.
struct WindowDescription {
  // _NET_WM_NAME (UTF-8), else WM_NAME.
  std::optional<std::string> title;
  // The frame including the window manager's decorations
  // (_NET_FRAME_EXTENTS), in X11 root coordinates (origin at the top-left
  // corner of the whole screen area, y downwards).
  std::optional<QRect> frame;
  // The window it is a dialog of (WM_TRANSIENT_FOR), 0 for none.
  std::uint64_t transientFor = 0;
};

class Workspace {
 public:
  virtual ~Workspace() = default;

  // The app whose window is active; nothing without a display, without an
  // active window or when its owner cannot be told.
  virtual std::optional<RunningApplication> frontmostApplication() = 0;
  // Title and frame of a top-level window; nothing when it is gone.
  virtual std::optional<WindowDescription> describeWindow(std::uint64_t window) = 0;
  // Asks the window manager to bring the app's window to the front and give
  // it the keyboard (the EWMH _NET_ACTIVE_WINDOW request, as a pager sends
  // it). Returns at once; false when the request could not be sent (no
  // display, the window is gone). Whether it worked shows in
  // frontmostApplication() a little later.
  virtual bool activate(const RunningApplication& app) = 0;

  // The workspace of the app: the X11 one unless replaced.
  static Workspace& shared();
  // Puts another workspace in place (tests); gives the one it replaces.
  static std::shared_ptr<Workspace> use(std::shared_ptr<Workspace> workspace);

  // Whether the frontmost app is the given one (same process).
  bool isFrontmost(const RunningApplication& app);

  // Reads the installed apps' desktop entries now, once per run, where
  // frontmostApplication() would read them for the first window class it
  // finds no entry for by name. Any thread; a worker's, as it reads files.
  static void readAppEntries();

  // Opens a link ("https://…", "mailto:…") or a file path with the user's
  // default app, on a worker thread: the app GIO finds for the link's scheme
  // or the file's type, else whatever xdg-open finds. `done` runs on the GUI
  // thread with true once the app was started (GIO's launch, or xdg-open's
  // own verdict), else false and a sentence for the user (no handler, file
  // missing, xdg-open missing). The app runs in a session of its own and is
  // never waited for or stopped. A non-empty `target` that is neither an
  // absolute path nor has a scheme fails at once.
  static void open(const std::string& target, std::function<void(bool ok, std::string message)> done);

  // Starts the app of a desktop entry file (an absolute path to a
  // ".desktop" file) as the desktop's launchers do (GIO), on a worker
  // thread, in a session of its own. `done` runs on the GUI thread: true
  // once the app was started, else false and a sentence for the user.
  static void launchApplication(const std::string& desktopFile,
                                std::function<void(bool ok, std::string message)> done);
};

// The X11 workspace on a private Xlib connection of this process.
std::shared_ptr<Workspace> makeX11Workspace();

// A workspace kept in memory (tests): the frontmost app, the window list and
// the activation results are whatever the test sets.
class InMemoryWorkspace : public Workspace {
 public:
  std::optional<RunningApplication> frontmostApplication() override { return frontmost; }
  std::optional<WindowDescription> describeWindow(std::uint64_t window) override;
  bool activate(const RunningApplication& app) override;

  std::optional<RunningApplication> frontmost;
  std::optional<WindowDescription> window;  // returned for any window id
  // Whether an activation request brings the app to the front.
  bool activationWorks = true;
  int activations = 0;
};

}  // namespace velmo
