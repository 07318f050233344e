#include "x11/x11_session.h"

// Qt first: Xlib's headers define macros (Bool, Status) that Qt's clash with.
#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <unistd.h>

#include "core/text.h"
#include "process_probe.h"

namespace velmo::test::x11 {

namespace {

Display* display() {
  static Display* const connection = [] {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) throw std::runtime_error("x11 tests: no X display (run inside tests/support/x11/session.sh)");
    return d;
  }();
  return connection;
}

Atom atom(const char* name) { return XInternAtom(display(), name, False); }

// The items of a window property of 32-bit format (windows, cardinals).
std::vector<unsigned long> longProperty(Window window, const char* name, Atom type) {
  Atom actualType = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(display(), window, atom(name), 0, 4096, False, type, &actualType, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    if (format == 32) {
      const auto* items = reinterpret_cast<const unsigned long*>(data);
      values.assign(items, items + count);
    }
    XFree(data);
  }
  return values;
}

std::string stringProperty(Window window, const char* name, Atom type) {
  Atom actualType = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string value;
  if (XGetWindowProperty(display(), window, atom(name), 0, 65536, False, type, &actualType, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    if (format == 8) value.assign(reinterpret_cast<const char*>(data), count);
    XFree(data);
  }
  return value;
}

Window awaitReadyWindow(process::Child& child) {
  for (;;) {
    auto line = child.readLine({}, process::Seconds(30));
    if (!line) throw std::runtime_error("x11 tests: the fixture app did not start: " + child.errorTail());
    if (line->rfind("READY ", 0) == 0) return std::stoul(line->substr(6));
  }
}

}  // namespace

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  QCoreApplication* app = QCoreApplication::instance();
  if (app != nullptr && QThread::currentThread() == app->thread()) {
    // Events are served the moment they come (another process may be
    // waiting for this one's answer, question by question), and the
    // condition is looked at every 5 ms as before: some looks act (activate a
    // window, take a key), and must not run at every event.
    QTimer tick;
    tick.start(5);
    for (;;) {
      if (done()) return true;
      const auto now = std::chrono::steady_clock::now();
      if (now >= end) {
        // A thread held up past the limit (a handler that stalled on a
        // loaded machine) first handles what came due meanwhile, animation
        // frames and timers among it: the last look sees the state of now.
        QCoreApplication::processEvents();
        return done();
      }
      const auto next = now + std::chrono::milliseconds(5);
      do {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      } while (std::chrono::steady_clock::now() < next);
    }
  }
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    if (app != nullptr) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
}

namespace {

// `xdotool key|keydown|keyup KEY...` sent from this process through XTest,
// as xdotool itself sends them: starting a program costs tens of
// milliseconds of processor time on a virtual machine, and the keyboard
// walks send hundreds of keys. Only the plain form is taken here: keys
// named by a keysym that the key's first level gives in the layout group
// in use, joined by "+" (pressed in order, released in reverse); anything
// else (options, a keysym that needs Shift or a key of its own) is left to
// xdotool. False when not taken.
bool sentHere(const std::vector<std::string>& argv) {
  if (argv.size() < 3 || argv[0] != "xdotool") return false;
  const bool down = argv[1] == "key" || argv[1] == "keydown";
  const bool up = argv[1] == "key" || argv[1] == "keyup";
  if (!down && !up) return false;
  // xdotool's own names for the modifiers.
  const auto keysym = [](std::string name) {
    static const std::pair<const char*, const char*> aliases[] = {
        {"alt", "Alt_L"},     {"ctrl", "Control_L"}, {"control", "Control_L"},
        {"shift", "Shift_L"}, {"super", "Super_L"},  {"meta", "Meta_L"}};
    for (const auto& [alias, sym] : aliases)
      if (name == alias) name = sym;
    return XStringToKeysym(name.c_str());
  };
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  // A connection of its own: run() is called from other threads too.
  static Display* const connection = XOpenDisplay(nullptr);
  if (connection == nullptr) return false;
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(connection, &event, &error, &major, &minor)) return false;
  XkbStateRec state{};
  if (XkbGetState(connection, XkbUseCoreKbd, &state) != Success) return false;
  std::vector<std::vector<KeyCode>> strokes;
  for (std::size_t i = 2; i < argv.size(); ++i) {
    std::vector<KeyCode> codes;
    for (const std::string& part : text::split(argv[i], "+")) {
      const KeySym sym = keysym(part);
      if (sym == NoSymbol) return false;
      const KeyCode code = XKeysymToKeycode(connection, sym);
      if (code == 0 || XkbKeycodeToKeysym(connection, code, state.group, 0) != sym) return false;
      codes.push_back(code);
    }
    if (codes.empty()) return false;
    strokes.push_back(std::move(codes));
  }
  // xdotool's pace: 6 ms after each key goes down or up, the keys of a
  // combination too (a modifier is down before its key comes).
  const auto send = [](KeyCode code, bool press) {
    XTestFakeKeyEvent(connection, code, press ? True : False, CurrentTime);
    XSync(connection, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(6));
  };
  for (const std::vector<KeyCode>& codes : strokes) {
    if (down)
      for (const KeyCode code : codes) send(code, true);
    if (up)
      for (auto it = codes.rbegin(); it != codes.rend(); ++it) send(*it, false);
  }
  return true;
}

}  // namespace

