#include "core/kept_unsaved.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <set>
#include <system_error>

#include "core/background_writer.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/save_failures.h"

namespace velmo {

namespace {

constexpr std::string_view kListName = "Unsaved.json";
// The largest kept file read back: beyond every store's own limit.
constexpr std::size_t kLargestKept = std::size_t{1} << 30;

std::string number(long long value) { return std::to_string(value); }

long long numberIn(const JSON& entry, std::string_view key) {
  const std::string text = entry.stringOr(key);
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) throw JSONError("a kept file's stamp is damaged");
  return value;
}

// Names in a folder; empty when it can't be listed.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace

KeptUnsaved& KeptUnsaved::shared() {
  // Never ends: writers on their own threads may still ask at exit.
  static KeptUnsaved* kept = new KeptUnsaved(standardPlaces());
  return *kept;
}

KeptUnsaved::KeptUnsaved(std::vector<std::string> places)
    : places_(std::move(places)), writer_(std::make_unique<BackgroundWriter>()) {}

KeptUnsaved::~KeptUnsaved() {
  if (retrier_ != 0) SaveFailures::shared().removeRetrier(retrier_);
}

std::vector<std::string> KeptUnsaved::standardPlaces() {
  const std::string own = "velmo-unsaved-" + std::to_string(::getuid());
  std::vector<std::string> places = {paths::appending(paths::xdgStateHome(), "Velmo/Unsaved"),
                                     paths::appending(paths::xdgCacheHome(), "Velmo/Unsaved"),
                                     paths::appending("/var/tmp", own),
                                     paths::appending(paths::temporaryDirectory(), own)};
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime != nullptr && *runtime == '/' && paths::isPrivateFolder(runtime))
    places.push_back(paths::appending(runtime, "Velmo/Unsaved"));
  std::vector<std::string> unique;
  for (std::string& place : places)
    if (std::find(unique.begin(), unique.end(), place) == unique.end()) unique.push_back(std::move(place));
  return unique;
}

std::optional<std::string> KeptUnsaved::usable(const std::string& place) {
  // In a folder others share, only a folder of the user's own that nobody
  // else may enter (another user may have made one of the name first); in
  // the user's own folders, the parents are made too.
  const std::string parent = paths::deletingLastComponent(place);
  struct stat info {};
  const bool shared = ::stat(parent.c_str(), &info) == 0 && (info.st_mode & S_ISVTX) != 0;
  if (!shared) {
    try {
      file_io::createPrivateDirectories(place);
    } catch (const file_io::FileError&) {
      return std::nullopt;
    }
  }
  return paths::privateFolder(place);
}

std::vector<KeptUnsaved::Copy> KeptUnsaved::readList(const std::string& folder) const {
  std::vector<Copy> copies;
  const std::string list = paths::appending(folder, kListName);
  struct stat info {};
  if (::lstat(list.c_str(), &info) != 0) return copies;
  try {
    const JSON json = JSON::parse(file_io::readRegularFile(list, 16u << 20));
    const JSON::Array* entries = json.array();
    if (entries == nullptr) throw JSONError("not a list");
    for (const JSON& entry : *entries) {
      Copy copy;
      copy.place = folder;
      copy.file = entry.stringOr("file");
      copy.path = entry.stringOr("path");
      // A name in the folder, nothing else: the list is not to send a read
      // or a removal elsewhere.
      if (copy.file.empty() || copy.file.find('/') != std::string::npos || copy.file == "." || copy.file == ".." ||
          copy.path.empty() || copy.path.front() != '/')
        continue;
      copy.mode = static_cast<unsigned>(entry["mode"].intValue().value_or(0600)) & 0777;
      if (const auto exists = entry["exists"].boolValue(); exists && *exists) {
        copy.before.exists = true;
        copy.before.device = static_cast<dev_t>(numberIn(entry, "device"));
        copy.before.inode = static_cast<ino_t>(numberIn(entry, "inode"));
        copy.before.size = static_cast<off_t>(numberIn(entry, "size"));
        copy.before.changedNanos = numberIn(entry, "changed");
      }
      copies.push_back(std::move(copy));
    }
  } catch (const std::exception& e) {
    logLine("couldn't read what was kept unsaved in " + folder + ": " + e.what());
  }
  return copies;
}

