// The desktop layer: the AT-SPI reader, and GIO's part in starting apps,
// the Trash and copies that keep metadata. GLib's headers come before Qt's:
// Qt's `signals` keyword clashes with a GLib struct member.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include "platform/accessibility_reader.h"
#include "platform/desktop/desktop_parts.h"
#include "platform/desktop_layer.h"

namespace velmo {

namespace {

// Takes GIO's error: its message, or the empty text.
std::string takeError(GError*& error) {
  std::string message = error != nullptr && error->message != nullptr ? error->message : "";
  g_clear_error(&error);
  return message;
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

// Starts the app with the uri (none: the app alone). GIO spawns it through
// a helper that ends at once, so it is not our child either. Nothing on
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
  std::string problem = takeError(error);
  if (launched) return std::nullopt;
  return problem;
}

class GioDesktopLayer final : public DesktopLayer {
 public:
  std::shared_ptr<AccessibilityReader> accessibilityReader() override { return makeAtspiReader(); }

  std::optional<std::string> copy(const std::string& source, const std::string& target,
                                  bool attributesOnly) override {
    constexpr auto flags = static_cast<GFileCopyFlags>(G_FILE_COPY_NOFOLLOW_SYMLINKS | G_FILE_COPY_ALL_METADATA);
    GFile* from = g_file_new_for_path(source.c_str());
    GFile* to = g_file_new_for_path(target.c_str());
    GError* error = nullptr;
    const gboolean ok = attributesOnly ? g_file_copy_attributes(from, to, flags, nullptr, &error)
                                       : g_file_copy(from, to, flags, nullptr, nullptr, nullptr, &error);
    g_object_unref(from);
    g_object_unref(to);
    std::string problem = takeError(error);
    if (ok) return std::nullopt;
    return problem;
  }

  std::optional<std::string> trash(const std::string& path) override {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    const gboolean ok = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    std::string problem = takeError(error);
    if (ok) return std::nullopt;
    return problem;
  }

  std::optional<std::string> localPath(const std::string& fileLink) override {
    if (!g_str_has_prefix(fileLink.c_str(), "file:")) return std::nullopt;
    GFile* file = g_file_new_for_uri(fileLink.c_str());
    std::optional<std::string> path;
    if (gchar* local = g_file_get_path(file)) {
      path = local;
      g_free(local);
    }
    g_object_unref(file);
    return path;
  }

  Opened openWithDefaultApp(const std::string& target, bool isPath) override {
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
    if (app == nullptr) return {true, std::nullopt};
    Opened opened{false, launch(app, uri)};
    g_object_unref(app);
    return opened;
  }

  Launched launchDesktopEntry(const std::string& desktopFile) override {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(desktopFile.c_str());
    if (info == nullptr) return {true, std::nullopt};
    Launched launched{false, launch(G_APP_INFO(info), {})};
    g_object_unref(info);
    return launched;
  }

  std::string defaultAppEntry(const std::string& contentType) override {
    GAppInfo* app = g_app_info_get_default_for_type(contentType.c_str(), FALSE);
    const char* file =
        app != nullptr && G_IS_DESKTOP_APP_INFO(app) ? g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(app)) : nullptr;
    std::string path = file != nullptr ? file : "";
    if (app != nullptr) g_object_unref(app);
    return path;
  }
};

}  // namespace

}  // namespace velmo

velmo::DesktopLayer* velmo_desktop_layer() { return new velmo::GioDesktopLayer(); }
