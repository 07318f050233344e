#include "core/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace velmo::paths {

namespace {

bool isAbsolute(std::string_view p) { return !p.empty() && p.front() == '/'; }

// Drops trailing slashes but never reduces "/" (or "//") to nothing.
std::string_view withoutTrailingSlashes(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return p;
}

std::string absoluteVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !isAbsolute(value)) return {};
  return std::string(withoutTrailingSlashes(value));
}

// Runs one of the reentrant password-database lookups with a buffer that grows
// until the entry fits.
template <typename Lookup>
std::string passwordHome(Lookup lookup) {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
  while (true) {
    passwd entry{};
    passwd* result = nullptr;
    const int rc = lookup(&entry, buffer.data(), buffer.size(), &result);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || result == nullptr || result->pw_dir == nullptr) return {};
    return std::string(withoutTrailingSlashes(result->pw_dir));
  }
}

std::string homeOr(const char* variable, std::string_view fallback) {
  std::string value = absoluteVariable(variable);
  if (!value.empty()) return value;
  return appending(homeDirectory(), fallback);
}

}  // namespace

std::string homeDirectory() {
  std::string home = absoluteVariable("HOME");
  if (!home.empty()) return home;
  const uid_t uid = getuid();
  home = passwordHome([uid](passwd* entry, char* buf, std::size_t size, passwd** result) {
    return getpwuid_r(uid, entry, buf, size, result);
  });
  // A user with neither $HOME nor a password entry: "/" keeps every derived
  // path absolute rather than silently relative to the working folder.
  return home.empty() ? std::string("/") : home;
}

std::string homeDirectoryOf(std::string_view user) {
  if (user.empty()) return {};
  const std::string name(user);
  return passwordHome([&name](passwd* entry, char* buf, std::size_t size, passwd** result) {
    return getpwnam_r(name.c_str(), entry, buf, size, result);
  });
}

std::string expandTilde(std::string_view path) {
  if (path.empty() || path.front() != '~') return std::string(path);
  const std::size_t slash = path.find('/');
  const std::string_view user = path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
  const std::string_view rest = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  const std::string home = user.empty() ? homeDirectory() : homeDirectoryOf(user);
  if (home.empty()) return std::string(path);
  if (rest.empty()) return home;
  if (home == "/") return std::string(rest);
  return home + std::string(rest);
}

std::string standardize(std::string_view path) {
  if (path.empty()) return {};
  const bool absolute = isAbsolute(path);
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);  // nothing to go back over in a relative path
      }
      continue;  // ".." at the root stays at the root
    }
    parts.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  // "a/.." or "./" is the current folder. (push_back: GCC 12 at -O3 misreads
  // the assignment of a one-letter literal as an overlapping copy.)
  if (out.empty()) out.push_back('.');
  return out;
}

std::string appending(std::string_view base, std::string_view component) {
  // Repeated slashes inside the component are collapsed; its leading and
  // trailing ones dropped. The base's interior (e.g. "https://") is kept.
  std::string tail;
  for (std::size_t i = 0; i < component.size(); ++i) {
    if (component[i] == '/' && (tail.empty() || tail.back() == '/')) continue;
    tail.push_back(component[i]);
  }
  while (!tail.empty() && tail.back() == '/') tail.pop_back();
  if (tail.empty()) {
    if (base.empty() && isAbsolute(component)) return "/";
    return std::string(base);
  }
  if (base.empty()) return isAbsolute(component) ? "/" + tail : tail;
  std::string out(base);
  while (!out.empty() && out.back() == '/') out.pop_back();
  out.push_back('/');
  out.append(tail);
  return out;
}

std::string lastComponent(std::string_view path) {
  if (path.empty()) return {};
  const std::string_view trimmed = withoutTrailingSlashes(path);
  if (trimmed == "/") return "/";
  const std::size_t slash = trimmed.rfind('/');
  return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

std::string deletingLastComponent(std::string_view path) {
  if (path.empty()) return {};
  const std::string_view trimmed = withoutTrailingSlashes(path);
  if (trimmed == "/") return "/";
  const std::size_t slash = trimmed.rfind('/');
  if (slash == std::string_view::npos) return {};
  const std::string_view parent = withoutTrailingSlashes(trimmed.substr(0, slash + 1));
  return std::string(parent.empty() ? "/" : parent);
}

std::string extension(std::string_view path) {
  const std::string last = lastComponent(path);
  const std::size_t dot = last.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == last.size()) return {};
  return last.substr(dot + 1);
}

std::string xdgDataHome() { return homeOr("XDG_DATA_HOME", ".local/share"); }
std::string xdgConfigHome() { return homeOr("XDG_CONFIG_HOME", ".config"); }
std::string xdgCacheHome() { return homeOr("XDG_CACHE_HOME", ".cache"); }
std::string xdgStateHome() { return homeOr("XDG_STATE_HOME", ".local/state"); }

std::string temporaryDirectory() {
  std::string value = absoluteVariable("TMPDIR");
  return value.empty() ? std::string("/tmp") : value;
}

}  // namespace velmo::paths
