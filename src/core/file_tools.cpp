#include "core/file_tools.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>

#include "core/file_io.h"
#include "core/head_tail_buffer.h"
#include "core/paths.h"
#include "core/secret_links.h"
#include "core/shell_tool.h"
#include "core/text.h"

namespace velmo {

namespace {

using file_io::FileError;

[[noreturn]] void failAt(const std::string& what, const std::string& path, int error) {
  throw FileError("Could not " + what + " \"" + path + "\": " + std::system_category().message(error) + ".");
}

JSON stringSchema() { return JSON::object({{"type", "string"}}); }

using file_io::Descriptor;

// Opens a file for reading only when it is a regular file, so that a pipe, a
// device such as /dev/zero or a socket never blocks or floods a tool.
std::unique_ptr<Descriptor> openRegularFile(const std::string& path, struct stat& info) {
  if (::stat(path.c_str(), &info) != 0) failAt("read the file", path, errno);
  if (S_ISDIR(info.st_mode)) failAt("read the file", path, EISDIR);
  if (!S_ISREG(info.st_mode)) throw ToolFailure(path + " is not a regular file.");
  int fd;
  do {
    // Non-blocking, so that a file swapped for a pipe meanwhile cannot hang the open.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) failAt("read the file", path, errno);
  auto descriptor = std::make_unique<Descriptor>(fd);
  if (::fstat(fd, &info) != 0) failAt("read the file", path, errno);
  if (!S_ISREG(info.st_mode)) throw ToolFailure(path + " is not a regular file.");
  return descriptor;
}

// Reads up to `size` bytes (fewer only at the end of the file).
std::size_t readSome(int fd, char* into, std::size_t size, const std::string& path) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, into + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      failAt("read the file", path, errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// The rest of an open file, stopping once `cap` bytes were read.
std::string readRest(int fd, const struct stat& info, const std::string& path, std::size_t cap = SIZE_MAX) {
  std::string bytes;
  bytes.reserve(std::min<std::size_t>(static_cast<std::size_t>(info.st_size), cap));
  std::array<char, 65536> buffer;
  while (bytes.size() < cap) {
    const std::size_t n = readSome(fd, buffer.data(), std::min(buffer.size(), cap - bytes.size()), path);
    if (n == 0) break;
    bytes.append(buffer.data(), n);
  }
  return bytes;
}

// The same rule for the file actually opened: a link swapped between the
// check above and the open cannot slip a key file through.
void refuseSecretDescriptor(int fd) {
  std::array<char, PATH_MAX> target{};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size() - 1);
  if (n > 0 && SecretFiles::isSecret(std::string_view(target.data(), static_cast<std::size_t>(n))))
    throw ToolFailure(std::string(SecretFiles::refusal));
  if (SecretLinks::isLinkToSecret(fd)) throw ToolFailure(std::string(SecretFiles::refusal));
}

// A file marked read-only is never replaced (file_io::isReadOnly).
void refuseReadOnly(const std::string& path) {
  if (file_io::isReadOnly(path)) throw ToolFailure(file_io::readOnlyRefusal(paths::shownPath(path)));
}

std::int64_t positiveMember(const JSON& arguments, std::string_view name, std::int64_t fallback) {
  const JSON* member = arguments.find(name);
  const auto value = member ? member->intValue() : std::nullopt;
  if (!value) return fallback;
  return *value < 1 ? 1 : *value;
}

}  // namespace

// --- read_file -----------------------------------------------------------------

JSON ReadFileTool::parameters() const {
  return JSON::object({
      {"type", "object"},
      {"properties",
       JSON::object({
           {"path", JSON::object({{"type", "string"},
                                  {"description", "Absolute, ~/, or relative to the working directory."}})},
           {"offset", JSON::object({{"type", "integer"}, {"description", "1-based line to start at."}})},
           {"limit", JSON::object({{"type", "integer"}, {"description", "Maximum lines to return (default 500)."}})},
       })},
      {"required", JSON::array({"path"})},
  });
}

ToolResult ReadFileTool::run(const JSON& arguments, const ToolContext& context) const {
  const std::string path = context.resolve(requiredString(arguments, "path"));
  if (SecretLinks::holdsSecret(path)) throw ToolFailure(std::string(SecretFiles::refusal));

  struct stat info {};
  const auto fd = openRegularFile(path, info);
  refuseSecretDescriptor(fd->get());
  std::array<char, 65536> buffer;
  static_assert(sizeof buffer >= binaryProbeBytes);
  std::size_t got = readSome(fd->get(), buffer.data(), binaryProbeBytes, path);
  if (std::memchr(buffer.data(), 0, got) != nullptr) throw ToolFailure(path + " is a binary file.");

  const std::int64_t offset = positiveMember(arguments, "offset", defaultOffset);
  const std::int64_t limit = positiveMember(arguments, "limit", defaultLimit);
  const std::int64_t last = offset > INT64_MAX - limit ? INT64_MAX : offset + limit - 1;

  // The file is read once from start to end; only the lines of the window
  // are kept, and of a window too long to show only its start and end.
  HeadTailBuffer window(1024 * 1024);
  std::int64_t line = 1;
  const auto startLine = [&] {
    if (line < offset || line > last) return;
    if (line > offset) window.append("\n");
    window.append(std::to_string(line));
    window.append("\t");
  };
  startLine();
  while (got > 0) {
    std::size_t position = 0;
    while (position < got) {
      const char* start = buffer.data() + position;
      const auto* newline = static_cast<const char*>(std::memchr(start, '\n', got - position));
      const std::size_t end = newline ? static_cast<std::size_t>(newline - buffer.data()) : got;
      if (line >= offset && line <= last) window.append(std::string_view(start, end - position));
      if (!newline) break;
      ++line;
      startLine();
      position = end + 1;
    }
    got = readSome(fd->get(), buffer.data(), buffer.size(), path);
  }
  const std::int64_t lines = line;

  if (offset > lines) throw ToolFailure("The file has " + std::to_string(lines) + " lines.");
  const std::int64_t taken = std::min(limit, lines - offset + 1);
  const std::int64_t end = offset - 1 + taken;
  std::string note;
  if (end < lines)
    note = "\n… " + std::to_string(lines - end) + " more lines. Continue with offset " + std::to_string(end + 1) + ".";

  if (window.complete()) return ToolResult::ok(truncate(text::decodeUTF8Lossy(window.head()) + note, outputLimit));
  return ToolResult::ok(truncate(text::decodeUTF8Lossy(window.head()), window.droppedScalars(),
                                 text::decodeUTF8Lossy(window.tail()) + note, outputLimit));
}

// --- list_directory ------------------------------------------------------------

JSON ListDirectoryTool::parameters() const {
  return JSON::object({
      {"type", "object"},
      {"properties", JSON::object({{"path", JSON::object({{"type", "string"},
                                                          {"description", "Defaults to the working directory."}})}})},
  });
}

ToolResult ListDirectoryTool::run(const JSON& arguments, const ToolContext& context) const {
  std::string requested = ".";
  if (const JSON* member = arguments.find("path"))
    if (const auto* s = member->string()) requested = *s;
  const std::string path = context.resolve(requested);

  DIR* folder = ::opendir(path.c_str());
  if (!folder) failAt("list the folder", path, errno);
  std::vector<std::string> names;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(folder);
    if (!entry) {
      const int error = errno;
      ::closedir(folder);
      if (error != 0) failAt("list the folder", path, error);
      break;
    }
    const std::string_view raw(entry->d_name);
    if (raw == "." || raw == "..") continue;
    bool isFolder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      isFolder = ::fstatat(::dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    }
    // A name with a line break or bytes that are no UTF-8 is shown in a form
    // the tools take back, never as a different name.
    names.push_back(paths::shownName(raw) + (isFolder ? "/" : ""));
  }
  if (names.empty()) return ToolResult::ok("(empty)");

