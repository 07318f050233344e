#include "app/shell/instance_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace velmo::InstanceSocket {

namespace {

constexpr std::string_view kHeader = "velmo-args 1\n";
constexpr int kReplyLimitMs = 5000;

// A folder only this user can enter, owned by this user.
bool isPrivateFolder(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

// Reads "<digits>\n" at `pos`; nothing while the line is incomplete.
std::optional<std::size_t> readNumber(std::string_view message, std::size_t& pos) {
  const auto end = message.find('\n', pos);
  if (end == std::string_view::npos) {
    if (message.size() - pos > 20) throw std::invalid_argument("number too long");
    return std::nullopt;
  }
  std::size_t value = 0;
  const char* first = message.data() + pos;
  const char* last = message.data() + end;
  auto [ptr, error] = std::from_chars(first, last, value);
  if (error != std::errc() || ptr != last || first == last) throw std::invalid_argument("not a number");
  pos = end + 1;
  return value;
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<std::string> runtimeFolder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    if (isPrivateFolder(runtime)) return std::string(runtime);
  }
  // Without a runtime folder: one of our own in the temporary folder, made
  // private, and trusted only when it is ours and private (another user
  // may have made it first).
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder =
      std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/velmo-" + std::to_string(::getuid());
  ::mkdir(folder.c_str(), 0700);
  if (isPrivateFolder(folder)) return folder;
  return std::nullopt;
}

std::string socketPath(const std::string& folder) { return folder + "/velmo.socket"; }
std::string lockPath(const std::string& folder) { return folder + "/velmo.lock"; }

std::string encode(const std::vector<std::string>& arguments) {
  std::string message(kHeader);
  message += std::to_string(arguments.size()) + "\n";
  for (const std::string& argument : arguments) {
    message += std::to_string(argument.size()) + "\n";
    message += argument;
  }
  return message;
}

std::optional<std::vector<std::string>> decode(std::string_view message) {
  if (message.size() < kHeader.size()) {
    if (kHeader.substr(0, message.size()) != message) throw std::invalid_argument("not a hand-over");
    return std::nullopt;
  }
  if (message.substr(0, kHeader.size()) != kHeader) throw std::invalid_argument("not a hand-over");
  std::size_t pos = kHeader.size();
  const auto count = readNumber(message, pos);
  if (!count) return std::nullopt;
  if (*count > maximumMessage) throw std::invalid_argument("too many arguments");
  std::vector<std::string> arguments;
  for (std::size_t i = 0; i < *count; ++i) {
    const auto size = readNumber(message, pos);
    if (!size) return std::nullopt;
    if (*size > maximumMessage) throw std::invalid_argument("argument too long");
    if (message.size() - pos < *size) return std::nullopt;
    arguments.emplace_back(message.substr(pos, *size));
    pos += *size;
  }
  if (pos != message.size()) throw std::invalid_argument("trailing bytes");
  return arguments;
}

bool forward(const std::string& socketPath, const std::vector<std::string>& arguments) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            writeAll(fd, encode(arguments));
  if (ok) {
    // The listener confirms once it has taken the arguments.
    ::shutdown(fd, SHUT_WR);
    pollfd waiting{fd, POLLIN, 0};
    char reply[3] = {};
    ok = ::poll(&waiting, 1, kReplyLimitMs) == 1 && ::recv(fd, reply, sizeof reply, 0) == 3 &&
         std::string_view(reply, 3) == "ok\n";
  }
  ::close(fd);
  return ok;
}

std::vector<std::string> links(int argc, char** argv) {
  std::vector<std::string> result;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const auto colon = argument.find(':');
    if (argument.empty() || argument[0] == '-' || colon == std::string::npos || colon == 0) continue;
    result.push_back(argument);
  }
  return result;
}

}  // namespace velmo::InstanceSocket
