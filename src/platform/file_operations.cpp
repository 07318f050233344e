#include "platform/file_operations.h"

#include <gio/gio.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/xattr.h>

namespace velmo::file_operations {

namespace {

constexpr const char* tagsAttribute = "user.xdg.tags";

std::string errnoText(int error) { return std::strerror(error); }

}  // namespace

std::string existsMessage(const std::string& target) { return target + " already exists; Velmo won't overwrite it."; }

void moveNoReplace(const std::string& source, const std::string& target) {
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return;
  const int error = errno;
  if (error == EEXIST) throw FileOperationError(existsMessage(target));
  if (error != EXDEV && error != EINVAL && error != ENOSYS)
    throw FileOperationError("Couldn't move " + source + " to " + target + ": " + errnoText(error) + ".");
  // Another file system (or one without the no-replace rename): GIO copies
  // and removes the source, and without G_FILE_COPY_OVERWRITE it refuses a
  // target that exists.
  GFile* from = g_file_new_for_path(source.c_str());
  GFile* to = g_file_new_for_path(target.c_str());
  GError* gerror = nullptr;
  const gboolean ok = g_file_move(from, to, static_cast<GFileCopyFlags>(G_FILE_COPY_NOFOLLOW_SYMLINKS | G_FILE_COPY_ALL_METADATA),
                                  nullptr, nullptr, nullptr, &gerror);
  g_object_unref(from);
  g_object_unref(to);
  if (ok) return;
  const bool exists = g_error_matches(gerror, G_IO_ERROR, G_IO_ERROR_EXISTS);
  const std::string detail = gerror != nullptr ? gerror->message : "";
  g_clear_error(&gerror);
  if (exists) throw FileOperationError(existsMessage(target));
  throw FileOperationError("Couldn't move " + source + " to " + target + ": " + detail + ".");
}

void trash(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  const gboolean ok = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (ok) return;
  const std::string detail = error != nullptr ? error->message : "";
  g_clear_error(&error);
  throw FileOperationError("Couldn't move " + path + " to the Trash: " + detail + ".");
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
