#include "replay_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/json.h"

namespace velmo::test {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

const char* reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

enum class Wait { elapsed, closed, stopping };

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (sameName(n, name)) return v;
  return std::nullopt;
}

Reply Reply::json(std::string body, int status) {
  Reply r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

Reply Reply::eventStream(std::string body) {
  Reply r;
  r.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
  r.framing = Framing::chunked;
  r.pieces = eventPieces(body);
  r.body = std::move(body);
  return r;
}

Reply Reply::responsesAnswer(const std::vector<std::string>& pieces) {
  std::string all;
  for (const std::string& piece : pieces) all += piece;
  std::string out =
      "event: response.created\ndata: {\"type\":\"response.created\",\"response\":{\"id\":\"resp_1\"}}\n\n";
  for (const std::string& piece : pieces) {
    out += "event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\",\"delta\":" +
           velmo::JSON(piece).encodedOrThrow() + "}\n\n";
  }
  out += "event: response.output_item.done\ndata: {\"type\":\"response.output_item.done\",\"item\":{\"id\":\"m1\","
         "\"type\":\"message\",\"role\":\"assistant\",\"content\":[{\"type\":\"output_text\",\"text\":" +
         velmo::JSON(all).encodedOrThrow() + "}]}}\n\n";
  out += "event: response.completed\ndata: {\"type\":\"response.completed\",\"response\":{\"id\":\"resp_1\","
         "\"status\":\"completed\"}}\n\n";
  return eventStream(std::move(out));
}

Reply Reply::bytes(std::string body, std::string contentType, int status) {
  Reply r;
  r.status = status;
  r.headers = {{"Content-Type", std::move(contentType)}};
  r.body = std::move(body);
  return r;
}

std::vector<std::string> Reply::eventPieces(std::string_view body) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < body.size()) {
    auto end = body.find("\n\n", start);
    end = end == std::string_view::npos ? body.size() : end + 2;
    out.emplace_back(body.substr(start, end - start));
    start = end;
  }
  return out;
}

int listeningSocket(ReplayServer::Listen where, int port, int& boundPort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("test server: socket failed");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(where == ReplayServer::Listen::allInterfaces ? INADDR_ANY : INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    throw std::runtime_error("test server: bind/listen failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  boundPort = ntohs(addr.sin_port);
  return fd;
}

ReplayServer::ReplayServer(Listen where, int port) {
  listenFd_ = listeningSocket(where, port, port_);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

ReplayServer::~ReplayServer() { stop(); }

std::string ReplayServer::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void ReplayServer::route(std::string method, std::string path, Reply reply) {
  route(std::move(method), std::move(path), std::vector<Reply>{std::move(reply)});
}

void ReplayServer::route(std::string method, std::string path, std::vector<Reply> replies) {
  std::lock_guard lock(mutex_);
  routes_[{std::move(method), std::move(path)}] = Route{std::move(replies), 0, {}};
}

void ReplayServer::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[{std::move(method), std::move(path)}] = Route{{}, 0, std::move(handler)};
}

std::vector<RecordedRequest> ReplayServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t ReplayServer::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

std::size_t ReplayServer::clientCloses() const {
  std::lock_guard lock(mutex_);
  return clientCloses_;
}

bool ReplayServer::waitForClientCloses(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return clientCloses_ >= count; });
}

std::optional<std::chrono::steady_clock::time_point> ReplayServer::lastReplyEnd() const {
  std::lock_guard lock(mutex_);
  return lastReplyEnd_;
}