process::RunResult run(const std::vector<std::string>& argv, std::chrono::seconds limit) {
  if (sentHere(argv)) {
    process::RunResult sent;
    sent.status = 0;
    return sent;
  }
  process::Options options;
  options.executable = argv.at(0);
  options.arguments.assign(argv.begin() + 1, argv.end());
  process::RunLimits limits;
  limits.timeout = process::Seconds(static_cast<double>(limit.count()));
  limits.mergeErrors = false;
  return process::run(options, limits);
}

Window activeWindow() {
  const auto values = longProperty(DefaultRootWindow(display()), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  return values.empty() ? 0 : values.front();
}

std::string windowTitle(Window window) {
  std::string title = stringProperty(window, "_NET_WM_NAME", atom("UTF8_STRING"));
  if (title.empty()) title = stringProperty(window, "WM_NAME", AnyPropertyType);
  return title;
}

pid_t windowPid(Window window) {
  const auto values = longProperty(window, "_NET_WM_PID", XA_CARDINAL);
  return values.empty() ? 0 : static_cast<pid_t>(values.front());
}

Window findWindow(const std::string& title) {
  for (Window window : clientWindows()) {
    if (windowTitle(window) == title) return window;
  }
  return 0;
}

std::vector<Window> clientWindows() {
  return longProperty(DefaultRootWindow(display()), "_NET_CLIENT_LIST", XA_WINDOW);
}

std::vector<Window> stackedWindows() {
  return longProperty(DefaultRootWindow(display()), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
}

bool activate(Window window) {
  run({"xdotool", "windowactivate", std::to_string(window)});
  return waitUntil([&] { return activeWindow() == window; }, 5s);
}

bool isViewable(Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display(), window, &attributes) != 0 && attributes.map_state == IsViewable;
}

bool showsDesktop() {
  const auto values = longProperty(DefaultRootWindow(display()), "_NET_SHOWING_DESKTOP", XA_CARDINAL);
  return !values.empty() && values.front() != 0;
}

bool showDesktop(bool on) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = DefaultRootWindow(d);
  event.xclient.message_type = XInternAtom(d, "_NET_SHOWING_DESKTOP", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = on ? 1 : 0;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(d, False);
  XCloseDisplay(d);
  return waitUntil([&] { return showsDesktop() == on; }, 10s);
}

pid_t windowManager() {
  const pid_t session = ::getppid();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    const auto open = line.find('(');
    if (close == std::string::npos || open == std::string::npos || close + 2 >= line.size()) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == session && line.substr(open + 1, close - open - 1) == "openbox")
      return static_cast<pid_t>(std::stol(entry.path().filename().string()));
  }
  return 0;
}

void focusAsTheWindowManager(Window window) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return;
  const ::Window root = DefaultRootWindow(d);
  const ::Window w = window;
  XChangeProperty(d, root, XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&w), 1);
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
}

