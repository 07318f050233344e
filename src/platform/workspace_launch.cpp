// Opening links and files with the user's default apps, and starting apps
// from their desktop entries, through GIO; xdg-open where GIO knows no app.
// Whatever is started runs in a session of its own and is never waited for
// or stopped here: the user's app stays open as long as they keep it.
//
// GLib's headers come before Qt's: Qt's `signals` keyword clashes with a
// GLib struct member.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <cctype>
#include <optional>
#include <string>
#include <thread>

#include "core/process.h"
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

// In the started app, before it runs: a session of its own, so that nothing
// that ends this app's session or process group reaches it.
void ownSession(gpointer) { ::setsid(); }

// GLib ends the whole process when its shared session-bus connection closes;
// GIO takes that connection to start apps that are activated over D-Bus.
void keepAliveWithoutBus() {
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_object_unref(bus);
  }
}

// Starts the app with the uris (none: the app alone). GIO spawns it through
// a helper that ends at once, so it is not our child either. Empty on
// success, else GIO's reason.
std::optional<std::string> launch(GAppInfo* app, const std::string& uri) {
  keepAliveWithoutBus();
  GList* uris = uri.empty() ? nullptr : g_list_append(nullptr, const_cast<char*>(uri.c_str()));
  GError* error = nullptr;
  gboolean launched = FALSE;
  if (G_IS_DESKTOP_APP_INFO(app)) {
    launched = g_desktop_app_info_launch_uris_as_manager(G_DESKTOP_APP_INFO(app), uris, nullptr, G_SPAWN_SEARCH_PATH,
                                                         ownSession, nullptr, nullptr, nullptr, &error);
  } else {
    launched = g_app_info_launch_uris(app, uris, nullptr, &error);
  }
  g_list_free(uris);
  std::optional<std::string> problem;
  if (!launched) problem = error != nullptr && error->message != nullptr ? error->message : "";
  if (error != nullptr) g_error_free(error);
  return problem;
}

struct LaunchResult {
  bool ok = false;
  std::string message;
};

// The default app of a link's scheme, or of a file's type, started with it.
// Nothing when GIO knows no app for it.
std::optional<LaunchResult> openWithGio(const std::string& target, bool isPath) {
  GAppInfo* app = nullptr;
  std::string uri;
  if (isPath) {
    GFile* file = g_file_new_for_path(target.c_str());
    gchar* fileURI = g_file_get_uri(file);
    uri = fileURI != nullptr ? fileURI : "";
    g_free(fileURI);
    app = g_file_query_default_handler(file, nullptr, nullptr);
    g_object_unref(file);
  } else {
    gchar* scheme = g_uri_parse_scheme(target.c_str());
    if (scheme != nullptr) app = g_app_info_get_default_for_uri_scheme(scheme);
    g_free(scheme);
    uri = target;
  }
  if (app == nullptr) return std::nullopt;
  const auto problem = launch(app, uri);
  g_object_unref(app);
  if (!problem) return LaunchResult{true, {}};
  return LaunchResult{false, "Couldn't open it" + (problem->empty() ? std::string() : ": " + *problem) + "."};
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
    if (path.empty() && g_str_has_prefix(target.c_str(), "file:")) {
      GFile* file = g_file_new_for_uri(target.c_str());
      if (gchar* local = g_file_get_path(file)) {
        path = local;
        g_free(local);
      }
      g_object_unref(file);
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
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(desktopFile.c_str());
    if (info == nullptr) {
      finish(false, "Couldn't open the app: its desktop entry is missing or damaged.");
      return;
    }
    const auto problem = launch(G_APP_INFO(info), {});
    g_object_unref(info);
    if (!problem) {
      finish(true, {});
      return;
    }
    finish(false, "Couldn't open the app" + (problem->empty() ? std::string() : ": " + *problem) + ".");
  }).detach();
}

}  // namespace velmo
