#include "platform/workspace.h"

#include <QCoreApplication>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <tuple>
#include <cctype>

#include "core/text.h"
#include "platform/x11_display.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace velmo {

namespace fs = std::filesystem;

namespace {

// --- Desktop entries -----------------------------------------------------------

struct DesktopEntry {
  std::string id;  // file name without ".desktop"
  std::string name;
  std::string categories;
  std::string startupWMClass;
};

std::vector<std::string> applicationFolders() {
  std::vector<std::string> folders;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (dataHome && *dataHome)
    folders.push_back(std::string(dataHome) + "/applications");
  else if (home && *home)
    folders.push_back(std::string(home) + "/.local/share/applications");
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  const std::string dirs = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
  for (const std::string& dir : text::split(dirs, ":"))
    if (!dir.empty()) folders.push_back(dir + "/applications");
  return folders;
}

// The [Desktop Entry] group's Name (in the user's language when the entry has
// it), Categories and StartupWMClass.
std::optional<DesktopEntry> readDesktopEntry(const fs::path& file) {
  std::error_code error;
  if (!fs::is_regular_file(file, error) || fs::file_size(file, error) > 256 * 1024) return std::nullopt;
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string language;
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) {
      language = value;
      break;
    }
  }
  language = language.substr(0, language.find_first_of(".@"));
  const std::string shortLanguage = language.substr(0, language.find('_'));
  DesktopEntry entry;
  entry.id = file.stem().string();
  std::string fullName, shortName;
  bool inGroup = false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("[")) {
      inGroup = line.starts_with("[Desktop Entry]");
      continue;
    }
    if (!inGroup) continue;
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = text::trim(line.substr(0, equals));
    const std::string value = text::trim(line.substr(equals + 1));
    if (key == "Name")
      entry.name = value;
    else if (!language.empty() && key == "Name[" + language + "]")
      fullName = value;
    else if (!shortLanguage.empty() && key == "Name[" + shortLanguage + "]")
      shortName = value;
    else if (key == "Categories")
      entry.categories = value;
    else if (key == "StartupWMClass")
      entry.startupWMClass = value;
  }
  if (!fullName.empty())
    entry.name = fullName;
  else if (!shortName.empty())
    entry.name = shortName;
  if (entry.name.empty()) return std::nullopt;
  return entry;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Finds the desktop entry of a window class: by file name first (cheap),
// then through every entry's StartupWMClass (read once per run).
std::optional<DesktopEntry> desktopEntryFor(const std::string& instance, const std::string& windowClass) {
  static std::mutex mutex;
  static std::map<std::string, std::optional<DesktopEntry>> cache;
  static std::optional<std::vector<DesktopEntry>> all;
  const std::string key = instance + "\n" + windowClass;
  std::lock_guard lock(mutex);
  if (auto hit = cache.find(key); hit != cache.end()) return hit->second;

  std::optional<DesktopEntry> found;
  const auto folders = applicationFolders();
  for (const std::string& name : {windowClass, instance, lower(windowClass), lower(instance)}) {
    if (name.empty() || name.find('/') != std::string::npos) continue;
    for (const std::string& folder : folders) {
      if ((found = readDesktopEntry(fs::path(folder) / (name + ".desktop")))) break;
    }
    if (found) break;
  }
  if (!found) {
    if (!all) {
      all.emplace();
      for (const std::string& folder : folders) {
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
          if (it->path().extension() != ".desktop") continue;
          if (auto entry = readDesktopEntry(it->path()); entry && !entry->startupWMClass.empty())
            all->push_back(std::move(*entry));
        }
      }
    }
    for (const DesktopEntry& entry : *all) {
      if (lower(entry.startupWMClass) == lower(windowClass) || lower(entry.startupWMClass) == lower(instance)) {
        found = entry;
        break;
      }
    }
  }
  cache[key] = found;
  return found;
}