HeldWindowManager::HeldWindowManager() {
  if (pid != 0) ::kill(pid, SIGSTOP);
}

HeldWindowManager::~HeldWindowManager() { resume(); }

void HeldWindowManager::resume() {
  if (pid != 0) ::kill(pid, SIGCONT);
}

bool setAccessibilityEnabled(bool enabled) {
  const auto result = run({"gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                           "--method", "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "IsEnabled",
                           enabled ? "<true>" : "<false>"});
  return result.status == 0;
}

bool AccessibleNode::has(const std::string& state) const {
  return std::find(states.begin(), states.end(), state) != states.end();
}

namespace {

AccessibleNode accessibleNode(const JSON& line) {
  AccessibleNode node;
  if (const auto depth = line["depth"].number()) node.depth = int(*depth);
  if (const auto* role = line["role"].string()) node.role = *role;
  if (const auto* name = line["name"].string()) node.name = *name;
  if (const auto* description = line["description"].string()) node.description = *description;
  if (const auto* states = line["states"].array()) {
    for (const JSON& state : *states)
      if (const auto* text = state.string()) node.states.push_back(*text);
  }
  node.value = line["value"].number();
  if (const auto* actions = line["actions"].array()) {
    for (const JSON& action : *actions)
      if (const auto* text = action.string()) node.actions.push_back(*text);
  }
  return node;
}

}  // namespace

std::vector<AccessibleNode> accessibleTree(pid_t pid) {
  const auto read = [pid] {
    auto reading = std::async(std::launch::async, [pid] {
      return run({VELMO_FIXTURE_ACCESSIBLE_TREE, "tree", std::to_string(pid)}, 60s);
    });
    waitUntil([&] { return reading.wait_for(0s) == std::future_status::ready; }, 60s);
    return reading.get();
  };
  // A Qt app joins the accessibility bus on its event loop a little after
  // its first window maps, later still on a busy machine: until it has,
  // the reader finds no application (status 3) and is asked again.
  process::RunResult result = read();
  waitUntil([&] { return result.status != 3 || (result = read()).status != 3; }, 30s);
  if (result.status != 0) {
    throw std::runtime_error("x11 tests: the accessible tree could not be read: " + result.errors.bytes());
  }
  std::vector<AccessibleNode> nodes;
  for (const std::string& line : text::split(result.output.bytes(), "\n")) {
    if (line.starts_with("{")) nodes.push_back(accessibleNode(JSON::parse(line)));
  }
  return nodes;
}

bool accessibleAction(pid_t pid, const std::string& role, const std::string& name, const std::string& action) {
  auto acting = std::async(std::launch::async, [=] {
    return run({VELMO_FIXTURE_ACCESSIBLE_TREE, "act", std::to_string(pid), role, name, action}, 60s);
  });
  // This thread answers the reader's questions meanwhile.
  waitUntil([&] { return acting.wait_for(0s) == std::future_status::ready; }, 60s);
  return acting.get().status == 0;
}

AccessibleReader::AccessibleReader(pid_t pid) {
  process::Options start;
  start.executable = VELMO_FIXTURE_ACCESSIBLE_TREE;
  start.arguments = {"serve", std::to_string(pid)};
  child_ = process::Child::start(start);
}

AccessibleReader::~AccessibleReader() {
  child_->closeInput();
  child_->terminate(process::Seconds(2.0));
}

