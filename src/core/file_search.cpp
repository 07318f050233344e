#include "core/file_search.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "core/dates.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/text.h"

namespace velmo {

namespace fs = std::filesystem;

// --- The query -----------------------------------------------------------------

std::vector<std::string> FileQuery::cleanWords(std::string_view input) {
  static constexpr std::string_view removed = "\"\\*?()|&=<>$";
  std::vector<std::string> out;
  std::string current;
  auto flush = [&] {
    std::string clean;
    for (char c : current)
      if (removed.find(c) == std::string_view::npos) clean += c;
    if (!clean.empty()) out.push_back(std::move(clean));
    current.clear();
  };
  for (char32_t c : text::toUTF32(input)) {
    if (text::isSpaceOrNewline(c) || text::isWhiteSpace(c)) {
      flush();
    } else {
      text::appendUTF8(current, c);
    }
  }
  flush();
  return out;
}

const std::vector<FileQuery::Kind>& FileQuery::kinds() {
  static const std::vector<Kind> table = {
      {"pdf", {"com.adobe.pdf"}},
      {"document", {"public.composite-content", "public.text"}},
      {"spreadsheet", {"public.spreadsheet"}},
      {"presentation", {"public.presentation"}},
      {"image", {"public.image"}},
      {"movie", {"public.movie"}},
      {"audio", {"public.audio"}},
      {"folder", {"public.folder"}},
      {"app", {"com.apple.application"}},
      {"archive", {"public.archive"}},
  };
  return table;
}

const FileQuery::Kind* FileQuery::kindNamed(std::string_view name) {
  for (const Kind& kind : kinds())
    if (kind.name == name) return &kind;
  return nullptr;
}

std::optional<FileQuery> FileQuery::make(std::string_view words, const std::optional<std::string>& kind,
                                         std::optional<std::int64_t> days) {
  FileQuery query;
  query.words = cleanWords(words);
  if (query.words.size() > maximumWords) query.words.resize(maximumWords);
  if (kind && kindNamed(*kind)) query.kind = *kind;
  if (days && *days > 0) query.days = static_cast<int>(std::min<std::int64_t>(*days, maximumDays));
  if (query.words.empty() && !query.kind && !query.days) return std::nullopt;
  return query;
}

std::string FileQuery::text() const {
  std::vector<std::string> clauses;
  for (const std::string& word : words)
    clauses.push_back("(kMDItemDisplayName == \"*" + word + "*\"cd || kMDItemTextContent == \"" + word + "*\"cdw)");
  if (kind) {
    std::vector<std::string> types;
    for (std::string_view type : kindNamed(*kind)->contentTypes)
      types.push_back("kMDItemContentTypeTree == \"" + std::string(type) + "\"");
    clauses.push_back("(" + text::join(types, " || ") + ")");
  }
  if (days) clauses.push_back("kMDItemFSContentChangeDate >= $time.today(-" + std::to_string(*days) + ")");
  return text::join(clauses, " && ");
}

// --- Home hits for local search ----------------------------------------------------

std::vector<SearchResult> FileSearch::homeHits(FileSearch& search, const std::string& query, const std::string& home,
                                               std::stop_token stop, const std::string& locale) {
  auto fileQuery = FileQuery::make(query, std::nullopt, std::nullopt);
  if (!fileQuery) return {};
  std::vector<std::string> paths;
  try {
    // A few more than shown, as some are dropped below.
    paths = search.find(*fileQuery, home, Seconds(homeHitSeconds), 64, false, stop);
  } catch (const std::exception&) {
    return {};
  }
  static constexpr std::array<std::string_view, 6> dropped = {"/Library/", "/.Trash/", "/node_modules/",
                                                              "/.git/",    "/.build/", "/DerivedData/"};
  std::vector<SearchResult> out;
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    if (std::any_of(dropped.begin(), dropped.end(),
                    [&](std::string_view marker) { return path.find(marker) != std::string::npos; }))
      continue;
    const std::size_t i = out.size();
    std::string detail = WatchedFolders::abbreviatingHome(paths::deletingLastComponent(path), home);
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
      const double seconds = static_cast<double>(info.st_mtim.tv_sec) + info.st_mtim.tv_nsec / 1e9;
      detail += " \u00B7 " + WatchedFolders::abbreviatedDate(dates::fromUnixSeconds(seconds), locale);
    }
    out.push_back({path, SearchKind::file, paths::lastComponent(path), std::move(detail), "",
                   static_cast<double>(homeHitLimit - i) / static_cast<double>(homeHitLimit),
                   SearchTarget::file(path)});
    if (out.size() == homeHitLimit) break;
  }
  return out;
}

