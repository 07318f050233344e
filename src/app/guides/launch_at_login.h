// LaunchAtLogin: whether Velmo starts when the user logs in, through the XDG
// autostart entry $XDG_CONFIG_HOME/autostart/velmo.desktop. The entry counts
// as on while the file exists, is not switched off in it (Hidden=true, or
// X-GNOME-Autostart-enabled=false, as desktop settings apps write) and its
// Exec names, by absolute path, a program that exists and may be run: an
// entry that starts nothing at login is off.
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
// The program an entry's Exec starts, unquoted and unescaped; nothing when
// the entry has no Exec.
std::optional<std::string> entryProgram(std::string_view entry);

// Turns the entry on (writes it, starting the launcher beside this
// executable) or off (removes it). Nothing on success; else logs "couldn't
// change Open at Login: …" and gives "Couldn't change it: " and the same
// reason, also when there is no launcher to start.
std::optional<std::string> set(bool on);
// The same with an explicit executable path (tests).
std::optional<std::string> set(bool on, const std::string& applicationPath);

// The `velmo` launcher that starts the app: the running program when it is
// the launcher itself (which runs the app in its own process), or the one
// beside the running velmo-app (the launcher hands links to a running app,
// or runs the app from its own folder). Nothing for any other program (a test, a renamed copy) or a path
// an entry cannot hold.
std::optional<std::string> launcherPath(const std::string& applicationPath);
// The Exec value that starts the app: the launcher's absolute path, quoted
// and escaped as desktop entries require; plain "velmo" when there is no
// launcher (such an entry is never written: set() refuses it).
std::string execValue(const std::string& applicationPath);
// The whole desktop entry.
std::string desktopEntry(const std::string& applicationPath);

}  // namespace velmo::LaunchAtLogin
