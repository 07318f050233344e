#include "proxy_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "replay_server.h"

namespace velmo::test {

namespace {

bool sendWhole(int fd, std::string_view data) {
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

std::string page(int status, std::string_view reason, std::string_view extraHeaders) {
  const std::string body = "<!DOCTYPE html><html><head><title>" + std::to_string(status) + " " + std::string(reason) +
                           "</title></head><body><h1>" + std::string(reason) + "</h1></body></html>";
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n" + std::string(extraHeaders) +
         "Content-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

int connectToThisComputer(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

}  // namespace

ProxyServer::ProxyServer(Mode mode) : mode_(mode) {
  listenFd_ = listeningSocket(ReplayServer::Listen::loopback, 0, port_);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

ProxyServer::~ProxyServer() { stop(); }

std::string ProxyServer::address() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> ProxyServer::requestLines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

void ProxyServer::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
  }
  if (acceptThread_.joinable()) acceptThread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  ::close(listenFd_);
}

void ProxyServer::acceptLoop() {
  for (;;) {
    pollfd p{listenFd_, POLLIN, 0};
    const int r = ::poll(&p, 1, 20);
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    if (r <= 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    connections_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void ProxyServer::serve(int fd) {
  const auto stopping = [this] {
    std::lock_guard lock(mutex_);
    return stopping_;
  };
  // Reads more of `from` into `into`; false once it closed or the proxy stops.
  const auto readMore = [&](int from, std::string& into) {
    for (;;) {
      if (stopping()) return false;
      pollfd p{from, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char chunk[65536];
      const ssize_t n = ::recv(from, chunk, sizeof chunk, 0);
      if (n > 0) {
        into.append(chunk, static_cast<std::size_t>(n));
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
  };

  std::string buffer;
  std::size_t headEnd;
  while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (!readMore(fd, buffer)) {
      ::close(fd);
      return;
    }
  }
  const std::string head = buffer.substr(0, headEnd);
  const std::string line = head.substr(0, head.find("\r\n"));
  {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  }
  const bool tunnel = line.starts_with("CONNECT ");

  if (mode_ == Mode::refuse) {
    sendWhole(fd, page(403, "Forbidden", ""));
  } else if (mode_ == Mode::wantPassword) {
    sendWhole(fd, page(407, "Proxy Authentication Required", "Proxy-Authenticate: Basic realm=\"test proxy\"\r\n"));
  } else if (tunnel) {
    sendWhole(fd, page(502, "Bad Gateway", ""));
  } else {
    // "GET http://host:port/path HTTP/1.1": on to 127.0.0.1:port, as
    // "GET /path HTTP/1.1", and the answer back until the server closes.
    const std::size_t space = line.find(' ');
    const std::size_t lastSpace = line.rfind(' ');
    const std::string method = line.substr(0, space);
    const std::string target = line.substr(space + 1, lastSpace - space - 1);
    const std::size_t hostStart = target.find("://") == std::string::npos ? 0 : target.find("://") + 3;
    const std::size_t pathStart = target.find('/', hostStart);
    const std::string authority = target.substr(hostStart, pathStart - hostStart);
    const std::string path = pathStart == std::string::npos ? "/" : target.substr(pathStart);
    const std::size_t colon = authority.rfind(':');
    const int port = colon == std::string::npos ? 80 : std::atoi(authority.c_str() + colon + 1);

    std::string forwarded = method + " " + path + " HTTP/1.1\r\n";
    std::size_t contentLength = 0;
    std::size_t at = head.find("\r\n") + 2;
    while (at < head.size()) {
      std::size_t end = head.find("\r\n", at);
      if (end == std::string::npos) end = head.size();
      const std::string_view header(head.data() + at, end - at);
      at = end + 2;
      if (startsWithNoCase(header, "proxy-connection:") || startsWithNoCase(header, "connection:")) continue;
      if (startsWithNoCase(header, "content-length:"))
        contentLength = static_cast<std::size_t>(std::strtoull(std::string(header.substr(15)).c_str(), nullptr, 10));
      forwarded.append(header);
      forwarded += "\r\n";
    }
    forwarded += "Connection: close\r\n\r\n";
    std::string body = buffer.substr(headEnd + 4);
    while (body.size() < contentLength && readMore(fd, body)) {
    }
    const int origin = connectToThisComputer(port);
    if (origin < 0) {
      sendWhole(fd, page(502, "Bad Gateway", ""));
    } else {
      {
        std::lock_guard lock(mutex_);
        connections_.push_back(origin);
      }
      if (sendWhole(origin, forwarded) && sendWhole(origin, body)) {
        std::string answer;
        while (readMore(origin, answer)) {
          if (!sendWhole(fd, answer)) break;
          answer.clear();
        }
      }
      {
        std::lock_guard lock(mutex_);
        std::erase(connections_, origin);
      }
      ::close(origin);
    }
  }
  {
    std::lock_guard lock(mutex_);
    std::erase(connections_, fd);
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

// --- Environment ---------------------------------------------------------------------

namespace {

constexpr const char* proxyVariables[] = {"http_proxy",  "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                          "all_proxy",   "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

}  // namespace

ProxyServer::Environment::Environment(const std::map<std::string, std::string>& values) {
  for (const char* name : proxyVariables) {
    const char* old = std::getenv(name);
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    ::unsetenv(name);
  }
  for (const auto& [name, value] : values) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
  }
}

ProxyServer::Environment::~Environment() {
  for (const auto& [name, value] : saved_) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
}

}  // namespace velmo::test
