#include "core/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "core/cancellation.h"
#include "core/process.h"
#include "core/text.h"

namespace velmo {

namespace {

using Clock = std::chrono::steady_clock;

// A browser sends its request at once; a connection that stays silent this
// long is closed without an answer.
constexpr auto silentLimit = std::chrono::seconds(30);
// After the reply, what the client still sends is read and dropped for at
// most this long before the socket closes, so that unread request bytes do
// not turn the close into a reset that loses the reply.
constexpr auto lingerLimit = std::chrono::seconds(2);
// Connections open at once; a new one beyond them takes the place of the
// oldest silent one.
constexpr std::size_t maxOpenConnections = 64;
constexpr std::size_t receiveLimit = 16384;

std::string errnoText(int error) { return std::strerror(error); }

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Characters a path or query may hold as they are (RFC 3986): unreserved,
// sub-delimiters, ":", "@", "/", "?" and "%" (checked separately).
bool isURLCharacter(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/?%").find(c) != std::string_view::npos;
}

std::optional<std::string> strictPercentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      out.push_back(static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  if (!text::isValidUTF8(out)) return std::nullopt;
  return out;
}

void sendAll(int fd, std::string_view bytes) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!bytes.empty() && Clock::now() < deadline) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 200);
      continue;
    }
    return;  // the client went away
  }
}

struct Connection {
  enum class Stage {
    silent,    // nothing received yet
    awaiting,  // a redirect that waits for the sign-in's decision
    answered,  // the reply went out; only draining remains
  };
  int fd;
  Clock::time_point deadline;
  Stage stage;
  bool inputEnded = false;  // the client sends no more (it may still read)
};

std::string htmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// Sends the reply and ends the sending side; what the client still sends
// is drained for a moment.
void answer(Connection& c, std::string_view reply) {
  sendAll(c.fd, reply);
  ::shutdown(c.fd, SHUT_WR);
  c.stage = Connection::Stage::answered;
  c.deadline = Clock::now() + lingerLimit;
}

}  // namespace

LoopbackListener::LoopbackListener() {
  process::ignoreSIGPIPE();
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listenFd_ < 0) {
    throw LoopbackError("Couldn't open a local port for the sign-in: " + errnoText(errno) + ".");
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(listenFd_);
    listenFd_ = -1;
    throw LoopbackError("Couldn't open a local port for the sign-in: " + errnoText(error) + ".");
  }
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    const int error = errno;
    ::close(listenFd_);
    listenFd_ = -1;
    throw LoopbackError("Couldn't open a local port for the sign-in: " + errnoText(error) + ".");
  }
}

LoopbackListener::~LoopbackListener() { cancel(); }

std::uint16_t LoopbackListener::start() {
  if (listenFd_ < 0) throw LoopbackError("The sign-in's local port is already closed.");
  if (::listen(listenFd_, 16) != 0) {
    throw LoopbackError("Couldn't listen on 127.0.0.1 for the sign-in: " + errnoText(errno) + ".");
  }
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    throw LoopbackError("Couldn't listen on 127.0.0.1 for the sign-in: " + errnoText(errno) + ".");
  }
  if (!thread_.joinable()) {
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }
  return ntohs(bound.sin_port);
}

void LoopbackListener::cancel() {
  if (thread_.joinable()) {
    thread_.request_stop();
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(wakeFd_, &one, sizeof one);
    thread_.join();
  }
  if (listenFd_ >= 0) ::close(listenFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  listenFd_ = -1;
  wakeFd_ = -1;
}

std::optional<LoopbackListener::Parameters> LoopbackListener::waitForCallback(std::chrono::duration<double> timeout,
                                                                              std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (received_) return received_;
  waiting_ = true;
  handed_.reset();
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
  delivered_.wait_until(lock, stop, deadline, [&] { return handed_.has_value(); });
  waiting_ = false;
  if (handed_) return std::exchange(handed_, std::nullopt);
  if (stop.stop_requested()) throw CancellationError();
  return std::nullopt;
}

void LoopbackListener::deliver(Parameters parameters) {
  {
    std::lock_guard lock(mutex_);
    if (waiting_ && !handed_) {
      handed_ = std::move(parameters);
    } else {
      received_ = std::move(parameters);
    }
  }
  delivered_.notify_all();
}

void LoopbackListener::answerSignedIn() { decide(replyMessage("200 OK", successBody)); }

void LoopbackListener::answerFailed(std::string_view reason) { decide(replyMessage("200 OK", failurePage(reason))); }

void LoopbackListener::decide(std::string page) {
  {
    std::lock_guard lock(mutex_);
    if (decision_) return;
    decision_ = std::move(page);
  }
  if (wakeFd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(wakeFd_, &one, sizeof one);
  }
}

std::optional<std::string> LoopbackListener::decidedPage() {
  std::lock_guard lock(mutex_);
  return decision_;
}

std::string LoopbackListener::failurePage(std::string_view reason) {
  std::string page = "<h2>Sign-in didn't complete</h2>";
  if (!reason.empty()) page.append("<p>").append(htmlEscaped(reason)).append("</p>");
  page.append("<p>You can close this tab.</p>");
  return page;
}

std::optional<LoopbackListener::Parameters> LoopbackListener::queryParameters(std::string_view target) {
  if (target.empty() || target.front() != '/') return std::nullopt;
  // Everything after a "#" is a fragment; a second "#" cannot be in a URL.
  std::string_view rest = target;
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    const std::string_view fragment = rest.substr(hash + 1);
    if (fragment.find('#') != std::string_view::npos) return std::nullopt;
    for (char c : fragment) {
      if (!isURLCharacter(c)) return std::nullopt;
    }
    rest = rest.substr(0, hash);
  }
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (!isURLCharacter(rest[i])) return std::nullopt;
    if (rest[i] == '%' && (i + 2 >= rest.size() || !isHex(rest[i + 1]) || !isHex(rest[i + 2]))) return std::nullopt;
  }
  Parameters parameters;
  const auto question = rest.find('?');
  if (question == std::string_view::npos) return parameters;
  std::string_view query = rest.substr(question + 1);
  while (true) {
    const auto amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    const auto equals = item.find('=');
    auto name = strictPercentDecoded(item.substr(0, equals));
    auto value = equals == std::string_view::npos ? std::optional<std::string>("")
                                                  : strictPercentDecoded(item.substr(equals + 1));
    if (!name || !value) return std::nullopt;
    parameters[*name] = *value;
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return parameters;
}