// An application id as D-Bus and desktop entry names allow ("org.gnome.TextEditor"):
// anything else (a path, spaces) is ignored.
std::string validApplicationID(const std::string& id) {
  if (id.empty() || id.size() > 255) return {};
  for (char c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return {};
  return id;
}

// The desktop entry "<id>.desktop" in the application folders.
std::optional<DesktopEntry> desktopEntryWithID(const std::string& id) {
  for (const std::string& folder : applicationFolders())
    if (auto entry = readDesktopEntry(fs::path(folder) / (id + ".desktop"))) return entry;
  return std::nullopt;
}

std::string processName(std::int64_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// --- The X11 workspace -------------------------------------------------------

class X11Workspace : public Workspace {
 public:
  std::optional<RunningApplication> frontmostApplication() override {
    Display* d = x11::display();
    if (d == nullptr) return std::nullopt;
    auto window = x11::activeWindow(d);
    if (!window) return std::nullopt;
    RunningApplication app;
    app.window = *window;
    app.processIdentifier = x11::windowProcess(d, *window).value_or(0);
    std::tie(app.windowInstance, app.windowClass) = x11::windowClass(d, *window);
    // GTK applications name their desktop entry themselves; that id is the
    // surest, and stands for the app even without an installed entry.
    const std::string gtkID = validApplicationID(x11::utf8Property(d, *window, "_GTK_APPLICATION_ID").value_or(""));
    std::optional<DesktopEntry> entry = gtkID.empty() ? std::nullopt : desktopEntryWithID(gtkID);
    if (!entry) entry = desktopEntryFor(app.windowInstance, app.windowClass);
    if (!entry && !gtkID.empty()) {
      app.bundleIdentifier = gtkID;
      app.localizedName = !app.windowClass.empty() ? app.windowClass : gtkID;
    } else if (entry) {
      app.localizedName = entry->name;
      app.bundleIdentifier = entry->id;
      app.categories = entry->categories;
    } else {
      app.bundleIdentifier = !app.windowClass.empty() ? app.windowClass : app.windowInstance;
      app.localizedName = !app.windowClass.empty() ? app.windowClass : app.windowInstance;
    }
    if (app.localizedName.empty() && app.processIdentifier > 0) app.localizedName = processName(app.processIdentifier);
    // This very process goes by its name for people, not by its program's
    // file name (the window class "velmo-app").
    if (app.processIdentifier == static_cast<std::int64_t>(::getpid()) && QCoreApplication::instance() != nullptr &&
        !QCoreApplication::applicationName().isEmpty())
      app.localizedName = QCoreApplication::applicationName().toStdString();
    return app;
  }

  std::optional<WindowDescription> describeWindow(std::uint64_t window) override {
    Display* d = x11::display();
    if (d == nullptr || window == 0) return std::nullopt;
    auto frame = x11::frameRect(d, window);
    if (!frame) return std::nullopt;
    WindowDescription description{x11::windowTitle(d, window), frame};
    Window owner = None;
    if (XGetTransientForHint(d, window, &owner) != 0) description.transientFor = owner;
    return description;
  }

  bool activate(const RunningApplication& app) override {
    Display* d = x11::display();
    if (d == nullptr || app.window == 0 || !x11::windowExists(d, app.window)) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = app.window;
    event.xclient.message_type = x11::atom(d, "_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // the request comes from a pager: window managers honour it
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = 0;
    const Status sent = XSendEvent(d, DefaultRootWindow(d), False,
                                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(d);
    return sent != 0;
  }
};

std::mutex workspaceMutex;
std::shared_ptr<Workspace>& sharedWorkspace() {
  static std::shared_ptr<Workspace> slot = makeX11Workspace();
  return slot;
}

}  // namespace

void Workspace::readAppEntries() { desktopEntryFor({}, {}); }

std::shared_ptr<Workspace> makeX11Workspace() { return std::make_shared<X11Workspace>(); }

Workspace& Workspace::shared() {
  std::lock_guard lock(workspaceMutex);
  return *sharedWorkspace();
}

std::shared_ptr<Workspace> Workspace::use(std::shared_ptr<Workspace> workspace) {
  std::lock_guard lock(workspaceMutex);
  auto previous = sharedWorkspace();
  sharedWorkspace() = std::move(workspace);
  return previous;
}

bool Workspace::isFrontmost(const RunningApplication& app) {
  auto front = frontmostApplication();
  return front && front->processIdentifier == app.processIdentifier;
}

std::optional<WindowDescription> InMemoryWorkspace::describeWindow(std::uint64_t) { return window; }

bool InMemoryWorkspace::activate(const RunningApplication& app) {
  ++activations;
  if (activationWorks) frontmost = app;
  return true;
}

}  // namespace velmo