void KeptUnsaved::writeList(const std::string& folder) {
  JSON::Array entries;
  for (const Copy& copy : waiting_) {
    if (copy.place != folder) continue;
    JSON entry = JSON::object({{"path", JSON(copy.path)},
                               {"file", JSON(copy.file)},
                               {"mode", JSON::number(copy.mode)},
                               {"exists", JSON(copy.before.exists)}});
    if (copy.before.exists) {
      entry.set("device", JSON(number(static_cast<long long>(copy.before.device))));
      entry.set("inode", JSON(number(static_cast<long long>(copy.before.inode))));
      entry.set("size", JSON(number(copy.before.size)));
      entry.set("changed", JSON(number(copy.before.changedNanos)));
    }
    entries.push_back(std::move(entry));
  }
  const std::string list = paths::appending(folder, kListName);
  if (entries.empty()) {
    ::unlink(list.c_str());
    // Gone once nothing else is in it (a kept file that changed stays).
    ::rmdir(folder.c_str());
    return;
  }
  file_io::writePrivateFile(list, JSON(std::move(entries)).prettyString(), 0600);
}

void KeptUnsaved::drop(const Copy& copy, bool removeFile) {
  if (removeFile) ::unlink(paths::appending(copy.place, copy.file).c_str());
  std::erase_if(waiting_, [&](const Copy& c) { return c.place == copy.place && c.file == copy.file; });
}

KeptUnsaved::Settled KeptUnsaved::settleLocked() {
  Settled settled;
  std::set<std::string> places;
  const std::vector<Copy> copies = waiting_;
  for (const Copy& copy : copies) {
    const std::string kept = paths::appending(copy.place, copy.file);
    if (StoreFile::stampOf(copy.path) != copy.before) {
      // Written since: by a store that read the kept copy (and so holds
      // it), or from outside, which is not written over.
      if (!copy.read) settled.changed.emplace_back(copy.path, kept);
      drop(copy, copy.read);
      places.insert(copy.place);
      continue;
    }
    std::string bytes;
    try {
      bytes = file_io::readRegularFile(kept, kLargestKept);
    } catch (const file_io::FileError& e) {
      logLine("what was kept of " + copy.path + " is lost: " + e.what());
      drop(copy, false);
      places.insert(copy.place);
      continue;
    }
    try {
      file_io::createPrivateDirectories(paths::deletingLastComponent(copy.path));
      file_io::writePrivateFile(copy.path, bytes, copy.mode);
    } catch (const file_io::FileError& e) {
      settled.failed.emplace_back(copy.path, e.code());
      continue;
    }
    logLine("put back " + copy.path + ", kept as Velmo last quit");
    settled.putBack.push_back(copy.path);
    settled.saved.push_back(copy.path);
    drop(copy, true);
    places.insert(copy.place);
  }
  for (const std::string& place : places) {
    try {
      writeList(place);
    } catch (const file_io::FileError& e) {
      logLine("couldn't update the list of what was kept unsaved in " + place + ": " + e.what());
    }
  }
  any_ = !waiting_.empty();
  return settled;
}

void KeptUnsaved::tell(const Settled& settled) {
  // After the lock is let go: a save told to SaveFailures may try every
  // writer again, this one too.
  for (const auto& [path, code] : settled.failed)
    SaveFailures::shared().failed({path, code != 0 ? std::system_category().message(code) : "unknown error", code});
  for (const std::string& path : settled.saved) SaveFailures::shared().saved(path);
}

KeptUnsaved::Report KeptUnsaved::putBack() {
  Settled settled;
  Report report;
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    if (!started_) {
      started_ = first = true;
      for (const std::string& place : places_) {
        // Only what a private folder of the user's own lists.
        struct stat info {};
        if (::lstat(paths::appending(place, kListName).c_str(), &info) != 0 || !paths::isPrivateFolder(place)) continue;
        for (Copy& copy : readList(place)) {
          const bool known = std::any_of(waiting_.begin(), waiting_.end(), [&](const Copy& c) {
            return c.place == copy.place && c.file == copy.file;
          });
          if (!known) waiting_.push_back(std::move(copy));
        }
      }
    }
    settled = settleLocked();
    report.putBack = settled.putBack;
    report.changed = settled.changed;
    for (const Copy& copy : waiting_) report.waiting.push_back(copy.path);
    report_ = report;
  }
  if (first) retrier_ = SaveFailures::shared().addRetrier([this] { retry(); });
  tell(settled);
  return report;
}

KeptUnsaved::Report KeptUnsaved::report() const {
  std::lock_guard lock(mutex_);
  return report_;
}

void KeptUnsaved::retry() {
  if (!any_) return;
  // Only queued, as a retrier must; the files are written on the writer's
  // thread.
  writer_->submit(
      [this] {
        Settled settled;
        {
          std::lock_guard lock(mutex_);
          settled = settleLocked();
        }
        tell(settled);
      },
      "put back");
}

