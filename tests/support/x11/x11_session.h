// Helpers for tests that run inside the headless X session (tests/x11/): the
// window manager's view of windows, and the fixture apps to work in.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/process.h"

namespace velmo::test::x11 {

using Window = unsigned long;
using namespace std::chrono_literals;

// Waits until `done` holds, handling Qt events meanwhile; false when `limit`
// passed first.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s);

// Runs a program from its argument list (never through a shell).
process::RunResult run(const std::vector<std::string>& argv, std::chrono::seconds limit = 10s);

// The window manager's active window (root _NET_ACTIVE_WINDOW), 0 for none.
Window activeWindow();
// _NET_WM_NAME, else WM_NAME.
std::string windowTitle(Window window);
// _NET_WM_PID, 0 when unknown.
pid_t windowPid(Window window);
// The first client window (_NET_CLIENT_LIST) with this title; 0 when none.
Window findWindow(const std::string& title);
// The window manager's client windows (_NET_CLIENT_LIST), oldest first.
std::vector<Window> clientWindows();
// The same in the order they stand on the screen
// (_NET_CLIENT_LIST_STACKING), the lowest first.
std::vector<Window> stackedWindows();
// Asks the window manager to activate the window and waits until it is active.
bool activate(Window window);
// Whether the window is mapped and all its ancestors are (on the screen,
// unless covered).
bool isViewable(Window window);
// Asks the window manager, as a desktop's "show desktop" key or button does
// (_NET_SHOWING_DESKTOP from another client), to show the desktop or leave
// it; true once the window manager says it does.
bool showDesktop(bool on);
// Whether the window manager shows the desktop (root _NET_SHOWING_DESKTOP).
bool showsDesktop();
// The session's window manager (the process beside this one that the
// session script started), 0 when not found.
pid_t windowManager();
// Gives the keyboard to the window and names it active, as the window
// manager does.
void focusAsTheWindowManager(Window window);
// Holds the session's window manager still (SIGSTOP) until it goes out of
// scope, or until resume().
struct HeldWindowManager {
  pid_t pid = windowManager();
  HeldWindowManager();
  ~HeldWindowManager();
  HeldWindowManager(const HeldWindowManager&) = delete;
  HeldWindowManager& operator=(const HeldWindowManager&) = delete;
  void resume();
};
// Switches the AT-SPI bus's accessibility on or off (org.a11y.Status.IsEnabled).
bool setAccessibilityEnabled(bool enabled);

// One object as a screen reader sees it over AT-SPI.
struct AccessibleNode {
  int depth = 0;  // 0 for the application
  std::string role;  // AT-SPI's role name: "push button", "list item", "notification"
  std::string name;
  std::string description;
  std::vector<std::string> states;  // "showing", "selected", "focusable", …
  std::optional<double> value;       // what a slider or spin box is set to
  std::vector<std::string> actions;  // "Press", "Toggle", …
  bool has(const std::string& state) const;
};

// A process's accessibility tree, read by another process over AT-SPI
// (tests/fixtures/accessible_tree.cpp), parents before their children. This
// thread serves Qt events meanwhile, so this very process can be read.
std::vector<AccessibleNode> accessibleTree(pid_t pid);
// Runs the action of that name ("Toggle", "Press") on the process's first
// object of this role and name, as a switch-access or voice-control user
// does, from another process; false without such an object or action.
bool accessibleAction(pid_t pid, const std::string& role, const std::string& name, const std::string& action);

// A reader that walks one app's tree again and again over one connection to
// the accessibility bus, as a screen reader stays connected: each tree()
// reads the app as accessibleTree(pid) does, without starting a reader and
// finding the app again.
class AccessibleReader {
 public:
  explicit AccessibleReader(pid_t pid);
  ~AccessibleReader();
  AccessibleReader(const AccessibleReader&) = delete;
  AccessibleReader& operator=(const AccessibleReader&) = delete;

  // Throws std::runtime_error when the tree cannot be read. `showingOnly`:
  // what lies under an object that is not on screen is left out (a reader
  // reaches none of it), so that pages and windows hidden earlier cost no
  // time.
  std::vector<AccessibleNode> tree(bool showingOnly = false);

 private:
  std::unique_ptr<process::Child> child_;
};

// The events of a process's objects that a screen reader follows (coming
// into sight or going, a new name), as another process receives them over
// AT-SPI. Listens from when it is made until it goes.
class AccessibleEvents {
 public:
  struct Event {
    std::string type;  // "object:state-changed:showing", "object:property-change:accessible-name"
    int detail = 0;    // 1 shown, 0 hidden
    AccessibleNode object;
  };

  explicit AccessibleEvents(pid_t pid);
  ~AccessibleEvents();
  AccessibleEvents(const AccessibleEvents&) = delete;
  AccessibleEvents& operator=(const AccessibleEvents&) = delete;