std::vector<AccessibleNode> AccessibleReader::tree(bool showingOnly) {
  // One walk: its lines up to "END", or "NOAPP"; nothing when the reader
  // ended or took longer than a minute.
  const auto read = [&]() -> std::optional<std::vector<std::string>> {
    if (!child_->write(showingOnly ? "showing\n" : "tree\n")) return std::nullopt;
    auto reading = std::async(std::launch::async, [this]() -> std::optional<std::vector<std::string>> {
      std::vector<std::string> lines;
      const auto until = std::chrono::steady_clock::now() + 60s;
      while (auto line = child_->readLine({}, process::Seconds(until - std::chrono::steady_clock::now()))) {
        if (*line == "END" || *line == "NOAPP") {
          if (*line == "NOAPP") lines = {"NOAPP"};
          return lines;
        }
        lines.push_back(std::move(*line));
      }
      return std::nullopt;
    });
    // This thread answers the reader's questions meanwhile.
    waitUntil([&] { return reading.wait_for(0s) == std::future_status::ready; }, 70s);
    return reading.get();
  };
  // A Qt app joins the accessibility bus on its event loop a little after
  // its first window maps: until it has, the reader finds no application.
  std::optional<std::vector<std::string>> lines = read();
  const auto absent = [&] { return lines && lines->size() == 1 && lines->front() == "NOAPP"; };
  waitUntil([&] { return !absent() || !(lines = read()) || !absent(); }, 30s);
  if (!lines || absent()) {
    throw std::runtime_error("x11 tests: the accessible tree could not be read: " + child_->errorTail());
  }
  std::vector<AccessibleNode> nodes;
  for (const std::string& line : *lines) {
    if (line.starts_with("{")) nodes.push_back(accessibleNode(JSON::parse(line)));
  }
  return nodes;
}

AccessibleEvents::AccessibleEvents(pid_t pid) {
  process::Options start;
  start.executable = VELMO_FIXTURE_ACCESSIBLE_TREE;
  start.arguments = {"events", std::to_string(pid)};
  child_ = process::Child::start(start);
  // Registering the listener asks this process nothing, so it needs no
  // serving here.
  const auto ready = child_->readLine({}, process::Seconds(30));
  if (!ready || *ready != "READY") throw std::runtime_error("x11 tests: the accessibility listener did not start");
  reader_ = std::jthread([this](std::stop_token stop) {
    while (auto line = child_->readLine(stop)) {
      if (!line->starts_with("{")) continue;
      const JSON parsed = JSON::parse(*line);
      Event event;
      if (const auto* type = parsed["event"].string()) event.type = *type;
      if (const auto detail = parsed["detail"].number()) event.detail = int(*detail);
      event.object = accessibleNode(parsed);
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
    }
  });
}

AccessibleEvents::~AccessibleEvents() {
  reader_.request_stop();
  child_->closeInput();
  child_->terminate(process::Seconds(2.0));
  if (reader_.joinable()) reader_.join();
}

std::vector<AccessibleEvents::Event> AccessibleEvents::received() const {
  std::lock_guard lock(mutex_);
  return events_;
}

QtFixture::QtFixture() : QtFixture(Options{}) {}

QtFixture::QtFixture(Options options) {
  process::Options start;
  start.executable = VELMO_FIXTURE_QT_APP;
  start.arguments = {"--title", options.title, "--text", options.text, "--focus", options.focus};
  if (options.selectStart >= 0) {
    start.arguments.insert(start.arguments.end(),
                           {"--select", std::to_string(options.selectStart), std::to_string(options.selectLength)});
  }
  start.arguments.insert(start.arguments.end(), options.arguments.begin(), options.arguments.end());
  if (!options.environment.empty()) {
    std::vector<std::string> environment;
    // An entry of the options takes the place of the inherited one of its
    // name (the first of a name is the one a program reads).
    const auto overridden = [&](const char* entry) {
      const std::string_view text(entry);
      const std::string_view name = text.substr(0, text.find('='));
      for (const std::string& own : options.environment)
        if (std::string_view(own).substr(0, own.find('=')) == name) return true;
      return false;
    };
    for (char** entry = environ; *entry != nullptr; ++entry)
      if (!overridden(*entry)) environment.emplace_back(*entry);
    environment.insert(environment.end(), options.environment.begin(), options.environment.end());
    start.environment = environment;
  }
  child_ = process::Child::start(start);
  window_ = awaitReadyWindow(*child_);
  if (!waitUntil([&] { return activeWindow() == window_; }, 10s)) activate(window_);
}

QtFixture::~QtFixture() {
  if (frozen_) thaw();
  if (child_) child_->terminate(process::Seconds(1.0));
}

pid_t QtFixture::pid() const { return child_->pid(); }

