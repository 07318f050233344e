#include "core/desktop_entries.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "core/file_io.h"
#include "core/paths.h"
#include "core/text.h"

namespace velmo::desktop_entries {

namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kMaxEntryBytes = 1 << 20;
constexpr int kMaxDepth = 8;

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// A value with the entry format's escapes undone: \s \n \t \r \\.
std::string unescape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default:
        out += '\\';
        out += value[i];
    }
  }
  return out;
}

// A list value: pieces between unescaped ";", empty ones dropped.
std::vector<std::string> list(std::string_view value) {
  std::vector<std::string> items;
  std::string item;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == ';') {
      item += ';';
      ++i;
    } else if (value[i] == ';') {
      if (!item.empty()) items.push_back(unescape(item));
      item.clear();
    } else {
      item += value[i];
    }
  }
  if (!item.empty()) items.push_back(unescape(item));
  return items;
}

std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The keys of the "Desktop Entry" group; the first of a repeated key wins.
std::map<std::string, std::string, std::less<>> mainGroup(std::string_view contents) {
  std::map<std::string, std::string, std::less<>> keys;
  bool inGroup = false;
  bool seenGroup = false;
  for (const std::string& rawLine : text::split(contents, "\n")) {
    const std::string_view line = trimSpaces(rawLine);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      if (seenGroup) break;  // only the first group describes the entry
      inGroup = line == "[Desktop Entry]";
      seenGroup = inGroup;
      if (!inGroup) break;  // the main group must come first
      continue;
    }
    if (!inGroup) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string key(trimSpaces(line.substr(0, equals)));
    keys.emplace(key, std::string(trimSpaces(line.substr(equals + 1))));
  }
  return keys;
}

bool isTrue(const std::map<std::string, std::string, std::less<>>& keys, std::string_view key) {
  auto found = keys.find(key);
  return found != keys.end() && found->second == "true";
}

bool executableOnPath(const std::string& program) {
  if (program.empty()) return false;
  if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
  for (const std::string& folder : text::split(variable("PATH"), ":")) {
    if (folder.empty()) continue;
    const std::string candidate = folder + "/" + program;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return true;
  }
  return false;
}

bool intersects(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (const auto& x : a)
    if (std::find(b.begin(), b.end(), x) != b.end()) return true;
  return false;
}

struct Found {
  std::string id;
  std::string path;
};

// Entry files below one applications folder, by file name, with their ids.
void collect(const fs::path& folder, const std::string& prefix, int depth, std::vector<Found>& out) {
  if (depth > kMaxDepth) return;
  std::error_code error;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) entries.push_back(*it);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    std::error_code statError;
    if (entry.is_directory(statError)) {
      collect(entry.path(), prefix + name + "-", depth + 1, out);
    } else if (name.size() > 8 && text::endsWith(name, ".desktop")) {
      out.push_back({prefix + name, entry.path().string()});
    }
  }
}

}  // namespace

std::vector<std::string> applicationDirectories() {
  std::vector<std::string> folders = {paths::xdgDataHome() + "/applications"};
  std::string dataDirs = variable("XDG_DATA_DIRS");
  if (dataDirs.empty()) dataDirs = "/usr/local/share:/usr/share";
  for (const std::string& dir : text::split(dataDirs, ":")) {
    if (dir.empty() || dir.front() != '/') continue;
    folders.push_back(paths::standardize(dir) + "/applications");
  }
  std::vector<std::string> unique;
  for (auto& folder : folders)
    if (std::find(unique.begin(), unique.end(), folder) == unique.end()) unique.push_back(folder);
  return unique;
}

std::vector<std::string> languageKeys(std::string_view locale) {
  std::string_view rest = locale;
  std::string modifier;
  if (auto at = rest.find('@'); at != std::string_view::npos) {
    modifier = std::string(rest.substr(at));
    rest = rest.substr(0, at);
  }
  if (auto dot = rest.find('.'); dot != std::string_view::npos) rest = rest.substr(0, dot);
  if (rest.empty() || rest == "C" || rest == "POSIX") return {};
  const std::string full(rest);
  const std::string language(rest.substr(0, rest.find('_')));
  std::vector<std::string> keys;
  auto add = [&](const std::string& key) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  };
  if (!modifier.empty()) add(full + modifier);
  add(full);
  if (!modifier.empty()) add(language + modifier);
  add(language);
  return keys;
}

Options currentOptions() {
  Options options;
  options.desktops = text::split(variable("XDG_CURRENT_DESKTOP"), ":");
  std::erase(options.desktops, std::string());
  std::string locale = variable("LC_ALL");
  if (locale.empty()) locale = variable("LC_MESSAGES");
  if (locale.empty()) locale = variable("LANG");
  options.languages = languageKeys(locale);
  return options;
}

std::optional<Application> parse(std::string_view contents, const std::string& id, const std::string& path,
                                 const Options& options) {
  const auto keys = mainGroup(contents);
  auto value = [&](std::string_view key) -> std::optional<std::string> {
    auto found = keys.find(key);
    if (found == keys.end()) return std::nullopt;
    return found->second;
  };
  if (value("Type") != "Application") return std::nullopt;
  if (isTrue(keys, "NoDisplay") || isTrue(keys, "Hidden")) return std::nullopt;
  if (auto only = value("OnlyShowIn"); only && !intersects(list(*only), options.desktops)) return std::nullopt;
  if (auto notIn = value("NotShowIn"); notIn && intersects(list(*notIn), options.desktops)) return std::nullopt;
  if (auto tryExec = value("TryExec"); tryExec && !tryExec->empty()) {
    const std::string program = unescape(*tryExec);
    const bool exists = options.executableExists ? options.executableExists(program) : executableOnPath(program);
    if (!exists) return std::nullopt;
  }
  std::optional<std::string> name;
  for (const std::string& language : options.languages) {
    if ((name = value("Name[" + language + "]"))) break;
  }
  if (!name) name = value("Name");
  if (!name) return std::nullopt;
  std::string shown = text::trim(unescape(*name));
  if (shown.empty() || !text::isValidUTF8(shown)) return std::nullopt;
  return Application{id, path, std::move(shown)};
}

std::vector<Application> scan(const std::vector<std::string>& directories, const Options& options) {
  std::vector<Application> apps;
  std::set<std::string> seen;
  for (const std::string& directory : directories) {
    std::vector<Found> found;
    collect(fs::path(directory), "", 0, found);
    for (const Found& entry : found) {
      // An id met in a more important folder hides every later one, also
      // when that first entry itself is not shown.
      if (!seen.insert(entry.id).second) continue;
      std::error_code error;
      const auto size = fs::file_size(entry.path, error);
      if (error || size > kMaxEntryBytes) continue;
      std::string contents;
      try {
        contents = file_io::readFile(entry.path);
      } catch (const file_io::FileError&) {
        continue;
      }
      if (auto app = parse(contents, entry.id, entry.path, options)) apps.push_back(std::move(*app));
    }
  }
  return apps;
}

}  // namespace velmo::desktop_entries
