// LaunchAtLogin: whether Velmo starts when the user logs in, through the XDG
// autostart entry $XDG_CONFIG_HOME/autostart/velmo.desktop. The entry counts
// as on while the file exists and is not switched off in it (Hidden=true, or
// X-GNOME-Autostart-enabled=false, as desktop settings apps write).
//
// set() writes or removes the file: it waits for the disk, so call it off
// the GUI thread; isEnabled() only reads the small file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmo::LaunchAtLogin {

// $XDG_CONFIG_HOME/autostart/velmo.desktop
std::string desktopFile();

bool isEnabled();
// Whether an entry's text means "start at login".
bool isEnabledEntry(std::string_view entry);

// Turns the entry on (writes it, starting this executable) or off (removes
// it). Nothing on success; else logs "couldn't change Open at Login: …" and
// gives "Couldn't change it: " and the reason.
std::optional<std::string> set(bool on);
// The same with an explicit executable path (tests).
std::optional<std::string> set(bool on, const std::string& applicationPath);

// The Exec value that starts the app: the running executable's path when it
// is the app itself ("…/velmo"), else plain "velmo" found on the PATH.
// Quoted and escaped as desktop entries require.
std::string execValue(const std::string& applicationPath);
// The whole desktop entry.
std::string desktopEntry(const std::string& applicationPath);

}  // namespace velmo::LaunchAtLogin