std::shared_ptr<FileSearch> FileSearch::forUser(const std::string& home) {
  const std::string config = RecollSearch::defaultConfigDirectory(home);
  if (RecollSearch::hasIndex(config)) return std::make_shared<RecollSearch>(config);
  return std::make_shared<FileWalker>();
}

// --- The walker ----------------------------------------------------------------------

namespace {

std::string lowerExtension(std::string_view name) {
  std::string extension = paths::extension(name);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

bool listed(const std::string& extension, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), extension) != list.end();
}

const std::initializer_list<std::string_view> textExtensions = {
    "txt",  "text", "md",   "markdown", "org", "rst",  "tex", "csv", "tsv",  "json", "xml", "html", "htm",
    "yaml", "yml",  "toml", "ini",      "cfg", "conf", "log", "srt", "vtt",  "c",    "h",   "cc",   "cpp",
    "hpp",  "cxx",  "py",   "js",       "ts",  "tsx",  "jsx", "java", "go",  "rs",   "rb",  "sh",   "swift",
    "kt",   "sql",  "css",  "scss",     "php", "pl",   "lua", "r",   "m",    "cs",   "ics", "vcf",  "eml"};

bool isHidden(std::string_view name) { return !name.empty() && name.front() == '.'; }

// ASCII letters and digits fold to themselves in lower case; any other byte
// means the slow path.
bool asciiWordByte(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The file's first bytes, up to the limit; nothing when it cannot be read.
std::optional<std::string> readStart(const std::string& path, std::uint64_t limit, std::stop_token& stop) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buffer[65536];
  while (out.size() < limit && !stop.stop_requested()) {
    const ssize_t got = ::read(fd, buffer, std::min<std::uint64_t>(sizeof buffer, limit - out.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return out;
}

}  // namespace

bool FileWalker::isTextFile(std::string_view name) { return listed(lowerExtension(name), textExtensions); }

bool FileWalker::isOfKind(const FileQuery::Kind& kind, std::string_view name, bool folder, bool executable) {
  const std::string extension = lowerExtension(name);
  const std::string_view k = kind.name;
  if (k == "folder") return folder;
  if (folder) return false;
  if (k == "pdf") return extension == "pdf";
  if (k == "document")
    return listed(extension, {"pdf", "doc", "docx", "odt", "rtf", "epub", "pages"}) || isTextFile(name);
  if (k == "spreadsheet") return listed(extension, {"xls", "xlsx", "ods", "numbers", "fods"});
  if (k == "presentation") return listed(extension, {"ppt", "pptx", "odp", "key", "fodp"});
  if (k == "image")
    return listed(extension, {"png", "jpg", "jpeg", "gif", "bmp", "tif", "tiff", "webp", "heic", "heif", "svg",
                              "ico", "avif", "xcf", "psd", "raw", "cr2", "nef", "dng"});
  if (k == "movie")
    return listed(extension, {"mp4", "m4v", "mov", "avi", "mkv", "webm", "mpg", "mpeg", "wmv", "flv", "3gp", "ogv"});
  if (k == "audio")
    return listed(extension, {"mp3", "m4a", "aac", "wav", "flac", "ogg", "oga", "opus", "aiff", "aif", "wma"});
  if (k == "app") return extension == "desktop" || extension == "appimage" || (executable && extension.empty());
  if (k == "archive")
    return listed(extension, {"zip", "tar", "gz", "tgz", "bz2", "tbz2", "xz", "txz", "7z", "rar", "zst", "lz",
                              "lzma", "deb", "rpm", "jar"});
  return false;
}

bool FileWalker::hasWordStartingWith(std::string_view text, std::string_view word) {
  if (word.empty()) return true;
  std::size_t at = 0;
  while ((at = text.find(word, at)) != std::string_view::npos) {
    if (at == 0) return true;
    // The match starts a word when the character before it is no letter or
    // number.
    std::size_t start = at - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const std::u32string before = text::toUTF32(text.substr(start, at - start));
    const char32_t c = before.empty() ? U' ' : before.back();
    if (!(text::isAlphabetic(c) || text::isNumeric(c))) return true;
    ++at;
  }
  return false;
}

std::vector<std::string> FileWalker::find(const FileQuery& query, const std::string& folder, Seconds timeLimit,
                                          std::size_t maximumPaths, bool keepHidden, std::stop_token stop) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(timeLimit);
  auto outOfTime = [&] { return stop.stop_requested() || std::chrono::steady_clock::now() >= deadline; };
  const FileQuery::Kind* kind = query.kind ? FileQuery::kindNamed(*query.kind) : nullptr;
  std::vector<std::string> words;
  for (const std::string& word : query.words) words.push_back(text::foldCaseAndDiacritics(word));
  std::optional<double> since;  // seconds since 1970
  if (query.days) {
    const dates::Calendar calendar = dates::Calendar::current();
    const auto today = calendar.startOfDay(dates::now());
    if (auto first = calendar.addingDays(today, -*query.days)) since = dates::unixSeconds(*first);
  }

  std::vector<std::string> found;
  const std::string root = folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
  std::deque<std::string> queue{root};
  while (!queue.empty() && found.size() < maximumPaths) {
    if (outOfTime()) break;
    const std::string directory = std::move(queue.front());
    queue.pop_front();
    std::vector<std::string> names;
    {
      std::error_code error;
      fs::directory_iterator it(directory, fs::directory_options::skip_permission_denied, error);
      if (error) continue;
      for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        names.push_back(it->path().filename().string());
      }
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      if (found.size() >= maximumPaths || outOfTime()) break;
      if (!keepHidden && isHidden(name)) continue;
      const std::string path = directory == "/" ? "/" + name : directory + "/" + name;
      struct stat info {};
      if (::lstat(path.c_str(), &info) != 0) continue;
      const bool isFolder = S_ISDIR(info.st_mode);
      if (!isFolder && !S_ISREG(info.st_mode)) continue;  // links, devices, sockets
      if (isFolder && (keepHidden || name != "Library")) queue.push_back(path);

      if (kind && !isOfKind(*kind, name, isFolder, (info.st_mode & S_IXUSR) != 0)) continue;
      if (since) {
        const double modified = static_cast<double>(info.st_mtim.tv_sec) + info.st_mtim.tv_nsec / 1e9;
        if (modified < *since) continue;
      }
      if (!words.empty()) {
        const std::string foldedName = text::foldCaseAndDiacritics(name);
        std::vector<const std::string*> unmatched;
        for (const std::string& word : words)
          if (foldedName.find(word) == std::string::npos) unmatched.push_back(&word);
        if (!unmatched.empty()) {
          if (isFolder || !isTextFile(name)) continue;
          auto content = readStart(path, std::min<std::uint64_t>(largestReadFile, static_cast<std::uint64_t>(info.st_size)), stop);
          if (!content) continue;
          bool ascii = true;
          for (unsigned char c : *content)
            if (c >= 0x80) {
              ascii = false;
              break;
            }
          const std::string folded =
              ascii ? text::foldCaseAndDiacritics(*content) : text::foldCaseAndDiacritics(text::decodeUTF8Lossy(*content));
          bool all = true;
          for (const std::string* word : unmatched) {
            if (ascii && std::all_of(word->begin(), word->end(), [](char c) { return asciiWordByte(c); })) {
              // ASCII text: a word starts after any byte that is no letter or digit.
              std::size_t at = 0;
              bool hit = false;
              while ((at = folded.find(*word, at)) != std::string::npos) {
                if (at == 0 || !asciiWordByte(static_cast<unsigned char>(folded[at - 1]))) {
                  hit = true;
                  break;
                }
                ++at;
              }
              if (!hit) all = false;
            } else if (!hasWordStartingWith(folded, *word)) {
              all = false;
            }
            if (!all) break;
          }
          if (!all) continue;
        }
      }
      found.push_back(path);
    }
  }
  return found;
}