  std::vector<Event> received() const;

 private:
  std::unique_ptr<process::Child> child_;
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::jthread reader_;
};

// Starts this very program again, with its arguments, inside a headless X
// session of its own (session.sh), unless it runs in one already: returns
// only then. When the session can't be started the process ends with 127.
void runInOwnSession(int argc, char** argv);

// The Qt fixture app (tests/fixtures/qt_fixture_app.cpp): a line field, a text
// area and a password field. Starts it and waits until its window is active.
class QtFixture {
 public:
  struct Options {
    std::string title = "Velmo Fixture";
    std::string text = "The quick brown fox jumps over the lazy dog";
    std::string focus = "text";  // "line", "text" or "password"
    int selectStart = -1;        // a selection in the focused field
    int selectLength = 0;
    std::vector<std::string> environment;  // extra "NAME=value" entries
    std::vector<std::string> arguments;    // extra arguments (--size W H, --files FOLDER NAMES, a file)
  };

  QtFixture();
  explicit QtFixture(Options options);
  ~QtFixture();
  QtFixture(const QtFixture&) = delete;
  QtFixture& operator=(const QtFixture&) = delete;

  pid_t pid() const;
  Window window() const { return window_; }
  // {"focus","line","text","password","selection":{"start","length"},"title"}
  JSON state();
  // Sends one command line ("focus line", "set line hello", "select text 4 5")
  // and waits for its answer.
  void command(const std::string& line);
  // Stops and resumes the app (SIGSTOP/SIGCONT), as an app that hangs.
  void freeze();
  void thaw();

 private:
  std::string exchange(const std::string& line);
  std::unique_ptr<process::Child> child_;
  Window window_ = 0;
  bool frozen_ = false;
};

// zenity's text entry (GTK 3), started and waited for until active.
class ZenityEntry {
 public:
  explicit ZenityEntry(const std::string& text = "", const std::string& title = "Velmo Zenity", bool password = false);
  ~ZenityEntry();
  ZenityEntry(const ZenityEntry&) = delete;
  ZenityEntry& operator=(const ZenityEntry&) = delete;

  pid_t pid() const;
  Window window() const { return window_; }
  // Presses Return in the dialog and gives the text zenity prints: the
  // entry's text at that moment.
  std::string submit();

 private:
  std::unique_ptr<process::Child> child_;
  Window window_ = 0;
};

// zenity's text view (a GTK 3 GtkTextView) showing `text`, editable unless
// told, started and waited for until active, with the keyboard in the text.
class ZenityTextView {
 public:
  explicit ZenityTextView(const std::string& text, const std::string& title = "Velmo Text View",
                          bool editable = true);
  ~ZenityTextView();
  ZenityTextView(const ZenityTextView&) = delete;
  ZenityTextView& operator=(const ZenityTextView&) = delete;

  pid_t pid() const;
  Window window() const { return window_; }

 private:
  std::unique_ptr<process::Child> child_;
  std::string file_;
  Window window_ = 0;
};

// A terminal (xfce4-terminal unless told) running a program that writes
// every byte it reads to a file. By default it reads the terminal raw: what
// was typed or pasted arrives there unchanged (no echo, no line editing).
// As a prompt it reads lines as a shell's prompt does, showing what is
// typed and taking Backspace, and hands over each line at Return; hidden,
// the same without showing anything (a password asked with `read -s`).
// Started and waited for until active.
class TerminalWindow {
 public:
  enum class Program { xfce4Terminal, xterm, lxterminal, qterminal };
  enum class Input { raw, prompt, hidden };
  struct Options {
    Program program = Program::xfce4Terminal;
    Input input = Input::raw;
    std::string title = "Velmo Terminal";
    std::vector<std::string> arguments;  // the program's own, before the command
  };
  explicit TerminalWindow(const std::string& title = "Velmo Terminal");
  explicit TerminalWindow(const Options& options);
  ~TerminalWindow();
  // The program's name ("xterm").
  static const char* name(Program program);
  TerminalWindow(const TerminalWindow&) = delete;
  TerminalWindow& operator=(const TerminalWindow&) = delete;

  pid_t pid() const;
  Window window() const { return window_; }
  // The bytes the program in the terminal has read so far, after the word
  // the start typed to see that it takes keys.
  std::string received() const;
  // Waits until the program has read exactly `expected` (false when it read
  // something else, or not all of it in time).
  bool receives(const std::string& expected, std::chrono::milliseconds limit = 20s) const;

 private:
  std::unique_ptr<process::Child> child_;
  std::string file_;
  Window window_ = 0;
  // What the program read before the terminal was ready (the probe).
  std::size_t skipped_ = 0;
};

}  // namespace velmo::test::x11
