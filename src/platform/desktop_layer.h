// DesktopLayer: the reader of other apps' interfaces (AT-SPI) and what GIO
// does for the app (starting apps, the Trash, copies that keep a file's
// metadata), kept in libvelmo_desktop.so (src/platform/desktop) and opened
// with the first use of either, so that the app's start loads neither
// libatspi nor GIO with the libraries under them. AccessibilityReader::shared(),
// Workspace and file_operations are its public face.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

class AccessibilityReader;

class DesktopLayer {
 public:
  static constexpr std::string_view layerName = "desktop";

  virtual ~DesktopLayer() = default;

  // The AT-SPI reader (every call on the Qt GUI thread).
  virtual std::shared_ptr<AccessibilityReader> accessibilityReader() = 0;

  // Copies a file or link to `target` without following links, with its
  // metadata; with `attributesOnly`, only the metadata onto what exists.
  // Nothing on success, else GIO's reason.
  virtual std::optional<std::string> copy(const std::string& source, const std::string& target,
                                          bool attributesOnly) = 0;
  // Moves the item to the Trash. Nothing on success, else GIO's reason.
  virtual std::optional<std::string> trash(const std::string& path) = 0;

  // The local path a "file:" link names; nothing for any other link.
  virtual std::optional<std::string> localPath(const std::string& fileLink) = 0;
  // What starting the default app of a link's scheme, or of a file's type,
  // with it came to.
  struct Opened {
    // No app is known for it.
    bool noApp = false;
    // Why the app could not be started; nothing when it was.
    std::optional<std::string> problem;
  };
  virtual Opened openWithDefaultApp(const std::string& target, bool isPath) = 0;
  // Starts the app of a desktop entry file, in a session of its own.
  struct Launched {
    // The entry is missing or damaged.
    bool badEntry = false;
    std::optional<std::string> problem;
  };
  virtual Launched launchDesktopEntry(const std::string& desktopFile) = 0;
  // The desktop entry file of the default app of a content type ("text/calendar");
  // empty when there is none.
  virtual std::string defaultAppEntry(const std::string& contentType) = 0;

  // The layer, its library opened on first use. Throws LayerLoader::Missing.
  static DesktopLayer& get();
};

}  // namespace velmo

// The library's one export.
extern "C" __attribute__((visibility("default"))) velmo::DesktopLayer* velmo_desktop_layer();
