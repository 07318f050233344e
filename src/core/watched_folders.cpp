#include "core/watched_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

#include "core/agent_tool.h"
#include "core/document_text.h"
#include "core/paths.h"
#include "core/secret_links.h"
#include "core/text.h"

namespace velmo {

namespace {

// Nesting deeper than this is not entered.
constexpr std::size_t watchDepthLimit = 256;

struct FileInfo {
  std::optional<dates::TimePoint> modified;
  std::optional<std::uint64_t> size;
};

std::string asciiLowered(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool hasListedExtension(std::string_view path) {
  const std::string extension = asciiLowered(paths::extension(path));
  if (extension.empty()) return false;
  return std::find(WatchedFolders::extensions.begin(), WatchedFolders::extensions.end(), extension) !=
         WatchedFolders::extensions.end();
}

struct Entry {
  std::string name;
  unsigned char type;  // DT_DIR, DT_REG, or DT_UNKNOWN when it could not be told
};

// The visible entries of one folder, sorted by name; folders and regular
// files only (links, pipes, devices and sockets are left out).
std::vector<Entry> listWatchedFolder(const std::string& folder) {
  std::vector<Entry> entries;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return entries;
  const int dirFD = ::dirfd(dir);
  while (const dirent* item = ::readdir(dir)) {
    const std::string_view name(item->d_name);
    if (name.empty() || name.front() == '.') continue;  // hidden, "." and ".."
    unsigned char type = item->d_type;
    if (type == DT_UNKNOWN) {
      struct stat info {};
      if (::fstatat(dirFD, item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(info.st_mode)) type = DT_DIR;
      else if (S_ISREG(info.st_mode)) type = DT_REG;
      else continue;
    }
    if (type != DT_DIR && type != DT_REG) continue;
    entries.push_back({std::string(name), type});
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

FileInfo fileInfo(const std::string& path) {
  FileInfo info;
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return info;
  info.size = static_cast<std::uint64_t>(status.st_size);
  info.modified = dates::fromUnixSeconds(static_cast<double>(status.st_mtim.tv_sec) +
                                         static_cast<double>(status.st_mtim.tv_nsec) / 1e9);
  return info;
}

// Whether every file under the folder has a skip marker in its path. A
// marker ends with "/", so it always closes on a folder's name.
bool isSkippedFolder(const std::string& folder) {
  const std::string asParent = folder + "/";
  return std::any_of(WatchedFolders::skipMarkers.begin(), WatchedFolders::skipMarkers.end(),
                     [&](std::string_view marker) { return asParent.find(marker) != std::string::npos; });
}

// Visits the regular files of a listed extension under `folder` in walk
// order until `visit` returns false or a stop is requested. Folders whose
// files all carry a skip marker are not entered: nothing in them is read, so
// nothing in them needs hashing either (a package folder can hold many
// thousands of files).
void walk(const std::string& folder, const std::stop_token& stop,
          const std::function<bool(const std::string& path)>& visit) {
  struct Level {
    std::string path;
    std::vector<Entry> entries;
    std::size_t next = 0;
  };
  if (isSkippedFolder(folder)) return;
  std::vector<Level> levels;
  levels.push_back({folder, listWatchedFolder(folder), 0});
  while (!levels.empty()) {
    if (stop.stop_requested()) return;
    Level& level = levels.back();
    if (level.next >= level.entries.size()) {
      levels.pop_back();
      continue;
    }
    const Entry& entry = level.entries[level.next++];
    std::string path = paths::appending(level.path, entry.name);
    if (entry.type == DT_DIR) {
      if (levels.size() < watchDepthLimit && !isSkippedFolder(path)) {
        std::vector<Entry> entries = listWatchedFolder(path);
        levels.push_back({std::move(path), std::move(entries), 0});
      }
      continue;
    }
    if (!hasListedExtension(entry.name)) continue;
    if (!visit(path)) return;
  }
}

// FNV-1a, 64 bits.
struct Hasher {
  std::uint64_t value = 0xcbf29ce484222325ULL;
  void feed(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
      value ^= bytes[i];
      value *= 0x100000001b3ULL;
    }
  }
  void feed(std::string_view s) {
    feed(s.data(), s.size());
    feed("\0", 1);
  }
  template <class T>
  void feedOptional(const std::optional<T>& v) {
    const unsigned char present = v ? 1 : 0;
    feed(&present, 1);
    if (v) feed(&*v, sizeof(T));
  }
};

// Characters of a chunk being built, so that joining never needs a recount.
std::size_t joinedLength(const std::string& current, std::size_t currentLength, std::size_t paragraphLength) {
  // A carriage return at the end of the chunk and the separator's first line
  // feed make one character.
  const std::size_t separator = (!current.empty() && current.back() == '\r') ? 1 : 2;
  return currentLength + separator + paragraphLength;
}

}  // namespace

std::uint64_t WatchedFolders::signature(const std::vector<std::string>& folders, std::stop_token stop) {
  Hasher hasher;
  for (const auto& folder : folders) {
    // Every file the read could take, with no cap: a cap let a folder whose
    // first files are skipped ones hide every later change. Files the read
    // never takes by their name or size are left out, so their changes cost
    // no read.
    walk(folder, stop, [&](const std::string& path) {
      if (SecretFiles::isSecret(path)) return true;
      const FileInfo info = fileInfo(path);
      if (info.size && *info.size >= largestFile) return true;
      hasher.feed(path);
      std::optional<double> modified;
      if (info.modified) modified = dates::unixSeconds(*info.modified);
      hasher.feedOptional(modified);
      hasher.feedOptional(info.size);
      return true;
    });
  }
  return hasher.value;
}

WatchedFolders::Reading WatchedFolders::read(const std::vector<std::string>& folders, std::stop_token stop,
                                             const Options& options) {
  Reading reading;
  const std::string home = options.homeDirectory.empty() ? paths::homeDirectory() : options.homeDirectory;
  int counter = 0;
  for (const auto& folder : folders) {
    walk(folder, stop, [&](const std::string& path) {
      if (counter >= options.filesReadPerRefresh) return false;
      // Keys and passwords never reach the passages, the model or other apps.
      if (SecretFiles::isSecret(path)) return true;
      // Nor does a hard link, the key file itself under another name.
      if (struct stat status {}; ::stat(path.c_str(), &status) == 0 && SecretLinks::isLinkToSecret(status, home))
        return true;
      const FileInfo info = fileInfo(path);
      if (info.size && *info.size >= largestFile) return true;
      DocumentText::Result document = DocumentText::read(path, stop);
      if (document.status != DocumentText::Status::text) {
        if (document.status != DocumentText::Status::noText && !stop.stop_requested()) reading.unread.push_back(path);
        return true;
      }
      std::optional<std::string> content = std::move(document.text);
      if (content->empty()) return true;

      std::string detail = abbreviatingHome(paths::deletingLastComponent(path), home);
      if (info.modified) detail += " \u00B7 " + abbreviatedDate(*info.modified, options.locale);
      const std::string title = paths::lastComponent(path);
      const std::string kept = content->size() > charactersPerDocument
                                   ? text::graphemePrefix(*content, charactersPerDocument)
                                   : std::move(*content);
      for (auto& chunk : chunks(kept, chunkSize)) reading.passages.push_back({path, title, detail, std::move(chunk)});
      ++counter;
      return true;
    });
  }
  reading.fileCount = counter;
  reading.cancelled = stop.stop_requested();
  return reading;
}

WatchedFolders::Reading WatchedFolders::read(const std::vector<std::string>& folders, std::stop_token stop) {
  return read(folders, std::move(stop), Options{});
}

std::optional<std::string> WatchedFolders::text(const std::string& path, std::stop_token stop) {
  return DocumentText::text(path, std::move(stop));
}

std::vector<std::string> WatchedFolders::chunks(std::string_view input, std::size_t size) {
  std::vector<std::string> out;
  if (size == 0) return out;
  std::string current;
  std::size_t currentLength = 0;
  std::size_t start = 0;
  while (start <= input.size()) {
    const std::size_t found = input.find("\n\n", start);
    const std::size_t end = found == std::string_view::npos ? input.size() : found;
    const std::string_view paragraph = input.substr(start, end - start);
    const std::size_t length = text::graphemeCount(paragraph);

    if (!current.empty() && currentLength + length > size) {
      out.push_back(std::move(current));
      current.clear();
      currentLength = 0;
    }
    if (length > size) {
      const std::vector<std::size_t> bounds = text::graphemeBoundaries(paragraph);
      for (std::size_t i = 0; i + 1 < bounds.size(); i += size) {
        const std::size_t last = std::min(i + size, bounds.size() - 1);
        out.emplace_back(paragraph.substr(bounds[i], bounds[last] - bounds[i]));
      }
    } else if (current.empty()) {
      current.assign(paragraph);
      currentLength = length;
    } else {
      currentLength = joinedLength(current, currentLength, length);
      current += "\n\n";
      current += paragraph;
    }
    if (found == std::string_view::npos) break;
    start = found + 2;
  }
  if (!text::trim(current).empty()) out.push_back(std::move(current));
  return out;
}

std::string WatchedFolders::abbreviatingHome(std::string_view path, std::string_view home) {
  if (home.empty()) return std::string(path);
  std::string out;
  std::size_t position = 0;
  while (true) {
    const std::size_t found = path.find(home, position);
    if (found == std::string_view::npos) break;
    out.append(path.substr(position, found - position));
    out += '~';
    position = found + home.size();
  }
  out.append(path.substr(position));
  return out;
}

std::string WatchedFolders::abbreviatedDate(dates::TimePoint date, const std::string& locale) {
  const icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
  dates::followSystemTimeZone();
  std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, where));
  if (!format) return {};
  icu::UnicodeString formatted;
  format->format(static_cast<UDate>(dates::unixSeconds(date) * 1000.0), formatted);
  std::string out;
  formatted.toUTF8String(out);
  return out;
}

}  // namespace velmo
