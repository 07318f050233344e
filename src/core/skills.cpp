#include "core/skills.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <filesystem>
#include <set>
#include <system_error>

#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"

namespace velmo {

std::string Skill::folder() const { return paths::deletingLastComponent(url); }

bool operator==(const Skill& a, const Skill& b) {
  return text::canonicallyEqual(a.name, b.name) && text::canonicallyEqual(a.description, b.description) &&
         a.url == b.url && a.source == b.source;
}

namespace skill_source {

std::string rawValue(Skill::Source s) {
  switch (s) {
    case Skill::Source::velmo: return "velmo";
    case Skill::Source::agents: return "agents";
    case Skill::Source::claude: return "claude";
  }
  return "velmo";
}

std::string label(Skill::Source s) {
  switch (s) {
    case Skill::Source::velmo: return "Velmo";
    case Skill::Source::agents: return "Cursor, Codex and other agents";
    case Skill::Source::claude: return "Claude Code";
  }
  return "Velmo";
}

std::optional<Skill::Source> fromRawValue(std::string_view raw) {
  for (Skill::Source s : allCases) {
    if (rawValue(s) == raw) return s;
  }
  return std::nullopt;
}

}  // namespace skill_source

namespace SkillLibrary {

std::string velmoRoot(const std::string& dataHome) { return paths::appending(dataHome, "Velmo/Skills"); }
std::string velmoRoot() { return velmoRoot(paths::xdgDataHome()); }

std::vector<Root> defaultRoots(const std::string& dataHome, const std::string& home) {
  return {
      {velmoRoot(dataHome), Skill::Source::velmo},
      {paths::appending(home, ".agents/skills"), Skill::Source::agents},
      {paths::appending(home, ".claude/skills"), Skill::Source::claude},
  };
}

std::vector<Root> defaultRoots() { return defaultRoots(paths::xdgDataHome(), paths::homeDirectory()); }

namespace {

// Entry names of a folder, hidden ones included; nothing when it can't be listed.
std::optional<std::vector<std::string>> listSkillFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    names.push_back(it->path().filename().string());
  }
  return names;
}

// Says once per run why a skill file was skipped.
void reportSkipped(const std::string& path, const std::string& reason) {
  static std::mutex mutex;
  static std::set<std::string> reported;
  const std::lock_guard lock(mutex);
  if (reported.insert(path + '\n' + reason).second) logLine("skipped the skill " + path + ": " + reason);
}

// The file's text, or nothing when it can't be read or isn't valid UTF-8.
// A skill folder that does not hold the file is no skill, and says nothing.
std::optional<std::string> readUTF8(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) reportSkipped(path, std::strerror(errno));
    return std::nullopt;
  }
  // Told before opening: opening some devices does something.
  if (!S_ISREG(info.st_mode)) {
    reportSkipped(path, "it is not a regular file");
    return std::nullopt;
  }
  // Never blocks, should the file have become a pipe since.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    reportSkipped(path, std::strerror(errno));
    return std::nullopt;
  }
  std::string bytes;
  std::optional<std::string> reason;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    reason = "it is not a regular file";
  } else if (static_cast<std::uint64_t>(info.st_size) > largestSkillFile) {
    reason = "it is larger than 1 MB";
  } else {
    // At most one byte more than allowed: a file that grew is still cut off.
    bytes.resize(static_cast<std::size_t>(largestSkillFile) + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        reason = std::strerror(errno);
        break;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    if (!reason && got > largestSkillFile) reason = "it is larger than 1 MB";
  }
  ::close(fd);
  if (reason) {
    reportSkipped(path, *reason);
    return std::nullopt;
  }
  if (!text::isValidUTF8(bytes)) {
    reportSkipped(path, "it is not UTF-8 text");
    return std::nullopt;
  }
  // A byte-order mark is not part of the text (editors on other systems add one).
  if (text::startsWith(bytes, "\xEF\xBB\xBF")) bytes.erase(0, 3);
  return bytes;
}

}  // namespace

std::vector<Skill> load(const std::vector<Root>& roots) {
  std::vector<Skill> result;
  std::set<std::string> taken;  // NFC, so canonically equal names are one name
  for (const auto& [root, source] : roots) {
    auto entries = listSkillFolder(root);
    if (!entries) continue;
    // UTF-8 byte order is code-point order.
    std::sort(entries->begin(), entries->end());
    for (const std::string& entry : *entries) {
      const std::string folder = paths::appending(root, entry);
      const std::string file = paths::appending(folder, "SKILL.md");
      auto content = readUTF8(file);
      if (!content) continue;
      auto front = frontMatter(*content);
      auto nameIt = front.find("name");
      std::string name = nameIt != front.end() ? nameIt->second : entry;
      if (!taken.insert(text::nfc(name)).second) continue;
      auto descriptionIt = front.find("description");
      result.push_back(Skill{std::move(name), descriptionIt != front.end() ? descriptionIt->second : std::string(),
                             file, source});
    }
  }
  return result;
}

namespace {

// Lines split at every line-break scalar; CR LF gives an empty line between.
std::vector<std::string> splitAtNewlines(std::string_view s) {
  std::vector<std::string> lines;
  std::string current;
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (i + length > s.size()) length = s.size() - i;
    std::string_view piece = s.substr(i, length);
    char32_t scalar = length == 1 ? c : text::toUTF32(piece).front();
    if (text::isNewline(scalar)) {
      lines.push_back(std::move(current));
      current.clear();
    } else {
      current.append(piece);
    }
    i += length;
  }
  lines.push_back(std::move(current));
  return lines;
}

bool beginsWithSpaceOrTab(std::string_view line) {
  return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

}  // namespace

std::map<std::string, std::string> frontMatter(std::string_view content) {
  std::map<std::string, std::string> result;
  const auto lines = splitAtNewlines(content);
  if (lines.empty() || text::trimHorizontal(lines[0]) != "---") return result;

  std::optional<std::string> blockKey;
  std::vector<std::string> blockLines;
  auto closeBlock = [&] {
    if (!blockKey) return;
    result[*blockKey] = text::trimHorizontal(text::join(blockLines, " "));
    blockKey.reset();
    blockLines.clear();
  };

  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (text::trimHorizontal(line) == "---") break;
    if (blockKey) {
      if (beginsWithSpaceOrTab(line)) {
        blockLines.push_back(text::trimHorizontal(line));
        continue;
      }
      closeBlock();
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos || (!line.empty() && line[0] == ' ')) continue;
    std::string key = text::nfc(text::trimHorizontal(std::string_view(line).substr(0, colon)));
    std::string value = text::trimHorizontal(std::string_view(line).substr(colon + 1));
    if (value == ">" || value == "|" || value == ">-" || value == "|-") {
      blockKey = std::move(key);
      continue;
    }
    const auto clusters = text::graphemeBoundaries(value);
    if (clusters.size() >= 3) {  // two or more characters
      const std::string_view first = std::string_view(value).substr(0, clusters[1]);
      const std::string_view last = std::string_view(value).substr(clusters[clusters.size() - 2]);
      if (first == last && (first == "\"" || first == "'")) {
        value = value.substr(1, value.size() - 2);
      }
    }
    result[std::move(key)] = std::move(value);
  }
  closeBlock();
  return result;
}

}  // namespace SkillLibrary

}  // namespace velmo