std::string QtFixture::exchange(const std::string& line) {
  if (!child_->write(line + "\n")) throw std::runtime_error("x11 tests: the fixture app is gone");
  auto answer = child_->readLine({}, process::Seconds(10));
  if (!answer) throw std::runtime_error("x11 tests: the fixture app did not answer \"" + line + "\"");
  return *answer;
}

JSON QtFixture::state() {
  const std::string answer = exchange("state");
  if (answer.rfind("STATE ", 0) != 0) throw std::runtime_error("x11 tests: unexpected answer " + answer);
  return JSON::parse(answer.substr(6));
}

void QtFixture::command(const std::string& line) {
  const std::string answer = exchange(line);
  if (answer != "OK") throw std::runtime_error("x11 tests: \"" + line + "\" gave " + answer);
}

void QtFixture::freeze() {
  ::kill(child_->pid(), SIGSTOP);
  frozen_ = true;
}

void QtFixture::thaw() {
  ::kill(child_->pid(), SIGCONT);
  frozen_ = false;
}

ZenityEntry::ZenityEntry(const std::string& text, const std::string& title, bool password) {
  process::Options start;
  start.executable = "zenity";
  start.arguments = {"--entry", "--title", title, "--text", "Type here"};
  if (password) start.arguments.push_back("--hide-text");
  start.arguments.insert(start.arguments.end(), {"--entry-text", text});
  child_ = process::Child::start(start);
  if (!waitUntil([&] { return (window_ = findWindow(title)) != 0; }, 20s)) {
    throw std::runtime_error("x11 tests: zenity did not open its window: " + child_->errorTail());
  }
  if (!waitUntil([&] { return activeWindow() == window_; }, 10s)) activate(window_);
}

ZenityEntry::~ZenityEntry() {
  if (child_) child_->terminate(process::Seconds(1.0));
}

pid_t ZenityEntry::pid() const { return child_->pid(); }

std::string ZenityEntry::submit() {
  activate(window_);
  run({"xdotool", "key", "Return"});
  auto line = child_->readLine({}, process::Seconds(10));
  return line.value_or("");
}

ZenityTextView::ZenityTextView(const std::string& text, const std::string& title, bool editable) {
  char name[] = "/tmp/velmo-text-view-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) throw std::runtime_error("x11 tests: no file for the text view");
  ::close(fd);
  file_ = name;
  std::ofstream(file_, std::ios::binary) << text;
  process::Options start;
  start.executable = "zenity";
  start.arguments = {"--text-info", "--title", title, "--filename", file_};
  if (editable) start.arguments.insert(start.arguments.begin() + 1, "--editable");
  child_ = process::Child::start(start);
  if (!waitUntil([&] { return (window_ = findWindow(title)) != 0; }, 20s)) {
    throw std::runtime_error("x11 tests: zenity did not open its text view: " + child_->errorTail());
  }
  if (!waitUntil([&] { return activeWindow() == window_; }, 10s)) activate(window_);
}

ZenityTextView::~ZenityTextView() {
  if (child_) child_->terminate(process::Seconds(1.0));
  std::error_code ignored;
  std::filesystem::remove(file_, ignored);
}

pid_t ZenityTextView::pid() const { return child_->pid(); }

TerminalWindow::TerminalWindow(const std::string& title)
    : TerminalWindow(Options{Program::xfce4Terminal, Input::raw, title, {}}) {}

const char* TerminalWindow::name(Program program) {
  switch (program) {
    case Program::xfce4Terminal: return "xfce4-terminal";
    case Program::xterm: return "xterm";
    case Program::lxterminal: return "lxterminal";
    case Program::qterminal: return "qterminal";
  }
  return "";
}