// --- recoll ------------------------------------------------------------------------------

RecollSearch::RecollSearch(std::string configDirectory, std::string program)
    : configDirectory_(std::move(configDirectory)), program_(std::move(program)) {}

std::string RecollSearch::defaultConfigDirectory(const std::string& home) {
  if (const char* dir = std::getenv("RECOLL_CONFDIR"); dir && *dir == '/') return dir;
  return paths::appending(home, ".recoll");
}

bool RecollSearch::hasIndex(const std::string& configDirectory) {
  std::error_code error;
  return fs::is_directory(paths::appending(configDirectory, "xapiandb"), error);
}

namespace {

// recoll's MIME types for each kind.
std::vector<std::string_view> recollTypes(std::string_view kind) {
  if (kind == "pdf") return {"application/pdf"};
  if (kind == "document")
    return {"application/pdf", "text/plain", "text/html", "text/markdown", "application/msword",
            "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
            "application/vnd.oasis.opendocument.text", "text/rtf", "application/rtf", "application/epub+zip"};
  if (kind == "spreadsheet")
    return {"application/vnd.ms-excel", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
            "application/vnd.oasis.opendocument.spreadsheet"};
  if (kind == "presentation")
    return {"application/vnd.ms-powerpoint",
            "application/vnd.openxmlformats-officedocument.presentationml.presentation",
            "application/vnd.oasis.opendocument.presentation"};
  if (kind == "image") return {"image/*"};
  if (kind == "movie") return {"video/*"};
  if (kind == "audio") return {"audio/*"};
  if (kind == "folder") return {"inode/directory"};
  if (kind == "app") return {"application/x-desktop", "application/x-executable"};
  if (kind == "archive")
    return {"application/zip", "application/x-tar", "application/gzip", "application/x-gzip", "application/x-bzip2",
            "application/x-xz", "application/x-7z-compressed", "application/x-rar"};
  return {};
}

std::string percentDecoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
      };
      const int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

}  // namespace

