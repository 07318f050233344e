// Opening links and files with the user's default apps, and starting apps
// from their desktop entries, through GIO (the desktop layer); xdg-open where
// GIO knows no app, or the layer is missing. Whatever is started runs in a
// session of its own and is never waited for or stopped here: the user's app
// stays open as long as they keep it.
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <cctype>
#include <optional>
#include <string>
#include <thread>

#include "core/log.h"
#include "core/process.h"
#include "platform/desktop_layer.h"
#include "platform/layer_loader.h"
#include "platform/workspace.h"

namespace velmo {

namespace {

using Done = std::function<void(bool ok, std::string message)>;

Done onGuiThread(Done done) {
  return [done = std::move(done)](bool ok, std::string message) mutable {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [done = std::move(done), ok, message = std::move(message)] { done(ok, message); }, Qt::QueuedConnection);
  };
}

struct LaunchResult {
  bool ok = false;
  std::string message;
};

// The default app of a link's scheme, or of a file's type, started with it.
// Nothing when GIO knows no app for it (or its layer is missing).
std::optional<LaunchResult> openWithGio(const std::string& target, bool isPath) {
  DesktopLayer::Opened opened;
  try {
    opened = DesktopLayer::get().openWithDefaultApp(target, isPath);
  } catch (const LayerLoader::Missing& missing) {
    logLine(std::string("opening with xdg-open: ") + missing.what());
    return std::nullopt;
  }
  if (opened.noApp) return std::nullopt;
  if (!opened.problem) return LaunchResult{true, {}};
  return LaunchResult{false,
                      "Couldn't open it" + (opened.problem->empty() ? std::string() : ": " + *opened.problem) + "."};
}

std::string openFailure(int status) {
  switch (status) {
    case 2:
      return "Couldn't open it: the file doesn't exist.";
    case 3:
      return "Couldn't open it: a program xdg-open needs is missing.";
    case 4:
      return "Couldn't open it: no app on this computer opens it.";
    default:
      return "Couldn't open it (xdg-open ended with status " + std::to_string(status) + ").";
  }
}

// xdg-open's verdict: its exit when it hands the target to the desktop's own
// opener or fails. Without one (openbox, i3…) it runs the app itself and
// stays until the app ends; still running when the time to decide is up, it
// has found the app and is running it.
LaunchResult launchWithXdgOpen(const std::string& target) {
  process::Options options;
  options.executable = "xdg-open";
  options.arguments = {target};
  const process::Launch launched = process::launchDetached(options, process::Seconds(10));
  if (!launched.startError.empty()) return {false, "Couldn't open it: xdg-open is not installed."};
  if (!launched.status || *launched.status == 0) return {true, {}};
  return {false, openFailure(*launched.status)};
}

}  // namespace

void Workspace::open(const std::string& target, std::function<void(bool ok, std::string message)> done) {
  Done finish = onGuiThread(std::move(done));
  const bool hasScheme = [&] {
    const auto colon = target.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    for (std::size_t i = 0; i < colon; ++i) {
      const char c = target[i];
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return false;
    }
    return std::isalpha(static_cast<unsigned char>(target[0])) != 0;
  }();
  if (target.empty() || (!hasScheme && !target.starts_with("/"))) {
    finish(false, "Couldn't open it: that is neither a link nor a file path.");
    return;
  }
  // Finding the app and starting it stays off the GUI thread; the thread
  // ends once the app was started (or refused).
  std::thread([target, finish = std::move(finish)]() mutable {
    // A file given as a "file:" link opens as the file it names.
    std::string path = target.starts_with("/") ? target : std::string();
    if (path.empty() && target.starts_with("file:")) {
      try {
        path = DesktopLayer::get().localPath(target).value_or(std::string());
      } catch (const LayerLoader::Missing&) {
        // xdg-open reads the link itself.
      }
    }
    const bool isPath = !path.empty();
    if (isPath) {
      struct stat info {};
      if (::stat(path.c_str(), &info) != 0) {
        finish(false, openFailure(2));
        return;
      }
    }
    if (auto opened = openWithGio(isPath ? path : target, isPath)) {
      finish(opened->ok, std::move(opened->message));
      return;
    }
    LaunchResult opened = launchWithXdgOpen(target);
    finish(opened.ok, std::move(opened.message));
  }).detach();
}

void Workspace::launchApplication(const std::string& desktopFile,
                                  std::function<void(bool ok, std::string message)> done) {
  Done finish = onGuiThread(std::move(done));
  if (desktopFile.empty() || desktopFile.front() != '/') {
    finish(false, "Couldn't open the app: its entry is not a file path.");
    return;
  }
  // Spawning (or asking D-Bus to activate) stays off the GUI thread. The
  // thread only starts the app and ends; it holds nothing of its caller.
  std::thread([desktopFile, finish = std::move(finish)]() mutable {
    DesktopLayer::Launched launched;
    try {
      launched = DesktopLayer::get().launchDesktopEntry(desktopFile);
    } catch (const LayerLoader::Missing& missing) {
      finish(false, missing.what());
      return;
    }
    if (launched.badEntry) {
      finish(false, "Couldn't open the app: its desktop entry is missing or damaged.");
      return;
    }
    const auto& problem = launched.problem;
    if (!problem) {
      finish(true, {});
      return;
    }
    finish(false, "Couldn't open the app" + (problem->empty() ? std::string() : ": " + *problem) + ".");
  }).detach();
}

}  // namespace velmo
