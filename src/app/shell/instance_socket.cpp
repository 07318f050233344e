#include "app/shell/instance_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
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

// The longest number the wire form holds, in digits.
constexpr std::size_t kLongestNumber = 20;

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

std::optional<std::vector<std::string>> decode(std::string_view message) { return Decoder().feed(message); }

std::optional<std::vector<std::string>> Decoder::feed(std::string_view bytes) {
  total_ += bytes.size();
  if (total_ > maximumMessage + 64) throw std::invalid_argument("too long");
  while (!bytes.empty()) {
    switch (stage_) {
      case Stage::header: {
        const std::size_t n = std::min(bytes.size(), kHeader.size() - matched_);
        if (bytes.substr(0, n) != kHeader.substr(matched_, n)) throw std::invalid_argument("not a hand-over");
        matched_ += n;
        bytes.remove_prefix(n);
        if (matched_ == kHeader.size()) stage_ = Stage::count;
        break;
      }
      case Stage::count:
      case Stage::size: {
        const std::size_t end = bytes.find('\n');
        digits_.append(bytes.substr(0, end));
        if (digits_.size() > kLongestNumber) throw std::invalid_argument("number too long");
        if (end == std::string_view::npos) {
          bytes = {};
          break;
        }
        bytes.remove_prefix(end + 1);
        std::size_t value = 0;
        const char* first = digits_.data();
        const char* last = first + digits_.size();
        const auto [ptr, error] = std::from_chars(first, last, value);
        if (error != std::errc() || ptr != last || first == last) throw std::invalid_argument("not a number");
        digits_.clear();
        if (value > maximumMessage) throw std::invalid_argument("number too large");
        if (stage_ == Stage::count) {
          count_ = value;
          stage_ = count_ == 0 ? Stage::done : Stage::size;
        } else {
          size_ = value;
          arguments_.emplace_back().reserve(size_);
          stage_ = Stage::argument;
          if (size_ == 0) endArgument();
        }
        break;
      }
      case Stage::argument: {
        std::string& argument = arguments_.back();
        const std::size_t n = std::min(bytes.size(), size_ - argument.size());
        argument.append(bytes.substr(0, n));
        bytes.remove_prefix(n);
        if (argument.size() == size_) endArgument();
        break;
      }
      case Stage::done:
        throw std::invalid_argument("trailing bytes");
    }
  }
  if (stage_ != Stage::done) return std::nullopt;
  return arguments_;
}

void Decoder::endArgument() { stage_ = arguments_.size() == count_ ? Stage::done : Stage::size; }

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