TerminalWindow::TerminalWindow(const Options& options) {
  char name[] = "/tmp/velmo-terminal-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) throw std::runtime_error("x11 tests: no file for the terminal's input");
  ::close(fd);
  file_ = name;
  // The terminal is ready once its program has set the terminal up. A
  // prompt edits its line as a shell's does, with the Backspace the
  // terminal sends (^H in qterminal, ^? in the others).
  const std::string erase = options.program == Program::qterminal ? " erase ^H" : "";
  const std::string setup = options.input == Input::raw      ? "stty raw -echo"
                            : options.input == Input::prompt ? "stty sane" + erase
                                                             : "stty sane -echo" + erase;
  const std::string program = setup + "; : > \"$0.ready\"; exec cat > \"$0\"";
  const std::vector<std::string> command = {"sh", "-c", program, file_};
  process::Options start;
  start.executable = TerminalWindow::name(options.program);
  switch (options.program) {
    case Program::xfce4Terminal:
      // --disable-server: a process of its own, whose window names this pid.
      start.arguments = {"--disable-server", "--title", options.title, "--hide-menubar", "-x"};
      break;
    case Program::xterm:
      start.arguments = {"-T", options.title, "-e"};
      break;
    case Program::lxterminal:
      start.arguments = {"--no-remote", "--title=" + options.title, "-e"};
      break;
    case Program::qterminal:
      start.arguments = {"-e"};
      break;
  }
  start.arguments.insert(start.arguments.begin(), options.arguments.begin(), options.arguments.end());
  start.arguments.insert(start.arguments.end(), command.begin(), command.end());
  // Text as the user's desktop has it: UTF-8.
  std::vector<std::string> environment = {"LC_ALL=C.UTF-8"};
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (std::string_view(*entry).rfind("LC_ALL=", 0) != 0) environment.emplace_back(*entry);
  start.environment = std::move(environment);
  child_ = process::Child::start(start);
  // Found by its process: not every terminal takes a title.
  const auto found = [&] {
    for (Window window : clientWindows())
      if (windowPid(window) == child_->pid()) return window;
    return Window(0);
  };
  if (!waitUntil([&] { return (window_ = found()) != 0; }, 30s)) {
    throw std::runtime_error(std::string("x11 tests: ") + TerminalWindow::name(options.program) +
                             " did not open its window: " + child_->errorTail());
  }
  if (!waitUntil([&] { return activeWindow() == window_; }, 10s)) activate(window_);
  if (!waitUntil([&] { return std::filesystem::exists(file_ + ".ready"); }, 30s))
    throw std::runtime_error(std::string("x11 tests: the program in ") + TerminalWindow::name(options.program) +
                             " did not start");
  // A terminal takes keys a moment after its program started (qterminal
  // gives its screen the keyboard late): a word typed until it arrives.
  const std::string probe = options.input == Input::raw ? "ok" : "ok\n";
  const bool takes = waitUntil(
      [&] {
        run({"xdotool", "type", "--delay", "10", probe});
        return waitUntil([&] { return received().ends_with(probe); }, 1s);
      },
      30s);
  if (!takes)
    throw std::runtime_error(std::string("x11 tests: ") + TerminalWindow::name(options.program) + " takes no keys");
  skipped_ = received().size();
}

bool TerminalWindow::receives(const std::string& expected, std::chrono::milliseconds limit) const {
  waitUntil(
      [&] {
        const std::string now = received();
        return now.size() >= expected.size() || expected.compare(0, now.size(), now) != 0;
      },
      limit);
  return received() == expected;
}

TerminalWindow::~TerminalWindow() {
  if (child_) child_->terminate(process::Seconds(1.0));
  std::error_code ignored;
  std::filesystem::remove(file_, ignored);
  std::filesystem::remove(file_ + ".ready", ignored);
}

pid_t TerminalWindow::pid() const { return child_->pid(); }

std::string TerminalWindow::received() const {
  std::FILE* f = std::fopen(file_.c_str(), "rb");
  if (f == nullptr) return {};
  std::string bytes;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, got);
  std::fclose(f);
  return bytes.substr(std::min(skipped_, bytes.size()));
}

void runInOwnSession(int argc, char** argv) {
  if (std::getenv("VELMO_X11_SESSION") != nullptr) return;
  // The session's services inherit the mark of this tree's test daemons.
  markDaemons();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args = {VELMO_X11_SESSION_SCRIPT, self};
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::vector<char*> raw;
  for (auto& arg : args) raw.push_back(arg.data());
  raw.push_back(nullptr);
  execv(raw[0], raw.data());
  std::perror("session.sh");
  std::exit(127);
}

}  // namespace velmo::test::x11
