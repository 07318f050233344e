#include "app/guides/launch_at_login.h"

#include <sys/stat.h>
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

// Whether `path` is an absolute path to a file this user may run.
bool isRunnable(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The string escapes of a desktop entry's values: \s, \n, \t, \r, \\.
std::string unescapeValue(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    const char next = value[++i];
    switch (next) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      default: out += next; break;
    }
  }
  return out;
}

}  // namespace

std::string desktopFile() { return paths::appending(paths::xdgConfigHome(), "autostart/velmo.desktop"); }

std::optional<std::string> entryProgram(std::string_view entry) {
  const auto exec = entryValue(entry, "Exec");
  if (!exec) return std::nullopt;
  const std::string value = unescapeValue(*exec);
  std::string program;
  if (!value.empty() && value[0] == '"') {
    // A quoted argument: \", \`, \$ and \\ stand for the character itself.
    for (std::size_t i = 1; i < value.size(); ++i) {
      if (value[i] == '"') break;
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      program += value[i];
    }
  } else {
    program = value.substr(0, value.find_first_of(" \t"));
  }
  std::string unpercented;
  for (std::size_t i = 0; i < program.size(); ++i) {
    unpercented += program[i];
    if (program[i] == '%' && i + 1 < program.size() && program[i + 1] == '%') ++i;
  }
  return unpercented;
}

bool isEnabledEntry(std::string_view entry) {
  if (entry.find("[Desktop Entry]") == std::string_view::npos) return false;
  if (entryValue(entry, "Hidden") == "true") return false;
  if (entryValue(entry, "X-GNOME-Autostart-enabled") == "false") return false;
  // The session starts the program by its path, with no PATH to search.
  const auto program = entryProgram(entry);
  return program && isRunnable(*program);
}

bool isEnabled() {
  try {
    return isEnabledEntry(file_io::readRegularFile(desktopFile(), 1u << 20));
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<std::string> launcherPath(const std::string& applicationPath) {
  // A path the entry cannot carry (a line break) has no launcher.
  if (applicationPath.empty() || applicationPath[0] != '/' ||
      applicationPath.find_first_of("\n\r") != std::string::npos) {
    return std::nullopt;
  }
  const std::string name = paths::lastComponent(applicationPath);
  if (name == "velmo") return applicationPath;
  if (name == "velmo-app") return paths::appending(paths::deletingLastComponent(applicationPath), "velmo");
  return std::nullopt;
}

std::string execValue(const std::string& applicationPath) {
  const auto launcher = launcherPath(applicationPath);
  if (!launcher) return "velmo";
  const std::string& program = *launcher;
  // Reserved characters put the argument in double quotes, in which ", `, $
  // and \ take a backslash; the file's own escaping then doubles every
  // backslash, and a literal % is written %%.
  static constexpr std::string_view reserved = " \t\"'\\><~|&;$*?#()`";
  std::string argument;
  if (program.find_first_of(reserved) == std::string::npos) {
    argument = program;
  } else {
    argument = "\"";
    for (char c : program) {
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
  // An entry that starts nothing would show the switch on while nothing
  // opens at login.
  const auto launcher = launcherPath(applicationPath);
  if (!launcher) return failure("there is no velmo program beside " + applicationPath);
  if (!isRunnable(*launcher)) return failure("there is no velmo program at " + *launcher);
  try {
    file_io::createDirectories(paths::deletingLastComponent(file), 0755);
    file_io::writeFileAtomically(file, desktopEntry(applicationPath), 0644);
  } catch (const std::exception& e) {
    return failure(e.what());
  }
  return std::nullopt;
}

}  // namespace velmo::LaunchAtLogin
