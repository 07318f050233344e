// The apps the desktop offers: the desktop entry files (".desktop") of the
// XDG application folders, read the way app launchers read them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::desktop_entries {

struct Application {
  // The desktop file id: the path below its applications folder with "/"
  // turned into "-" ("org.gnome.Calculator.desktop", "kde-kate.desktop").
  std::string id;
  // The entry file's absolute path.
  std::string path;
  // The app's name, in the user's language when the entry has it.
  std::string name;

  friend bool operator==(const Application&, const Application&) = default;
};

struct Options {
  // The running desktop's names (XDG_CURRENT_DESKTOP split at ":"), for
  // OnlyShowIn and NotShowIn.
  std::vector<std::string> desktops;
  // Locale keys to try for a localized Name, best first ("de_DE", "de").
  std::vector<std::string> languages;
  // Whether a TryExec program exists; by default an absolute path that is
  // executable, or a name found executable on PATH.
  std::function<bool(const std::string&)> executableExists;
};

// $XDG_DATA_HOME/applications, then "applications" in each folder of
// $XDG_DATA_DIRS (/usr/local/share:/usr/share when unset), most important
// first, each once.
std::vector<std::string> applicationDirectories();
// The options of this process: its desktop and message language.
Options currentOptions();
// The locale keys of a POSIX locale name, best first:
// "de_DE.UTF-8@euro" gives "de_DE@euro", "de_DE", "de@euro", "de".
std::vector<std::string> languageKeys(std::string_view locale);

// One entry file's text: the app, or nothing when the entry is not one to
// show (not of type Application, NoDisplay or Hidden, without a name, not
// meant for this desktop, or its TryExec program missing).
std::optional<Application> parse(std::string_view contents, const std::string& id, const std::string& path,
                                 const Options& options);

// Every app to show, from the folders in order of importance: the first
// entry of an id wins, so a user's own entry replaces (or, hidden, removes)
// the system's one. Subfolders are read too; within a folder, entries come
// in the order of their file names. Unreadable folders and files, and files
// over 1 MB, are skipped.
std::vector<Application> scan(const std::vector<std::string>& directories, const Options& options);

}  // namespace velmo::desktop_entries
