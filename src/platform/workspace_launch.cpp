// Starting apps from their desktop entries through GIO. GLib's headers come
// before Qt's: Qt's `signals` keyword clashes with a GLib struct member.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <string>
#include <thread>

#include "platform/workspace.h"

namespace velmo {

void Workspace::launchApplication(const std::string& desktopFile,
                                  std::function<void(bool ok, std::string message)> done) {
  auto finish = [done = std::move(done)](bool ok, std::string message) mutable {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [done = std::move(done), ok, message = std::move(message)] { done(ok, message); }, Qt::QueuedConnection);
  };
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
    GError* error = nullptr;
    const gboolean launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
    std::string message;
    if (!launched) {
      message = "Couldn't open the app";
      if (error != nullptr && error->message != nullptr) message += std::string(": ") + error->message;
      message += ".";
    }
    if (error != nullptr) g_error_free(error);
    g_object_unref(info);
    finish(launched != FALSE, std::move(message));
  }).detach();
}

}  // namespace velmo
