// MCPHTTPTransport: an MCP tool server at an HTTP address. Every message is
// one POST to that address; the reply comes back as a JSON body or as an
// event stream.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/mcp.h"

namespace velmo {

class HTTPSession;

struct MCPHTTPLimits {
  std::chrono::seconds post{120};   // idle limit of each POST
  std::chrono::seconds close{60};   // idle limit of the closing DELETE
  int redirects = 5;                // hops followed for one message
  // Bytes of one JSON reply, and of one event-stream line or message.
  std::size_t replyBytes = 64'000'000;
  // The whole wait for an answer, as over standard input and output,
  // whatever keeps the connection busy meanwhile: for "initialize", and for
  // every other method after its last progress notice, up to the ceiling.
  std::chrono::milliseconds initialize{60000};
  std::chrono::milliseconds request{120000};
  std::chrono::milliseconds callCeiling{600000};
};

class MCPHTTPTransport : public MCPTransport {
 public:
  using Limits = MCPHTTPLimits;

  // Nothing is sent. `headers` go with every POST (after the built-in ones,
  // replacing any of the same name, letter case aside).
  MCPHTTPTransport(std::string url, std::map<std::string, std::string> headers, std::shared_ptr<HTTPSession> session,
                   Limits limits = {});

  // The server's requests that come in the reply's event stream are
  // answered (each with a POST of its own) while the reply is awaited.
  JSON request(std::string_view method, const JSON& params, std::stop_token stop = {}) override;
  void notify(std::string_view method, const JSON& params, std::stop_token stop = {}) override;
  // The notifications of the reply's event streams, on the thread that
  // waits for the reply.
  void onNotification(std::function<void(const std::string& method, const JSON& params)> handler) override;
  // Ends the session with a DELETE when the server handed one out; ignores
  // whatever comes back. Requests may still be posted afterwards.
  void close() noexcept override;

  // The session id the server handed out, if any.
  std::optional<std::string> sessionID() const;

  // Where a redirect from `from` to `location` leads: the next address, or
  // nothing when it is not followed (not http or https). A step down from
  // https to http throws MCPError::server: the messages (and a token) would
  // travel unencrypted.
  static std::optional<std::string> redirectTarget(const std::string& from, std::string_view location);

  static constexpr std::string_view insecureRedirect =
      "The server redirected to an http address, which isn't encrypted, so Velmo didn't follow it. Use the https "
      "address the server expects.";

 private:
  class AnswerClock;
  // Posts one message; gives the reply with `expected` as its id, or nothing
  // for a notification. `clock` hears of the progress notices for it.
  std::optional<JSON> post(const JSON& message, std::optional<std::int64_t> expected, std::stop_token stop,
                           AnswerClock* clock = nullptr);
  // Tells the server, without waiting, that request `id` is no longer awaited.
  void cancelInBackground(std::int64_t id, std::string_view reason);

  std::string url_;
  std::map<std::string, std::string> headers_;
  std::shared_ptr<HTTPSession> session_;
  Limits limits_;
  mutable std::mutex mutex_;
  std::optional<std::string> sessionID_;
  std::int64_t nextID_ = 1;
  std::function<void(const std::string&, const JSON&)> notified_;
};

}  // namespace velmo