  // Byte order of UTF-8 is code-point order.
  std::sort(names.begin(), names.end());
  const std::size_t shown = std::min(names.size(), entryLimit);
  std::string text;
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) text += "\n";
    text += names[i];
  }
  if (names.size() > entryLimit) text += "\n… " + std::to_string(names.size() - entryLimit) + " more";
  return ToolResult::ok(std::move(text));
}

// --- view_image ----------------------------------------------------------------

JSON ViewImageTool::parameters() const {
  return JSON::object({
      {"type", "object"},
      {"properties", JSON::object({{"path", stringSchema()}})},
      {"required", JSON::array({"path"})},
  });
}

std::optional<std::string> ViewImageTool::mimeType(std::string_view extension) {
  const std::string lower = text::lowercased(extension);
  if (lower == "png") return "image/png";
  if (lower == "jpg" || lower == "jpeg") return "image/jpeg";
  if (lower == "gif") return "image/gif";
  if (lower == "webp") return "image/webp";
  return std::nullopt;
}

ToolResult ViewImageTool::run(const JSON& arguments, const ToolContext& context) const {
  const std::string path = context.resolve(requiredString(arguments, "path"));
  // This tool needs no approval, so a key file must not reach the model as
  // a picture ("key.png" linked to a private key).
  if (SecretLinks::holdsSecret(path)) throw ToolFailure(std::string(SecretFiles::refusal));
  const auto type = mimeType(paths::extension(path));
  if (!type) throw ToolFailure("Only PNG, JPEG, GIF and WebP images are supported.");

  struct stat info {};
  const auto fd = openRegularFile(path, info);
  refuseSecretDescriptor(fd->get());
  // Refused by its size before reading; a file that grows meanwhile is still caught.
  if (static_cast<std::uint64_t>(info.st_size) > largestImage) throw ToolFailure("The image is larger than 20 MB.");
  std::string bytes = readRest(fd->get(), info, path, largestImage + 1);
  if (bytes.size() > largestImage) throw ToolFailure("The image is larger than 20 MB.");

  return ToolResult{"Attached " + paths::lastComponent(path) + ".", {ToolImage{std::move(bytes), *type}}, false};
}

