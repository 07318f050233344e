#include "app/guides/launch_at_login.h"

#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <cstring>
#include <exception>

#include "core/file_io.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"

namespace velmo::LaunchAtLogin {

namespace {

std::optional<std::string> failure(const std::string& reason) {
  logLine("couldn't change Open at Login: " + reason);
  return "Couldn't change it: " + reason;
}

// The key's value in the [Desktop Entry] group, as written (no unescaping:
// only flags are read here).
std::optional<std::string> entryValue(std::string_view entry, std::string_view key) {
  bool inGroup = false;
  for (const std::string& raw : text::split(entry, "\n")) {
    const std::string line = text::trim(raw);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      inGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inGroup) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    if (text::trim(line.substr(0, equals)) == key) return text::trim(line.substr(equals + 1));
  }
  return std::nullopt;
}

}  // namespace

std::string desktopFile() { return paths::appending(paths::xdgConfigHome(), "autostart/velmo.desktop"); }

bool isEnabledEntry(std::string_view entry) {
  if (entry.find("[Desktop Entry]") == std::string_view::npos) return false;
  if (entryValue(entry, "Hidden") == "true") return false;
  if (entryValue(entry, "X-GNOME-Autostart-enabled") == "false") return false;
  return true;
}

bool isEnabled() {
  try {
    return isEnabledEntry(file_io::readFile(desktopFile()));
  } catch (const std::exception&) {
    return false;
  }
}

std::string execValue(const std::string& applicationPath) {
  const std::string name = paths::lastComponent(applicationPath);
  // A path the entry cannot carry (a line break) falls back to the PATH.
  if (name != "velmo" || applicationPath.empty() || applicationPath[0] != '/' ||
      applicationPath.find_first_of("\n\r") != std::string::npos) {
    return "velmo";
  }
  // Reserved characters put the argument in double quotes, in which ", `, $
  // and \ take a backslash; the file's own escaping then doubles every
  // backslash, and a literal % is written %%.
  static constexpr std::string_view reserved = " \t\"'\\><~|&;$*?#()`";
  std::string argument;
  if (applicationPath.find_first_of(reserved) == std::string::npos) {
    argument = applicationPath;
  } else {
    argument = "\"";
    for (char c : applicationPath) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') argument += '\\';
      argument += c;
    }
    argument += "\"";
  }
  std::string value;
  for (char c : argument) {
    if (c == '\\') {
      value += "\\\\";
    } else if (c == '%') {
      value += "%%";
    } else {
      value += c;
    }
  }
  return value;
}

std::string desktopEntry(const std::string& applicationPath) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Velmo\n"
         "Exec=" +
         execValue(applicationPath) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::optional<std::string> set(bool on) {
  const QString path = QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
  return set(on, path.toStdString());
}

std::optional<std::string> set(bool on, const std::string& applicationPath) {
  const std::string file = desktopFile();
  if (!on) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return failure(std::strerror(errno));
    return std::nullopt;
  }
  try {
    file_io::createDirectories(paths::deletingLastComponent(file), 0755);
    file_io::writeFileAtomically(file, desktopEntry(applicationPath), 0644);
  } catch (const std::exception& e) {
    return failure(e.what());
  }
  return std::nullopt;
}

}  // namespace velmo::LaunchAtLogin
