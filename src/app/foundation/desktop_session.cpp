#include "app/foundation/desktop_session.h"

#include <cstdlib>
#include <string_view>

namespace velmo::DesktopSession {

bool isWayland() {
  if (const char* type = std::getenv("XDG_SESSION_TYPE"); type != nullptr && *type != '\0')
    return std::string_view(type) == "wayland";
  const char* display = std::getenv("WAYLAND_DISPLAY");
  return display != nullptr && *display != '\0';
}

void preferX11() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (isWayland() && (platform == nullptr || *platform == '\0')) ::setenv("QT_QPA_PLATFORM", "xcb", 1);
}

}  // namespace velmo::DesktopSession