void ReplayServer::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  ::shutdown(listenFd_, SHUT_RDWR);
  if (acceptThread_.joinable()) acceptThread_.join();
  ::close(listenFd_);
  {
    std::lock_guard lock(mutex_);
    threads.swap(connectionThreads_);
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

void ReplayServer::acceptLoop() {
  for (;;) {
    pollfd p{listenFd_, POLLIN, 0};
    int r = ::poll(&p, 1, 20);
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    if (r <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    connections_.push_back(fd);
    connectionThreads_.emplace_back([this, fd] { serve(fd); });
  }
}

namespace {

// Waits up to `d` for the peer to close `fd` (or for the server to stop).
Wait waitOnPeer(int fd, std::chrono::milliseconds d, const std::function<bool()>& stopping) {
  const auto deadline = std::chrono::steady_clock::now() + d;
  for (;;) {
    if (stopping()) return Wait::stopping;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 && d.count() >= 0) return Wait::elapsed;
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    const long long wait = d.count() < 0 ? 10 : std::min<long long>(std::max<long long>(left.count(), 0), 10);
    int r = ::poll(&p, 1, static_cast<int>(wait));
    if (r > 0) {
      if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return Wait::closed;
      char c;
      ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return Wait::closed;
      // Pipelined data from the client: nothing to do while replying.
      if (d.count() >= 0 && std::chrono::steady_clock::now() >= deadline) return Wait::elapsed;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool ReplayServer::sleepFor(std::chrono::milliseconds d) const {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, d, [&] { return stopping_; });
}

Reply ReplayServer::replyFor(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  auto it = routes_.find({request.method, request.path});
  if (it == routes_.end())
    return Reply::json(R"({"error":{"message":"No route for )" + request.method + " " + request.path + R"("}})",
                       404);
  Route& route = it->second;
  if (route.handler) return route.handler(request);
  if (route.replies.empty()) return Reply::json("{}", 200);
  const std::size_t index = std::min(route.next, route.replies.size() - 1);
  if (route.next < route.replies.size()) ++route.next;
  return route.replies[index];
}

void ReplayServer::serve(int fd) {
  const auto stopping = [this] {
    std::lock_guard lock(mutex_);
    return stopping_;
  };
  const auto noteClose = [this] {
    {
      std::lock_guard lock(mutex_);
      ++clientCloses_;
    }
    changed_.notify_all();
  };
  std::string buffer;
  // Reads more bytes into `buffer`; false when the peer closed or the server stops.
  const auto readMore = [&]() -> bool {
    for (;;) {
      if (stopping()) return false;
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, 20);
      if (r <= 0) continue;
      char chunk[65536];
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n > 0) {
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      noteClose();
      return false;
    }
  };

  bool keepOpen = true;
  while (keepOpen) {
    std::size_t headEnd;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos)
      if (!readMore()) goto done;
    {
      RecordedRequest req;
      std::string_view head(buffer.data(), headEnd);
      std::size_t lineEnd = head.find("\r\n");
      std::string_view requestLine = head.substr(0, lineEnd);
      auto sp1 = requestLine.find(' ');
      auto sp2 = requestLine.find(' ', sp1 + 1);
      req.method = std::string(requestLine.substr(0, sp1));
      req.target = std::string(requestLine.substr(sp1 + 1, sp2 - sp1 - 1));
      req.path = req.target.substr(0, req.target.find('?'));
      std::size_t pos = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
      while (pos < head.size()) {
        auto end = head.find("\r\n", pos);
        if (end == std::string_view::npos) end = head.size();
        std::string_view line = head.substr(pos, end - pos);
        auto colon = line.find(':');
        if (colon != std::string_view::npos)
          req.headers.emplace_back(std::string(trimmed(line.substr(0, colon))),
                                   std::string(trimmed(line.substr(colon + 1))));
        pos = end + 2;
      }
      buffer.erase(0, headEnd + 4);

      if (auto expect = req.header("Expect"); expect && sameName(*expect, "100-continue"))
        sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");

      if (auto te = req.header("Transfer-Encoding"); te && sameName(*te, "chunked")) {
        for (;;) {
          std::size_t sizeEnd;
          while ((sizeEnd = buffer.find("\r\n")) == std::string::npos)
            if (!readMore()) goto done;
          std::size_t size = 0;
          std::from_chars(buffer.data(), buffer.data() + sizeEnd, size, 16);
          while (buffer.size() < sizeEnd + 2 + size + 2)
            if (!readMore()) goto done;
          req.body.append(buffer, sizeEnd + 2, size);
          buffer.erase(0, sizeEnd + 2 + size + 2);
          if (size == 0) break;
        }
      } else if (auto cl = req.header("Content-Length")) {
        std::size_t length = 0;
        std::from_chars(cl->data(), cl->data() + cl->size(), length);
        while (buffer.size() < length)
          if (!readMore()) goto done;
        req.body = buffer.substr(0, length);
        buffer.erase(0, length);
      }

      {
        std::lock_guard lock(mutex_);
        requests_.push_back(req);
      }
      changed_.notify_all();
      Reply reply = replyFor(req);
      keepOpen = sendReply(fd, reply);
      if (auto conn = req.header("Connection"); conn && sameName(*conn, "close")) keepOpen = false;
    }
  }
done:
  {
    std::lock_guard lock(mutex_);
    connections_.erase(std::remove(connections_.begin(), connections_.end(), fd), connections_.end());
  }
  ::close(fd);
}

bool ReplayServer::sendReply(int fd, const Reply& reply) {
  const auto stopping = [this] {
    std::lock_guard lock(mutex_);
    return stopping_;
  };
  const auto noteClose = [this] {
    {
      std::lock_guard lock(mutex_);
      ++clientCloses_;
    }
    changed_.notify_all();
  };
  const auto pause = [&](std::chrono::milliseconds d) -> bool {
    if (d.count() <= 0) return !stopping();
    Wait w = waitOnPeer(fd, d, stopping);
    if (w == Wait::closed) noteClose();
    return w == Wait::elapsed;
  };

  if (!pause(reply.headDelay)) return false;

  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
  for (const auto& [n, v] : reply.headers) head += n + ": " + v + "\r\n";
  switch (reply.framing) {
    case Reply::Framing::contentLength: head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n"; break;
    case Reply::Framing::chunked: head += "Transfer-Encoding: chunked\r\n"; break;
    case Reply::Framing::close: head += "Connection: close\r\n"; break;
  }
  head += "\r\n";
  // Stamped before the last write, so a client that has already seen the end
  // never reads an older stamp.
  const auto stampEnd = [this] {
    std::lock_guard lock(mutex_);
    lastReplyEnd_ = std::chrono::steady_clock::now();
  };
  if (reply.body.empty() && reply.pieces.empty() && reply.framing != Reply::Framing::chunked) stampEnd();
  if (!sendAll(fd, head)) {
    noteClose();
    return false;
  }

  std::vector<std::string_view> pieces;
  if (!reply.pieces.empty()) {
    for (const auto& p : reply.pieces) pieces.emplace_back(p);
  } else if (reply.pieceSize > 0) {
    for (std::size_t i = 0; i < reply.body.size(); i += reply.pieceSize)
      pieces.push_back(std::string_view(reply.body).substr(i, reply.pieceSize));
  } else if (!reply.body.empty()) {
    pieces.emplace_back(reply.body);
  }

  std::size_t sent = 0;
  std::optional<std::size_t> limit;
  if (reply.stallAfter) limit = reply.stallAfter;
  if (reply.cutAfter && (!limit || *reply.cutAfter < *limit)) limit = reply.cutAfter;
  const bool cutting = reply.cutAfter && limit == reply.cutAfter;

  const auto atLimit = [&]() -> bool {
    // Stall or cut; the connection is finished either way.
    if (cutting) {
      ::shutdown(fd, SHUT_RDWR);
      return false;
    }
    Wait w = waitOnPeer(fd, std::chrono::milliseconds(-1), stopping);
    if (w == Wait::closed) noteClose();
    return false;
  };

  for (std::size_t index = 0; index < pieces.size(); ++index) {
    const std::string_view piece = pieces[index];
    if (limit && sent >= *limit) return atLimit();
    if (!pause(reply.pieceDelay)) return false;
    if (auto extra = reply.delayBefore.find(index); extra != reply.delayBefore.end() && !pause(extra->second))
      return false;
    std::string_view part = piece;
    if (limit && sent + part.size() > *limit) part = part.substr(0, *limit - sent);
    std::string out;
    if (reply.framing == Reply::Framing::chunked) {
      char size[32];
      auto [end, ec] = std::to_chars(size, size + sizeof size, piece.size(), 16);
      (void)ec;
      out.append(size, end);
      out += "\r\n";
      out.append(part);
      if (part.size() == piece.size()) out += "\r\n";
    } else {
      out.assign(part);
    }
    if (reply.framing != Reply::Framing::chunked && index + 1 == pieces.size() && part.size() == piece.size() &&
        !(limit && sent + part.size() >= *limit))
      stampEnd();
    if (!sendAll(fd, out)) {
      noteClose();
      return false;
    }
    sent += part.size();
    if (part.size() < piece.size()) return atLimit();
  }
  if (limit && sent >= *limit) return atLimit();
  if (reply.framing == Reply::Framing::chunked) {
    stampEnd();
    if (!sendAll(fd, "0\r\n\r\n")) {
      noteClose();
      return false;
    }
  }
  if (reply.framing == Reply::Framing::close) {
    ::shutdown(fd, SHUT_WR);
    return false;
  }
  return true;
}

std::string readTestData(const std::string& relativePath) {
  const std::string path = std::string(VELMO_TEST_DATA_DIR) + "/" + relativePath;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("missing test data: " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace velmo::test
