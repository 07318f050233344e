#include "app/orb/finder_selection.h"

#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <deque>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

#include "app/foundation/async_wait.h"
#include "app/model/file_description.h"
#include "core/text.h"
#include "platform/accessibility_reader.h"

namespace velmo::FinderSelection {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// An absolute path for a piece that names a file by itself: "/…" or "file://…".
std::optional<std::string> ownPath(const std::string& piece) {
  if (piece.starts_with("/")) return piece;
  if (piece.starts_with("file://")) {
    const QUrl url(QString::fromStdString(piece));
    if (url.isValid() && url.isLocalFile()) return url.toLocalFile().toStdString();
  }
  return std::nullopt;
}

}  // namespace

bool isFileManager(const RunningApplication& app) {
  for (const std::string& category : text::split(app.categories, ";"))
    if (category == "FileManager") return true;
  static const std::set<std::string> known = {
      "nautilus", "org.gnome.nautilus", "thunar",   "nemo",          "caja",        "pcmanfm",
      "pcmanfm-qt", "dolphin",          "org.kde.dolphin", "spacefm", "io.elementary.files", "doublecmd",
  };
  return known.contains(lower(app.windowClass)) || known.contains(lower(app.windowInstance)) ||
         known.contains(lower(app.bundleIdentifier));
}

std::vector<std::string> resolve(const std::string& location, const std::vector<std::string>& names) {
  std::optional<std::string> folder;
  if (auto own = ownPath(text::trim(location))) folder = *own;
  std::vector<std::string> paths;
  std::set<std::string> seen;
  for (const std::string& raw : names) {
    const std::string name = text::trim(raw);
    if (name.empty()) continue;
    std::optional<std::string> path = ownPath(name);
    if (!path && folder && name.find('/') == std::string::npos) path = (fs::path(*folder) / name).string();
    if (!path) continue;
    if (seen.insert(*path).second) paths.push_back(*path);
  }
  return paths;
}

std::string formatFileSize(std::int64_t bytes) { return FileDescription::formatFileSize(bytes); }

std::string describe(const std::string& path) { return FileDescription::describe(path); }

namespace {

// One reading of a file manager's window: a breadth-first pass over its
// tree that notes the location bar's text and the selected items' names.
struct SelectionSearch {
  std::deque<AccessibleElementRef> queue;
  std::size_t visited = 0;
  std::string location;
  std::vector<std::string> names;
  std::chrono::steady_clock::time_point deadline;
  bool finished = false;
  std::function<void(std::vector<std::string>)> done;

  static constexpr std::size_t nodeLimit = 6000;

  static bool isItem(AccessibleRole role) {
    return role == AccessibleRole::listItem || role == AccessibleRole::cell || role == AccessibleRole::row ||
           role == AccessibleRole::staticText || role == AccessibleRole::image || role == AccessibleRole::other ||
           role == AccessibleRole::unknown;
  }

  // One element; true when the search is over.
  bool step() {
    if (finished) return true;
    if (queue.empty() || visited >= nodeLimit || std::chrono::steady_clock::now() >= deadline) return true;
    AccessibleElementRef element = queue.front();
    queue.pop_front();
    ++visited;
    const AccessibleRole role = element->role();
    const AccessibleStates states = element->states();
    if ((role == AccessibleRole::textField || role == AccessibleRole::comboBox) && location.empty()) {
      if (auto value = element->text()) {
        const std::string trimmed = text::trim(*value);
        if (ownPath(trimmed)) location = trimmed;
      }
    }
    if (states.has(AccessibleState::selected) && isItem(role)) {
      if (auto name = element->name(); name && !name->empty()) {
        names.push_back(*name);
      } else if (auto value = element->text(); value && !value->empty()) {
        names.push_back(*value);
      }
    }
    // Menus and toolbars hold no files.
    if (role == AccessibleRole::menuBar || role == AccessibleRole::menu || role == AccessibleRole::toolbar) return false;
    for (auto& child : element->children()) queue.push_back(std::move(child));
    return false;
  }

  void finish(std::vector<std::string> paths) {
    if (finished) return;
    finished = true;
    auto call = std::move(done);
    call(std::move(paths));
  }

  std::vector<std::string> result() const {
    std::vector<std::string> existing;
    for (std::string& path : resolve(location, names)) {
      std::error_code error;
      if (fs::exists(path, error)) existing.push_back(std::move(path));
    }
    return existing;
  }
};

}  // namespace

void current(const RunningApplication& app, std::function<void(std::vector<std::string>)> done) {
  auto search = std::make_shared<SelectionSearch>();
  search->done = std::move(done);
  search->deadline = std::chrono::steady_clock::now() + timeLimit;
  AccessibilityReader& reader = AccessibilityReader::shared();
  if (!reader.isTrusted()) {
    QTimer::singleShot(0, [search] { search->finish({}); });
    return;
  }
  // The bound holds even when one call into a frozen file manager takes its
  // full time-out.
  QTimer::singleShot(timeLimit, [search] { search->finish({}); });
  QTimer::singleShot(0, [search, app] {
    if (search->finished) return;
    AccessibleElementRef window = AccessibilityReader::shared().focusedWindow(app.processIdentifier, {});
    if (!window) {
      search->finish({});
      return;
    }
    search->queue.push_back(std::move(window));
    runInSlices([search] { return search->step(); },
                [search] {
                  if (!search->finished) search->finish(search->result());
                });
  });
}

}  // namespace velmo::FinderSelection
