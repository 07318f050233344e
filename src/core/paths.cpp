#include "core/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/utf8.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/text.h"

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

namespace {

constexpr std::string_view quoteStart = "$'";

// Whether a scalar is shown escaped: C0 and C1 controls, DEL, and the line
// and paragraph separators, each of which would break or hide a line.
bool escapedScalar(UChar32 c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

void appendHex(std::string& out, std::uint32_t value, int digits) {
  static constexpr char hex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(value >> shift) & 0xF];
}

void appendScalar(std::string& out, std::uint32_t c) {
  char bytes[U8_MAX_LENGTH];
  int32_t length = 0;
  U8_APPEND_UNSAFE(bytes, length, static_cast<UChar32>(c));
  out.append(bytes, static_cast<std::size_t>(length));
}

}  // namespace

std::string shownName(std::string_view name) {
  bool plain = !name.starts_with(quoteStart);
  std::string quoted(quoteStart);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto length = static_cast<int32_t>(name.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      // Each byte of a sequence that is no UTF-8 as itself.
      plain = false;
      for (int32_t b = start; b < i; ++b) {
        quoted += "\\x";
        appendHex(quoted, bytes[b], 2);
      }
    } else if (c == '\\' || c == '\'') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c == '\n' || c == '\t' || c == '\r') {
      plain = false;
      quoted += c == '\n' ? "\\n" : c == '\t' ? "\\t" : "\\r";
    } else if (escapedScalar(c)) {
      plain = false;
      quoted += c < 0x80 ? "\\x" : "\\u";
      appendHex(quoted, static_cast<std::uint32_t>(c), c < 0x80 ? 2 : 4);
    } else {
      quoted.append(name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  if (plain) return std::string(name);
  return quoted + "'";
}

std::optional<std::string> quotedName(std::string_view text) {
  if (text.size() < quoteStart.size() + 1 || !text.starts_with(quoteStart) || text.back() != '\'') return std::nullopt;
  text = text.substr(quoteStart.size(), text.size() - quoteStart.size() - 1);
  std::string name;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i++];
    if (c == '\'') return std::nullopt;  // a quote ends the form early
    if (c != '\\') {
      name += c;
      continue;
    }
    if (i == text.size()) return std::nullopt;
    const char kind = text[i++];
    // The numeric escapes take as many digits of their kind as follow, up to a most.
    const auto digits = [&](int base, std::size_t most) -> std::optional<std::uint32_t> {
      std::uint32_t value = 0;
      std::size_t taken = 0;
      while (taken < most && i < text.size()) {
        const int digit = base == 8 ? (text[i] >= '0' && text[i] <= '7' ? text[i] - '0' : -1) : text::hexDigitValue(text[i]);
        if (digit < 0) break;
        value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
        ++i;
        ++taken;
      }
      if (taken == 0) return std::nullopt;
      return value;
    };
    switch (kind) {
      case 'n': name += '\n'; break;
      case 't': name += '\t'; break;
      case 'r': name += '\r'; break;
      case 'a': name += '\a'; break;
      case 'b': name += '\b'; break;
      case 'f': name += '\f'; break;
      case 'v': name += '\v'; break;
      case 'e':
      case 'E': name += '\x1b'; break;
      case '\\':
      case '\'':
      case '"':
      case '?': name += kind; break;
      case 'x': {
        const auto value = digits(16, 2);
        if (!value) return std::nullopt;
        name += static_cast<char>(*value);
        break;
      }
      case 'u':
      case 'U': {
        const auto value = digits(16, kind == 'u' ? 4 : 8);
        if (!value || *value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF)) return std::nullopt;
        appendScalar(name, *value);
        break;
      }
      default: {
        --i;
        const auto value = digits(8, 3);
        if (!value || *value > 0xFF) return std::nullopt;
        name += static_cast<char>(*value);
      }
    }
  }
  if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
    return std::nullopt;
  return name;
}

std::string shownPath(std::string_view path) {
  std::string out;
  std::size_t begin = 0;
  while (true) {
    const std::size_t end = path.find('/', begin);
    out += shownName(path.substr(begin, end == std::string_view::npos ? end : end - begin));
    if (end == std::string_view::npos) break;
    out += '/';
    begin = end + 1;
  }
  return out;
}

std::string readingQuotedNames(std::string_view path) {
  if (path.find(quoteStart) == std::string_view::npos) return std::string(path);
  std::string out;
  std::size_t begin = 0;
  while (true) {
    const std::size_t end = path.find('/', begin);
    const std::string_view component = path.substr(begin, end == std::string_view::npos ? end : end - begin);
    // Only a name that needs the form is read from it: another name so
    // written (a file really named "$'notes'") is that very file.
    const auto name = quotedName(component);
    out += name && shownName(*name) != *name ? *name : std::string(component);
    if (end == std::string_view::npos) break;
    out += '/';
    begin = end + 1;
  }
  return out;
}

std::string xdgDataHome() { return homeOr("XDG_DATA_HOME", ".local/share"); }
std::string xdgConfigHome() { return homeOr("XDG_CONFIG_HOME", ".config"); }
std::string xdgCacheHome() { return homeOr("XDG_CACHE_HOME", ".cache"); }
std::string xdgStateHome() { return homeOr("XDG_STATE_HOME", ".local/state"); }

bool isPrivateFolder(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

std::optional<std::string> privateFolder(const std::string& path) {
  ::mkdir(path.c_str(), 0700);
  if (!isPrivateFolder(path)) return std::nullopt;
  return path;
}

std::string temporaryDirectory() {
  std::string value = absoluteVariable("TMPDIR");
  return value.empty() ? std::string("/tmp") : value;
}

}  // namespace velmo::paths
