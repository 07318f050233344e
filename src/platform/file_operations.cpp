#include "platform/file_operations.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>
#include <stdio.h>
#include <sys/xattr.h>

#include "core/file_io.h"
#include "core/paths.h"
#include "platform/desktop_layer.h"
#include "platform/layer_loader.h"

namespace velmo::file_operations {

namespace {

constexpr const char* tagsAttribute = "user.xdg.tags";

std::string errnoText(int error) { return std::strerror(error); }

}  // namespace

std::string existsMessage(const std::string& target) {
  return paths::shownPath(target) + " already exists; Velmo won't overwrite it.";
}

std::string intoItselfMessage(const std::string& source) { return paths::shownPath(source) + " can't be moved into itself."; }

namespace {

// Component by component: /a/bc is not inside /a/b.
bool within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}

// A field of /proc/self/mountinfo with its escapes ("\040" for a space)
// read back.
std::string unescaped(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string_view digits = field.substr(i + 1, 3);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

// Where a real path (no links) lies in its filesystem: the filesystem's
// device and the path inside it, the same under every mount that shows it
// (a bind mount shows a folder of a filesystem under another path). Read
// from the mount that holds the path: the deepest mount point above it, the
// last mounted there.
struct FilesystemPlace {
  std::string device;
  std::filesystem::path path;
};

std::optional<FilesystemPlace> filesystemPlace(const std::filesystem::path& real) {
  std::string table;
  try {
    table = file_io::readFile("/proc/self/mountinfo");
  } catch (const file_io::FileError&) {
    return std::nullopt;
  }
  std::optional<FilesystemPlace> found;
  std::size_t deepest = 0;
  std::size_t begin = 0;
  while (begin < table.size()) {
    std::size_t end = table.find('\n', begin);
    if (end == std::string::npos) end = table.size();
    const std::string_view line(table.data() + begin, end - begin);
    begin = end + 1;
    // ID, parent ID, major:minor, root, mount point, …
    std::vector<std::string_view> fields;
    for (std::size_t at = 0; at <= line.size() && fields.size() < 5;) {
      std::size_t space = line.find(' ', at);
      if (space == std::string_view::npos) space = line.size();
      fields.push_back(line.substr(at, space - at));
      at = space + 1;
    }
    if (fields.size() < 5) continue;
    const std::filesystem::path point = unescaped(fields[4]);
    const auto depth = static_cast<std::size_t>(std::distance(point.begin(), point.end()));
    if (!within(real, point) || depth < deepest) continue;
    deepest = depth;
    const std::filesystem::path rest = real.lexically_relative(point);
    std::filesystem::path inside = unescaped(fields[3]);
    if (!rest.empty() && rest != ".") inside /= rest;
    found = FilesystemPlace{std::string(fields[2]), inside.lexically_normal()};
  }
  return found;
}

}  // namespace

bool movesIntoItself(const std::string& source, const std::string& target) {
  struct stat info {};
  // Only a folder holds anything; a link is moved as the link.
  if (::lstat(source.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  // The target where links lead; the part of it yet to be made as written.
  std::error_code error;
  const std::filesystem::path whole = std::filesystem::weakly_canonical(target, error);
  if (error) return false;
  // The folder itself or one inside it is the target or one of its folders,
  // however they are named: by device and inode, which a bind mount (one
  // folder under two paths) shares too.
  for (std::filesystem::path place = whole;; place = place.parent_path()) {
    struct stat at {};
    if (::stat(place.c_str(), &at) == 0 && at.st_dev == info.st_dev && at.st_ino == info.st_ino) return true;
    if (!place.has_relative_path()) break;
  }
  // A folder inside it mounted elsewhere too (bound to another path) is
  // inside it under that path as well, though no folder above the target
  // is the folder: told by where both lie in their filesystem.
  const std::filesystem::path folder = std::filesystem::weakly_canonical(source, error);
  if (error) return false;
  const auto from = filesystemPlace(folder);
  const auto to = filesystemPlace(whole);
  return from && to && from->device == to->device && within(to->path, from->path);
}

namespace {

// Copies a file or link (or only the metadata, onto what exists) through
// GIO, which keeps the metadata; throws with GIO's reason.
void gioCopy(const std::string& source, const std::string& target, bool attributesOnly) {
  std::optional<std::string> problem;
  try {
    problem = DesktopLayer::get().copy(source, target, attributesOnly);
  } catch (const LayerLoader::Missing& missing) {
    throw std::runtime_error(missing.what());
  }
  if (problem) throw std::runtime_error(source + ": " + *problem);
}

// Copies a file or link to `target`, which must not exist: under a temporary
// name beside it first, which becomes `target` only once the copy is whole,
// so a copy cut short (a full disk, a read error) never stands under the
// real name. Throws FileOperationError when `target` exists, else with the
// reason.
void copyItem(const std::string& source, const std::string& target) {
  const std::string temporary = file_io::temporaryPathBeside(target);
  try {
    gioCopy(source, temporary, false);
  } catch (const std::runtime_error&) {
    ::unlink(temporary.c_str());
    throw;
  }
  const int error = file_io::renameNoReplace(temporary, target);
  if (error == 0) return;
  ::unlink(temporary.c_str());
  if (error == EEXIST) throw FileOperationError(existsMessage(target));
  throw std::runtime_error(target + ": " + errnoText(error));
}

// One item of a folder copied to another file system.
struct Copied {
  std::string source, target;
  bool folder = false;
};

// Copies the folder's tree to `target`, which must not exist, without
// following links: folders are made, files and links copied (GIO, with
// their metadata); folders get their own metadata once their contents are
// in. What was made is noted in `made`, parents before their contents.
// Throws with GIO's reason (or the system's) at the first item that fails.
void copyTree(const std::string& source, const std::string& target, std::vector<Copied>& made) {
  struct stat info {};
  if (::lstat(source.c_str(), &info) != 0) throw std::runtime_error(source + ": " + errnoText(errno));
  if (!S_ISDIR(info.st_mode)) {
    copyItem(source, target);
    made.push_back({source, target, false});
    return;
  }
  // Made with every permission of ours, so that its contents can go in; its
  // own come last.
  if (::mkdir(target.c_str(), 0700) != 0) {
    if (errno == EEXIST) throw FileOperationError(existsMessage(target));
    throw std::runtime_error(target + ": " + errnoText(errno));
  }
  made.push_back({source, target, true});
  DIR* folder = ::opendir(source.c_str());
  if (folder == nullptr) throw std::runtime_error(source + ": " + errnoText(errno));
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const int readError = errno;
  ::closedir(folder);
  if (readError != 0) throw std::runtime_error(source + ": " + errnoText(readError));
  for (const auto& name : names) copyTree(source + "/" + name, target + "/" + name, made);
  gioCopy(source, target, true);
}

// Removes what `made` lists (its sources or its targets), contents before
// their folders; a folder that holds something else meanwhile stays. The
// first item that stayed and why; nothing when everything went.
std::optional<std::string> removeAll(const std::vector<Copied>& made, bool sources) {
  std::optional<std::string> kept;
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    const std::string& path = sources ? it->source : it->target;
    if ((it->folder ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) != 0 && errno != ENOENT && !kept)
      kept = path + ": " + errnoText(errno);
  }
  return kept;
}

// A folder to another file system: copied whole first, and only then is the
// source removed, item by item as it was copied (so nothing put into it
// meanwhile is lost). On any failure the copy goes again and the source
// stays as it was.
void moveFolderAcross(const std::string& source, const std::string& target) {
  std::vector<Copied> made;
  try {
    copyTree(source, target, made);
  } catch (const FileOperationError&) {
    removeAll(made, false);
    throw;
  } catch (const std::runtime_error& failure) {
    const auto left = removeAll(made, false);
    throw FileOperationError("Couldn't move " + source + " to " + target + " (" + failure.what() + "). " + source +
                             " is as it was" +
                             (left ? "; part of the copy is left in " + target + "." : std::string(".")));
  }
  if (const auto kept = removeAll(made, true))
    throw FileOperationError("Copied " + source + " to " + target + ", but couldn't remove all of the original (" +
                             *kept + ").");
}

}  // namespace

void moveNoReplace(const std::string& source, const std::string& target) {
  // The rename refuses this too, but in the same words (EINVAL) as a file
  // system without the no-replace rename, whose copy would then copy the
  // folder into its own copy until the names grew too long.
  if (movesIntoItself(source, target)) throw FileOperationError(intoItselfMessage(source));
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return;
  const int error = errno;
  if (error == EEXIST) throw FileOperationError(existsMessage(target));
  if (error != EXDEV && error != EINVAL && error != ENOSYS)
    throw FileOperationError("Couldn't move " + source + " to " + target + ": " + errnoText(error) + ".");
  struct stat info {};
  if (::lstat(source.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    moveFolderAcross(source, target);
    return;
  }
  if (error != EXDEV) {
    // A file system without the no-replace rename: a hard link does as well.
    const int linked = file_io::renameNoReplace(source, target);
    if (linked == 0) return;
    if (linked == EEXIST) throw FileOperationError(existsMessage(target));
  }
  // Another file system (or one without hard links): copied whole, then the
  // source is removed.
  try {
    copyItem(source, target);
  } catch (const FileOperationError&) {
    throw;
  } catch (const std::runtime_error& failure) {
    throw FileOperationError("Couldn't move " + source + " to " + target + " (" + failure.what() + "). " + source +
                             " is as it was.");
  }
  if (::unlink(source.c_str()) != 0)
    throw FileOperationError("Copied " + source + " to " + target + ", but couldn't remove the original (" + source +
                             ": " + errnoText(errno) + ").");
}

void trash(const std::string& path) {
  std::optional<std::string> problem;
  try {
    problem = DesktopLayer::get().trash(path);
  } catch (const LayerLoader::Missing& missing) {
    throw FileOperationError("Couldn't move " + path + " to the Trash. " + missing.what());
  }
  if (problem) throw FileOperationError("Couldn't move " + path + " to the Trash: " + *problem + ".");
}

std::vector<std::string> readTags(const std::string& path) {
  std::vector<std::string> out;
  const ssize_t size = ::getxattr(path.c_str(), tagsAttribute, nullptr, 0);
  if (size <= 0) return out;
  std::string value(static_cast<std::size_t>(size), '\0');
  const ssize_t read = ::getxattr(path.c_str(), tagsAttribute, value.data(), value.size());
  if (read <= 0) return out;
  value.resize(static_cast<std::size_t>(read));
  std::size_t begin = 0;
  while (begin <= value.size()) {
    std::size_t end = value.find(',', begin);
    if (end == std::string::npos) end = value.size();
    if (end > begin) out.push_back(value.substr(begin, end - begin));
    begin = end + 1;
  }
  return out;
}

void writeTags(const std::string& path, const std::vector<std::string>& tags) {
  std::string value;
  for (const auto& tag : tags) {
    if (tag.find(',') != std::string::npos)
      throw FileOperationError("“" + tag + "” can't be a tag: tags can't hold a comma.");
    if (!value.empty()) value.push_back(',');
    value += tag;
  }
  const int result = value.empty() ? ::removexattr(path.c_str(), tagsAttribute)
                                   : ::setxattr(path.c_str(), tagsAttribute, value.data(), value.size(), 0);
  if (result == 0 || (value.empty() && errno == ENODATA)) return;
  const int error = errno;
  if (error == ENOTSUP)
    throw FileOperationError("Couldn't tag " + path + ": its file system doesn't keep tags.");
  throw FileOperationError("Couldn't tag " + path + ": " + errnoText(error) + ".");
}

}  // namespace velmo::file_operations