std::string RecollSearch::recollQuery(const FileQuery& query, const std::string& folder) {
  // The words hold no quote (they were stripped), so each one stays one
  // quoted term whatever else it holds: a colon, a leading "-" or "OR" is
  // never syntax inside the quotes.
  std::vector<std::string> clauses;
  for (const std::string& word : query.words)
    clauses.push_back("(filename:\"*" + word + "*\" OR \"" + word + "*\")");
  if (query.kind) {
    std::vector<std::string> types;
    for (std::string_view type : recollTypes(*query.kind)) types.push_back("mime:" + std::string(type));
    if (!types.empty()) clauses.push_back(types.size() == 1 ? types.front() : "(" + text::join(types, " OR ") + ")");
  }
  if (query.days) {
    const dates::Calendar calendar = dates::Calendar::current();
    if (auto first = calendar.addingDays(calendar.startOfDay(dates::now()), -*query.days)) {
      const auto parts = calendar.components(*first);
      char date[32];
      std::snprintf(date, sizeof date, "%04d-%02d-%02d/", parts.year, parts.month, parts.day);
      clauses.push_back(std::string("date:") + date);
    }
  }
  // A folder whose path holds a quote cannot be quoted; the results are
  // narrowed to it by their paths instead.
  if (!folder.empty() && folder.find('"') == std::string::npos && folder != "/")
    clauses.push_back("dir:\"" + folder + "\"");
  if (clauses.empty()) clauses.push_back("dir:\"/\"");
  return text::join(clauses, " ");
}

std::vector<std::string> RecollSearch::arguments(const FileQuery& query, const std::string& folder,
                                                 std::size_t maximumPaths) const {
  std::vector<std::string> out;
  if (!configDirectory_.empty()) out.insert(out.end(), {"-c", configDirectory_});
  out.insert(out.end(), {"-b", "-e", "-n", std::to_string(maximumPaths), "--", recollQuery(query, folder)});
  return out;
}

std::vector<std::string> RecollSearch::find(const FileQuery& query, const std::string& folder, Seconds timeLimit,
                                            std::size_t maximumPaths, bool keepHidden, std::stop_token stop) {
  process::Options options;
  options.executable = program_;
  options.arguments = arguments(query, folder, maximumPaths);
  process::RunLimits limits;
  limits.timeout = timeLimit;
  limits.mergeErrors = false;
  limits.killGrace = process::Seconds(0.5);
  const process::RunResult run = process::run(options, limits, stop);
  if (!run.startError.empty()) throw FileSearchError(run.startError);
  const std::string output = run.output.bytes();
  std::string prefix = folder;
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  std::vector<std::string> out;
  for (const std::string& line : text::split(output, "\n")) {
    if (!line.starts_with("file://")) continue;
    std::string path = percentDecoded(std::string_view(line).substr(7));
    if (!path.starts_with(prefix)) continue;
    if (path.size() > prefix.size() && prefix != "/" && path[prefix.size()] != '/') continue;
    if (!keepHidden) {
      const std::string inside = path.substr(prefix.size());
      if (inside.find("/.") != std::string::npos || inside.find("/Library/") != std::string::npos) continue;
    }
    out.push_back(std::move(path));
    if (out.size() >= maximumPaths) break;
  }
  return out;
}

}  // namespace velmo
