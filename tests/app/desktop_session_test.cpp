#include "app/foundation/desktop_session.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace velmo {
namespace VELMO_UNITY_ID {

void setOrUnset(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

std::optional<std::string> get(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(DesktopSession, OnWaylandTheAppAsksForX11UnlessToldOtherwise) {
  const auto savedType = get("XDG_SESSION_TYPE"), savedDisplay = get("WAYLAND_DISPLAY"),
             savedPlatform = get("QT_QPA_PLATFORM");
  struct Case {
    std::optional<std::string> type, display, platform;
    bool wayland;
    std::optional<std::string> platformAfter;
  };
  const Case cases[] = {
      {"wayland", "wayland-0", std::nullopt, true, "xcb"},
      {"wayland", std::nullopt, "", true, "xcb"},
      {"wayland", "wayland-0", "offscreen", true, "offscreen"},  // an explicit choice stays
      {"x11", "wayland-0", std::nullopt, false, std::nullopt},   // the session type decides first
      {std::nullopt, "wayland-0", std::nullopt, true, "xcb"},
      {"", "", std::nullopt, false, std::nullopt},
      {"tty", std::nullopt, std::nullopt, false, std::nullopt},
  };
  for (const Case& c : cases) {
    setOrUnset("XDG_SESSION_TYPE", c.type);
    setOrUnset("WAYLAND_DISPLAY", c.display);
    setOrUnset("QT_QPA_PLATFORM", c.platform);
    EXPECT_EQ(DesktopSession::isWayland(), c.wayland) << c.type.value_or("-") << " " << c.display.value_or("-");
    DesktopSession::preferX11();
    EXPECT_EQ(get("QT_QPA_PLATFORM").value_or(""), c.platformAfter.value_or(c.platform.value_or("")));
  }
  setOrUnset("XDG_SESSION_TYPE", savedType);
  setOrUnset("WAYLAND_DISPLAY", savedDisplay);
  setOrUnset("QT_QPA_PLATFORM", savedPlatform);
}

}  // namespace
}  // namespace velmo
