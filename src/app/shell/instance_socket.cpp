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

#include "core/paths.h"

namespace velmo::InstanceSocket {

namespace {

constexpr std::string_view kHeader = "velmo-args 1\n";

// The longest number the wire form holds, in digits.
constexpr std::size_t kLongestNumber = 20;

// Waits until `fd` is ready for `events` or the deadline passes; false then.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd waiting{fd, events, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace

std::optional<std::string> runtimeFolder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    if (paths::isPrivateFolder(runtime)) return std::string(runtime);
  }
  // Without a runtime folder: one of our own in the temporary folder, made
  // private, and trusted only when it is ours and private (another user
  // may have made it first).
  const std::string ours = paths::appending(paths::temporaryDirectory(), "velmo-" + std::to_string(::getuid()));
  if (auto folder = paths::privateFolder(ours)) return folder;
  // Taken: one in the user's own cache folder, which nobody else can make,
  // so that there is still one app. A socket's path has a short limit.
  const std::string cache = paths::xdgCacheHome();
  ::mkdir(cache.c_str(), 0700);
  const std::string folder = paths::appending(cache, "velmo-runtime");
  if (socketPath(folder).size() >= sizeof(sockaddr_un{}.sun_path)) return std::nullopt;
  return paths::privateFolder(folder);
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

Delivery forward(const std::string& socketPath, const std::vector<std::string>& arguments,
                 std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof address.sun_path) return Delivery::nobodyListens;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  // Every step waits at most until the deadline: an app that is stuck may
  // leave the connection unaccepted (its backlog full) or its input unread.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Delivery::nobodyListens;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  while (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno == EINTR) continue;
    // The listener's backlog is full: it is there but not accepting.
    if (errno == EAGAIN) {
      if (std::chrono::steady_clock::now() >= deadline) return Delivery::noAnswer;
      ::poll(nullptr, 0, 10);
      continue;
    }
    if (errno == EINPROGRESS) {
      int error = 0;
      socklen_t size = sizeof error;
      if (!waitFor(fd, POLLOUT, deadline)) return Delivery::noAnswer;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return Delivery::nobodyListens;
      break;
    }
    return Delivery::nobodyListens;
  }

  const std::string message = encode(arguments);
  std::string_view left(message);
  while (!left.empty()) {
    const ssize_t n = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      left.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Delivery::noAnswer;
    if (!waitFor(fd, POLLOUT, deadline)) return Delivery::noAnswer;
  }
  // The listener confirms once it has taken the arguments.
  ::shutdown(fd, SHUT_WR);
  std::string reply;
  char buffer[4];
  while (reply.size() < 3) {
    if (!waitFor(fd, POLLIN, deadline)) return Delivery::noAnswer;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  return reply == "ok\n" ? Delivery::taken : Delivery::noAnswer;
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
