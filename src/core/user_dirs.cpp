#include "core/user_dirs.h"

#include <fstream>

#include "core/paths.h"

namespace velmo::user_dirs {

namespace {

// The value between the double quotes, with the file's backslash escapes read.
std::optional<std::string> quotedValue(std::string_view text) {
  const auto open = text.find('"');
  if (open == std::string_view::npos) return std::nullopt;
  std::string out;
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      out.push_back(text[++i]);
    } else if (text[i] == '"') {
      return out;
    } else {
      out.push_back(text[i]);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> folder(std::string_view kind) {
  std::ifstream file(paths::appending(paths::xdgConfigHome(), "user-dirs.dirs"));
  if (!file) return std::nullopt;
  const std::string key = "XDG_" + std::string(kind) + "_DIR";
  const std::string home = paths::standardize(paths::homeDirectory());
  std::optional<std::string> found;
  std::string line;
  while (std::getline(file, line)) {
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    std::string_view rest = std::string_view(line).substr(start);
    if (rest.substr(0, key.size()) != key) continue;
    rest.remove_prefix(key.size());
    const auto equals = rest.find_first_not_of(" \t");
    if (equals == std::string_view::npos || rest[equals] != '=') continue;
    const auto value = quotedValue(rest.substr(equals + 1));
    if (!value) continue;
    std::string path;
    if (value->rfind("$HOME", 0) == 0 && (value->size() == 5 || (*value)[5] == '/')) {
      path = paths::standardize(home + "/" + value->substr(5));
    } else if (!value->empty() && value->front() == '/') {
      path = paths::standardize(*value);
    } else {
      continue;
    }
    // The last line of a key wins, as the desktop reads the file.
    found = path == home ? std::nullopt : std::optional(path);
  }
  return found;
}

std::string pictures() {
  if (auto chosen = folder("PICTURES")) return *chosen;
  return paths::appending(paths::homeDirectory(), "Pictures");
}

std::string documents() {
  if (auto chosen = folder("DOCUMENTS")) return *chosen;
  return paths::appending(paths::homeDirectory(), "Documents");
}

}  // namespace velmo::user_dirs
