// ReplayServer: an HTTP/1.1 server on 127.0.0.1 for tests. It answers each
// request from a route table (method + path -> reply script), records every
// request it received, and can misbehave on purpose: split replies into
// pieces, pause between them, stall, cut the connection, or answer with an
// error. Runs in threads of the test process (one per connection).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace velmo::test {

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent, with any query
  std::string path;    // target without the query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Case-insensitive lookup; the first header of that name.
  std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
  enum class Framing {
    contentLength,  // "Content-Length" and the body
    chunked,        // "Transfer-Encoding: chunked", one chunk per piece
    close,          // no length; the body ends when the connection closes
  };

  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // besides the framing header
  std::string body;
  Framing framing = Framing::contentLength;

  // How the body is cut into writes (and, for chunked framing, into chunks).
  // `pieces` wins when not empty; else `pieceSize` bytes each (0: one piece).
  std::vector<std::string> pieces;
  std::size_t pieceSize = 0;

  std::chrono::milliseconds headDelay{0};   // before the status line
  std::chrono::milliseconds pieceDelay{0};  // before every body piece
  // Extra pauses before particular pieces (by index).
  std::map<std::size_t, std::chrono::milliseconds> delayBefore;
  // After this many body bytes the server stops sending and waits until the
  // client closes the connection (or the server stops).
  std::optional<std::size_t> stallAfter;
  // After this many body bytes the server closes the connection.
  std::optional<std::size_t> cutAfter;

  // Convenience builders.
  static Reply json(std::string body, int status = 200);
  static Reply eventStream(std::string body);  // chunked, one piece per event
  static Reply bytes(std::string body, std::string contentType, int status = 200);
  // A model provider's Responses event stream of one answer, its text in
  // these pieces (an event each).
  static Reply responsesAnswer(const std::vector<std::string>& pieces);

  // The body cut after every blank line ("\n\n"), so that each event is
  // written on its own.
  static std::vector<std::string> eventPieces(std::string_view body);
};

class ReplayServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  enum class Listen { loopback, allInterfaces };

  // Listens at once on `port` (0: a free one), on 127.0.0.1 or on every
  // IPv4 interface. A given port lets a server come back where an earlier
  // one was.
  explicit ReplayServer(Listen where = Listen::loopback, int port = 0);
  ~ReplayServer();
  ReplayServer(const ReplayServer&) = delete;
  ReplayServer& operator=(const ReplayServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string baseURL() const;

  // Every request to method + path gets this reply.
  void route(std::string method, std::string path, Reply reply);
  // Requests get these replies in turn; the last one repeats.
  void route(std::string method, std::string path, std::vector<Reply> replies);
  void route(std::string method, std::string path, Handler handler);

  // Unrouted requests get 404 with a short JSON error.
  std::vector<RecordedRequest> requests() const;
  std::size_t requestCount() const;

  // Connections the client closed (noticed while reading or stalling).
  std::size_t clientCloses() const;
  // Waits until at least `count` client closes were seen; false on time-out.
  bool waitForClientCloses(std::size_t count, std::chrono::milliseconds timeout) const;

  // Time at which the last byte of the most recent complete reply was sent.
  std::optional<std::chrono::steady_clock::time_point> lastReplyEnd() const;

  // Stops accepting, closes every connection and joins all threads.
  void stop();

 private:
  struct Route {
    std::vector<Reply> replies;
    std::size_t next = 0;
    Handler handler;
  };

  void acceptLoop();
  void serve(int fd);
  Reply replyFor(const RecordedRequest& request);
  // Gives false when the connection must be closed.
  bool sendReply(int fd, const Reply& reply);
  bool sleepFor(std::chrono::milliseconds d) const;

  int listenFd_ = -1;
  int port_ = 0;
  std::thread acceptThread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::map<std::pair<std::string, std::string>, Route> routes_;
  std::vector<RecordedRequest> requests_;
  std::vector<int> connections_;
  std::vector<std::thread> connectionThreads_;
  std::size_t clientCloses_ = 0;
  std::optional<std::chrono::steady_clock::time_point> lastReplyEnd_;
};

// A TCP socket listening on `port` (0: a free one) of 127.0.0.1 or of every
// IPv4 interface; `boundPort` is the port it got. Throws when it can't.
int listeningSocket(ReplayServer::Listen where, int port, int& boundPort);

// The text of a file in tests/data (VELMO_TEST_DATA_DIR); throws when missing.
std::string readTestData(const std::string& relativePath);

}  // namespace velmo::test
