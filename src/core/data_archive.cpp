#include "core/data_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

#include "core/file_io.h"
#include "core/library_opener.h"
#include "core/text.h"
#include "core/zip_library.h"

namespace velmo::DataArchive {

namespace {

namespace fs = std::filesystem;

// One regular file, opened only when libzip reads it (an open file per entry
// would run out of descriptors), without following a link that took its
// place since the walk, and refused unless it is still a regular file.
struct FileSource {
  std::string path;
  time_t mtime = 0;
  zip_uint64_t size = 0;
  int fd = -1;
  zip_error_t error{};
};

zip_int64_t readFile(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* file = static_cast<FileSource*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN: {
      file->fd = ::open(file->path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
      if (file->fd < 0) {
        libzip().error_set(&file->error, ZIP_ER_OPEN, errno);
        return -1;
      }
      struct stat st {};
      if (::fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(file->fd);
        file->fd = -1;
        libzip().error_set(&file->error, ZIP_ER_OPEN, EINVAL);
        return -1;
      }
      return 0;
    }
    case ZIP_SOURCE_READ: {
      ssize_t n = 0;
      do {
        n = ::read(file->fd, data, length);
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
        libzip().error_set(&file->error, ZIP_ER_READ, errno);
        return -1;
      }
      return n;
    }
    case ZIP_SOURCE_CLOSE:
      if (file->fd >= 0) ::close(file->fd);
      file->fd = -1;
      return 0;
    case ZIP_SOURCE_STAT: {
      if (length < sizeof(zip_stat_t)) {
        libzip().error_set(&file->error, ZIP_ER_INVAL, 0);
        return -1;
      }
      auto* st = static_cast<zip_stat_t*>(data);
      libzip().stat_init(st);
      st->mtime = file->mtime;
      st->size = file->size;
      st->valid |= ZIP_STAT_MTIME | ZIP_STAT_SIZE;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
      return libzip().error_to_data(&file->error, data, length);
    case ZIP_SOURCE_FREE:
      if (file->fd >= 0) ::close(file->fd);
      libzip().error_fini(&file->error);
      delete file;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return libzip().source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      libzip().error_set(&file->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

int stopRequested(zip_t*, void* state) { return static_cast<std::stop_token*>(state)->stop_requested() ? 1 : 0; }

std::string archiveMessage(zip_t* archive) { return libzip().strerror(archive); }

class Writer {
 public:
  Writer(zip_t* archive) : archive_(archive) {}

  void addFolder(const std::string& name, const struct stat& st, unsigned mode) {
    const zip_int64_t index = libzip().dir_add(archive_, name.c_str(), flags(name));
    if (index < 0) throw ArchiveError("couldn't add " + name + ": " + archiveMessage(archive_));
    describe(index, S_IFDIR | mode, st.st_mtime, name);
  }

  void addFile(const std::string& name, const std::string& path, const struct stat& st) {
    auto* file = new FileSource{path, st.st_mtime, zip_uint64_t(st.st_size)};
    libzip().error_init(&file->error);
    zip_error_t error;
    libzip().error_init(&error);
    zip_source_t* source = libzip().source_function_create(readFile, file, &error);
    if (source == nullptr) {
      libzip().error_fini(&file->error);
      delete file;
      const std::string message = libzip().error_strerror(&error);
      libzip().error_fini(&error);
      throw ArchiveError("couldn't add " + name + ": " + message);
    }
    libzip().error_fini(&error);
    add(name, source, S_IFREG | (st.st_mode & 07777), st.st_mtime);
  }

  void addLink(const std::string& name, const std::string& target, const struct stat& st) {
    // The link's own text is the entry's content, as zip tools store links.
    void* copy = std::malloc(target.size() ? target.size() : 1);
    if (copy == nullptr) throw ArchiveError("out of memory");
    std::memcpy(copy, target.data(), target.size());
    zip_source_t* source = libzip().source_buffer(archive_, copy, target.size(), 1);
    if (source == nullptr) {
      std::free(copy);
      throw ArchiveError("couldn't add " + name + ": " + archiveMessage(archive_));
    }
    add(name, source, S_IFLNK | 0777, st.st_mtime);
  }

 private:
  static zip_flags_t flags(const std::string& name) {
    return text::isValidUTF8(name) ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_RAW;
  }

  void add(const std::string& name, zip_source_t* source, unsigned mode, time_t mtime) {
    const zip_int64_t index = libzip().file_add(archive_, name.c_str(), source, flags(name));
    if (index < 0) {
      libzip().source_free(source);
      throw ArchiveError("couldn't add " + name + ": " + archiveMessage(archive_));
    }
    describe(index, mode, mtime, name);
  }

  void describe(zip_int64_t index, unsigned mode, time_t mtime, const std::string& name) {
    const auto entry = zip_uint64_t(index);
    if (libzip().file_set_external_attributes(archive_, entry, 0, ZIP_OPSYS_UNIX, zip_uint32_t(mode) << 16) != 0 ||
        libzip().file_set_mtime(archive_, entry, mtime, 0) != 0) {
      throw ArchiveError("couldn't describe " + name + ": " + archiveMessage(archive_));
    }
  }

  zip_t* archive_;
};

// The folder's own name: "Velmo" for ".../Velmo" and ".../Velmo/".
std::string topName(const std::string& source) {
  fs::path path = fs::path(source).lexically_normal();
  if (path.filename().empty()) path = path.parent_path();
  return path.filename().string();
}

struct Stat {
  struct stat st {};
};

Stat lstatOrThrow(const fs::path& path) {
  Stat result;
  if (::lstat(path.c_str(), &result.st) != 0) {
    throw ArchiveError("couldn't read " + path.string() + ": " + std::strerror(errno));
  }
  return result;
}

// Why the entry can't be opened for reading, or nothing when it can (or is
// gone: nothing of it to keep). Opened and closed at once: libzip reads the
// files only when it writes the archive.
std::optional<std::string> unreadable(const std::string& path, bool folder) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (folder ? O_DIRECTORY : 0));
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    ::close(fd);
    return std::nullopt;
  }
  if (errno == ENOENT) return std::nullopt;
  return std::string(std::strerror(errno));
}

void syncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    throw ArchiveError("couldn't save the archive: " + std::string(std::strerror(error)));
  }
  ::close(fd);
}

void syncFolder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::vector<LeftOut> write(const std::string& source, const std::string& destination, std::stop_token stop,
                           const Options& options) {
  std::error_code error;
  const fs::path root = fs::canonical(source, error);
  if (error || !fs::is_directory(root)) throw ArchiveError("the folder " + source + " isn't there");
  const std::string top = topName(source);
  try {
    requiredZipLibrary();
  } catch (const LibraryOpener::Missing& missing) {
    throw ArchiveError(std::string("couldn't write the archive: ") + missing.what());
  }

  const fs::path target = fs::absolute(destination);
  const fs::path folder = fs::weakly_canonical(target.parent_path(), error);
  if (error || !fs::is_directory(folder)) throw ArchiveError("the folder of " + destination + " isn't there");
  const std::string targetName = target.filename().string();
  if (targetName.empty()) throw ArchiveError("no file name in " + destination);

  // The archive is written under a name of our own beside the destination,
  // created private, and only a complete one replaces the destination.
  std::string temporary = (folder / ("." + targetName + ".XXXXXX")).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) throw ArchiveError("couldn't create the archive: " + std::string(std::strerror(errno)));
  ::fchmod(fd, 0600);
  ::close(fd);
  const std::string temporaryName = fs::path(temporary).filename().string();