// --- write_file ----------------------------------------------------------------

JSON WriteFileTool::parameters() const {
  return JSON::object({
      {"type", "object"},
      {"properties", JSON::object({{"path", stringSchema()}, {"content", stringSchema()}})},
      {"required", JSON::array({"path", "content"})},
  });
}

ToolResult WriteFileTool::run(const JSON& arguments, const ToolContext& context) const {
  const std::string path = context.resolve(requiredString(arguments, "path"));
  const std::string content = requiredString(arguments, "content");
  // Keys and tokens are as closed to writing as to reading and editing.
  if (SecretLinks::holdsSecret(path)) throw ToolFailure(std::string(SecretFiles::refusal));
  const std::string folder = paths::deletingLastComponent(path);
  if (!folder.empty() && folder != "/") file_io::createDirectories(folder);
  // Through links, as read_file reads: also a link that leads to no file yet
  // stays a link, and the file is made where it leads.
  const std::string target = file_io::writeTarget(path);
  if (target != path && SecretLinks::holdsSecret(target)) throw ToolFailure(std::string(SecretFiles::refusal));
  refuseReadOnly(path);
  // Atomic, and an existing file keeps its permission bits.
  file_io::writeFileAtomically(target, content);
  return ToolResult::ok("Wrote " + std::to_string(content.size()) + " bytes to " + paths::shownPath(path) + ".");
}

// --- edit_file -----------------------------------------------------------------

JSON EditFileTool::parameters() const {
  return JSON::object({
      {"type", "object"},
      {"properties",
       JSON::object({{"path", stringSchema()}, {"old_string", stringSchema()}, {"new_string", stringSchema()}})},
      {"required", JSON::array({"path", "old_string", "new_string"})},
  });
}

ToolResult EditFileTool::run(const JSON& arguments, const ToolContext& context) const {
  const std::string path = context.resolve(requiredString(arguments, "path"));
  const std::string oldString = requiredString(arguments, "old_string");
  const std::string newString = requiredString(arguments, "new_string");
  if (oldString.empty()) throw ToolFailure("old_string is empty.");
  // Keys and tokens are as closed to editing as to reading: the count of
  // matches alone would let the model probe them.
  if (SecretLinks::holdsSecret(path)) throw ToolFailure(std::string(SecretFiles::refusal));

  struct stat info {};
  const auto fd = openRegularFile(path, info);
  refuseSecretDescriptor(fd->get());
  refuseReadOnly(path);
  if (static_cast<std::uint64_t>(info.st_size) > largestFile) throw ToolFailure(std::string(tooLarge));
  // A file that grows meanwhile is still caught.
  std::string text = readRest(fd->get(), info, path, largestFile + 1);
  if (text.size() > largestFile) throw ToolFailure(std::string(tooLarge));
  if (!text::isValidUTF8(text)) throw FileError("Could not read the file \"" + path + "\" as UTF-8 text.");

  std::size_t count = 0;
  std::size_t found = std::string::npos;
  for (std::size_t at = text.find(oldString); at != std::string::npos; at = text.find(oldString, at + oldString.size())) {
    if (count == 0) found = at;
    ++count;
  }
  if (count == 0) throw ToolFailure("old_string wasn't found.");
  if (count > 1)
    throw ToolFailure("old_string appears " + std::to_string(count) + " times; include more surrounding text.");

  text.replace(found, oldString.size(), newString);
  file_io::writeFileAtomically(path, text);
  return ToolResult::ok("Edited " + paths::shownPath(path) + ".");
}

// --- StandardTools -------------------------------------------------------------

const std::vector<std::shared_ptr<const AgentTool>>& StandardTools::all() {
  static const std::vector<std::shared_ptr<const AgentTool>> tools = {
      std::make_shared<ReadFileTool>(),  std::make_shared<ListDirectoryTool>(), std::make_shared<ViewImageTool>(),
      std::make_shared<WriteFileTool>(), std::make_shared<EditFileTool>(),      std::make_shared<BashTool>(),
  };
  return tools;
}

}  // namespace velmo