std::string LoopbackListener::replyMessage(std::string_view status, std::string_view body) {
  std::string page = "<!doctype html><meta charset=utf-8><title>Velmo</title><body style=\"font: 15px system-ui; "
                     "margin: 40px\">";
  page.append(body).append("</body>");
  std::string message = "HTTP/1.1 ";
  message.append(status).append("\r\n");
  message.append("Content-Type: text/html; charset=utf-8\r\n");
  message.append("Content-Length: ").append(std::to_string(page.size())).append("\r\n");
  message.append("Connection: close\r\n\r\n");
  message.append(page);
  return message;
}

std::optional<std::string> LoopbackListener::handle(std::string_view received) {
  const std::string text = text::decodeUTF8Lossy(received);
  // The request target is the second word of the request line; nothing else
  // of the request is looked at.
  std::string_view target;
  int word = 0;
  std::string_view rest = text;
  while (!rest.empty() && word < 2) {
    const auto start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const auto end = rest.find(' ');
    const std::string_view piece = rest.substr(0, end);
    if (++word == 2) target = piece;
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  if (target.starts_with(callbackPath)) {
    if (auto parameters = queryParameters(target)) {
      // Not even a redirect that carries an error is answered before the
      // sign-in has looked at it: it may not be this sign-in's at all.
      deliver(std::move(*parameters));
      return decidedPage();
    }
  }
  return replyMessage("404 Not Found", notFoundBody);
}

void LoopbackListener::serve(std::stop_token stop) {
  ::pthread_setname_np(::pthread_self(), "velmo.loopback");
  std::vector<Connection> connections;
  std::vector<char> buffer(receiveLimit);
  while (!stop.stop_requested()) {
    std::vector<pollfd> polled;
    polled.push_back({wakeFd_, POLLIN, 0});
    polled.push_back({listenFd_, POLLIN, 0});
    auto next = Clock::now() + silentLimit;
    for (const Connection& c : connections) {
      polled.push_back({c.fd, static_cast<short>(c.inputEnded ? 0 : POLLIN), 0});
      // A redirect waits for the decision however long the sign-in takes.
      if (c.stage != Connection::Stage::awaiting) next = std::min(next, c.deadline);
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    const int ready = ::poll(polled.data(), polled.size(), static_cast<int>(std::max<long long>(wait, 0) + 1));
    if (ready < 0 && errno != EINTR) break;
    if (stop.stop_requested()) break;

    // Connections first, so that their indexes still match `polled`.
    for (std::size_t i = connections.size(); i-- > 0;) {
      Connection& c = connections[i];
      const short events = polled[i + 2].revents;
      bool close = false;
      if (events & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::recv(c.fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (c.stage == Connection::Stage::awaiting) {
          // A client that ended its request may still read its page.
          if (n == 0) c.inputEnded = true;
          close = n < 0 || (events & (POLLERR | POLLHUP)) != 0;
        } else if (c.stage == Connection::Stage::answered) {
          close = n <= 0;  // dropped bytes; the end once the client closes
        } else {
          const auto reply = handle(std::string_view(buffer.data(), n > 0 ? static_cast<std::size_t>(n) : 0));
          if (reply) {
            answer(c, *reply);
            close = n <= 0;
          } else {
            c.stage = Connection::Stage::awaiting;
          }
        }
      } else if (c.stage != Connection::Stage::awaiting && Clock::now() >= c.deadline) {
        close = true;
      }
      if (close) {
        ::close(c.fd);
        connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }

    if (polled[1].revents & POLLIN) {
      while (true) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;
        if (connections.size() >= maxOpenConnections) {
          // Room for the newest: any local program can open silent
          // connections, and refusing new ones would shut out the browser's
          // redirect. The oldest that has sent nothing goes (else the oldest).
          auto oldest = std::find_if(connections.begin(), connections.end(),
                                     [](const Connection& c) { return c.stage == Connection::Stage::silent; });
          if (oldest == connections.end()) oldest = connections.begin();
          ::close(oldest->fd);
          connections.erase(oldest);
        }
        connections.push_back({fd, Clock::now() + silentLimit, Connection::Stage::silent, false});
      }
    }
    if (polled[0].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] ssize_t read = ::read(wakeFd_, &count, sizeof count);
    }
    if (const auto page = decidedPage()) {
      for (Connection& c : connections) {
        if (c.stage == Connection::Stage::awaiting) answer(c, *page);
      }
    }
  }
  // Closing without a decision: the browsers still waiting learn that much.
  const std::string page = decidedPage().value_or(replyMessage("200 OK", failurePage(closedReason)));
  for (Connection& c : connections) {
    if (c.stage == Connection::Stage::awaiting) answer(c, page);
    ::close(c.fd);
  }
}

}  // namespace velmo