  std::vector<LeftOut> leftOut;
  zip_t* archive = nullptr;
  try {
    int openError = 0;
    archive = libzip().open(temporary.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &openError);
    if (archive == nullptr) {
      zip_error_t e;
      libzip().error_init_with_code(&e, openError);
      const std::string message = libzip().error_strerror(&e);
      libzip().error_fini(&e);
      throw ArchiveError("couldn't create the archive: " + message);
    }
    libzip().register_cancel_callback_with_state(archive, stopRequested, nullptr, &stop);
    Writer writer(archive);
    writer.addFolder(top, lstatOrThrow(root).st, topFolderMode);

    // What lies beside the destination and belongs to this write: the
    // destination, our file and libzip's temporary of it ("<ours>.XXXXXX").
    const auto isOurs = [&](const fs::path& path) {
      if (path.parent_path() != folder) return false;
      const std::string name = path.filename().string();
      return name == targetName || name == temporaryName || name.starts_with(temporaryName + ".");
    };

    fs::recursive_directory_iterator walk(root, fs::directory_options::none, error);
    if (error) throw ArchiveError("couldn't read " + root.string() + ": " + error.message());
    for (; walk != fs::recursive_directory_iterator(); walk.increment(error)) {
      if (error) throw ArchiveError("couldn't read the folder: " + error.message());
      if (stop.stop_requested()) throw ArchiveError("stopped");
      const fs::path& path = walk->path();
      const std::string leaf = path.filename().string();
      if (isOurs(path) || file_io::isAtomicWriteTemporary(leaf)) {
        if (walk->is_directory(error) && !walk->is_symlink(error)) walk.disable_recursion_pending();
        continue;
      }
      const std::string relative = path.lexically_relative(root).generic_string();
      const std::string name = top + "/" + relative;
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) {
        // Gone since it was listed: nothing of it to keep.
        if (errno != ENOENT) leftOut.push_back({relative, std::strerror(errno)});
        walk.disable_recursion_pending();
        continue;
      }
      if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) {
        if (auto reason = unreadable(path.string(), S_ISDIR(st.st_mode))) {
          leftOut.push_back({relative, std::move(*reason)});
          if (S_ISDIR(st.st_mode)) walk.disable_recursion_pending();
          continue;
        }
      }
      if (S_ISDIR(st.st_mode)) {
        writer.addFolder(name, st, st.st_mode & 07777);
      } else if (S_ISREG(st.st_mode)) {
        writer.addFile(name, path.string(), st);
      } else if (S_ISLNK(st.st_mode)) {
        const fs::path link = fs::read_symlink(path, error);
        if (error) throw ArchiveError("couldn't read the link " + path.string() + ": " + error.message());
        writer.addLink(name, link.string(), st);
      }
      // Sockets, FIFOs and devices are no data.
    }
    if (error) throw ArchiveError("couldn't read the folder: " + error.message());
    std::set<std::string> extraFolders;
    for (const Extra& extra : options.extras) {
      // Read where its links lead: a settings file may be a link into a
      // folder of the user's configuration files.
      const std::string file = fs::canonical(extra.path, error).string();
      struct stat st {};
      if (error || ::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error.clear();
        continue;
      }
      const fs::path name = fs::path(extra.name).lexically_normal();
      if (auto reason = unreadable(file, false)) {
        leftOut.push_back({name.generic_string(), std::move(*reason)});
        continue;
      }
      std::string folderName = top;
      for (const fs::path& part : name.parent_path()) {
        folderName += "/" + part.string();
        if (extraFolders.insert(folderName).second) writer.addFolder(folderName, st, topFolderMode);
      }
      writer.addFile(top + "/" + name.generic_string(), file, st);
    }
    if (options.afterWalk) options.afterWalk(stop);
    if (stop.stop_requested()) throw ArchiveError("stopped");

    if (libzip().close(archive) != 0) throw ArchiveError("couldn't write the archive: " + archiveMessage(archive));
    archive = nullptr;
    syncFile(temporary);
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
      throw ArchiveError("couldn't save the archive: " + std::string(std::strerror(errno)));
    }
    syncFolder(folder.string());
  } catch (...) {
    if (archive != nullptr) libzip().discard(archive);
    ::unlink(temporary.c_str());
    throw;
  }
  std::sort(leftOut.begin(), leftOut.end(), [](const LeftOut& a, const LeftOut& b) { return a.name < b.name; });
  return leftOut;
}

}  // namespace velmo::DataArchive