void KeptUnsaved::flush() { writer_->flush(); }

bool KeptUnsaved::isWaiting(const std::string& path) const {
  if (!any_) return false;
  std::lock_guard lock(mutex_);
  return std::any_of(waiting_.begin(), waiting_.end(), [&](const Copy& copy) { return copy.path == path; });
}

std::optional<std::string> KeptUnsaved::waitingFor(const std::string& path, std::size_t maxBytes) {
  if (!any_) return std::nullopt;
  std::lock_guard lock(mutex_);
  // The newest copy of the file (they come in the order they were kept).
  auto found = std::find_if(waiting_.rbegin(), waiting_.rend(), [&](const Copy& copy) { return copy.path == path; });
  if (found == waiting_.rend() || StoreFile::stampOf(path) != found->before) return std::nullopt;
  std::string bytes = file_io::readRegularFile(paths::appending(found->place, found->file), maxBytes);
  found->read = true;
  return bytes;
}

KeptUnsaved::Kept KeptUnsaved::keep(const std::vector<UnsavedFile>& files) {
  Kept result;
  Settled settled;
  // Made once, whichever place takes them, and before the lock: a store
  // makes them under its own lock, which its readers hold while they ask
  // what waits here.
  std::vector<std::pair<const UnsavedFile*, std::string>> left;
  for (const UnsavedFile& file : files) {
    std::optional<std::string> bytes;
    try {
      if (file.bytes) bytes = file.bytes();
    } catch (const std::exception& e) {
      logLine("couldn't keep " + file.path + ": " + e.what());
    }
    if (bytes) left.emplace_back(&file, std::move(*bytes));
  }
  {
    std::lock_guard lock(mutex_);
    settled = settleLocked();
    for (const std::string& place : places_) {
      if (left.empty()) break;
      const std::optional<std::string> folder = usable(place);
      if (!folder) continue;
      std::vector<std::string> names = namesIn(*folder);
      std::vector<Copy> made;
      std::vector<std::pair<const UnsavedFile*, std::string>> notHere;
      for (auto& [file, bytes] : left) {
        // "<n>-<name>", numbered past every name the folder holds.
        int next = 1;
        for (const std::string& name : names) {
          int n = 0;
          const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), n);
          if (error == std::errc() && end != name.data() + name.size() && *end == '-') next = std::max(next, n + 1);
        }
        Copy copy;
        copy.place = *folder;
        copy.file = std::to_string(next) + "-" + paths::lastComponent(file->path).substr(0, 200);
        copy.path = file->path;
        copy.mode = file->mode & 0777;
        copy.before = StoreFile::stampOf(file->path);
        try {
          file_io::writePrivateFile(paths::appending(*folder, copy.file), bytes, 0600);
        } catch (const file_io::FileError&) {
          notHere.emplace_back(file, std::move(bytes));
          continue;
        }
        names.push_back(copy.file);
        made.push_back(std::move(copy));
      }
      if (made.empty()) {
        left = std::move(notHere);
        continue;
      }
      // A copy kept before that a store read (and so wrote into what is
      // kept now) is not needed any more.
      for (const Copy& copy : made) {
        const std::vector<Copy> before = waiting_;
        for (const Copy& old : before)
          if (old.path == copy.path && old.read) drop(old, true);
      }
      waiting_.insert(waiting_.end(), made.begin(), made.end());
      try {
        writeList(*folder);
      } catch (const file_io::FileError& e) {
        // Without the list the copies would never be found: they are not kept.
        logLine("couldn't keep the unsaved files in " + *folder + ": " + e.what());
        for (const Copy& copy : made) drop(copy, true);
        for (const Copy& copy : made)
          for (auto& entry : left)
            if (entry.first->path == copy.path) notHere.push_back(std::move(entry));
        left = std::move(notHere);
        continue;
      }
      if (result.folder.empty()) result.folder = *folder;
      for (const Copy& copy : made) result.files.push_back(copy.path);
      left = std::move(notHere);
    }
    for (const auto& [file, bytes] : left) result.lost.push_back(file->path);
    any_ = !waiting_.empty();
  }
  for (const std::string& path : result.files) logLine("kept " + path + " in " + result.folder + " until there is room");
  for (const std::string& path : result.lost) logLine("couldn't keep " + path + " anywhere: it is lost");
  tell(settled);
  return result;
}

}  // namespace velmo
