#include "core/mcp_http.h"

#include <condition_variable>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "core/cancellation.h"
#include "core/http.h"
#include "core/sse_parser.h"
#include "core/text.h"
#include "core/url.h"

namespace velmo {

namespace {

// Thrown from a transfer callback once everything needed has arrived.
struct EnoughRead {};

constexpr std::size_t errorBodyBytes = 300;

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string originOf(const std::string& address) {
  std::optional<url::Parts> parts = url::parse(address);
  return parts ? parts->origin() : std::string();
}

std::string tooLargeReply(std::size_t limit) {
  return "The tool server's answer is larger than " + std::to_string(limit / 1'000'000) + " MB.";
}

// The standard reason phrase of an error status; empty for one without.
std::string_view reasonPhrase(long status) {
  switch (status) {
    case 400: return "Bad Request";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

// The sentence of an error status. A page meant for a browser (HTML, or
// nothing at all) says nothing a row can show: its status and reason
// phrase stand for it. A short text or JSON body is the server's own word.
std::string statusSentence(const HTTPResponse& head, std::string_view body) {
  const std::string type = text::lowercased(head.header("Content-Type").value_or(""));
  const std::string shown = text::trim(text::decodeUTF8Lossy(body));
  const std::string status = "HTTP " + std::to_string(head.status);
  if (type.find("html") != std::string::npos || shown.empty() || shown.front() == '<') {
    const std::string_view reason = reasonPhrase(head.status);
    return reason.empty() ? status + "." : status + ": " + std::string(reason);
  }
  return status + ": " + text::decodeUTF8Lossy(body);
}

}  // namespace

// The time limit of one request. Its token stops the exchange when the
// caller's stop is requested, or when the deadline passes: the request's
// whole limit after its start or its last progress notice, never past the
// ceiling. Bytes that keep a connection alive (comments, other messages)
// move nothing.
class MCPHTTPTransport::AnswerClock {
 public:
  using Clock = std::chrono::steady_clock;

  AnswerClock(Clock::duration limit, Clock::duration ceiling, std::stop_token caller)
      : limit_(limit), ceiling_(Clock::now() + std::max(limit, ceiling)), last_(Clock::now()),
        forward_(std::move(caller), [this] { source_.request_stop(); }) {
    timer_ = std::jthread([this](std::stop_token own) {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!own.stop_requested()) {
        const auto until = deadline();
        if (Clock::now() >= until) {
          expired_ = true;
          lock.unlock();
          source_.request_stop();
          return;
        }
        changed_.wait_until(lock, own, until, [&] { return deadline() != until; });
      }
    });
  }

  std::stop_token token() const { return source_.get_token(); }
  void progressed() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      last_ = Clock::now();
    }
    changed_.notify_all();
  }
  bool expired() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return expired_;
  }

 private:
  Clock::time_point deadline() const { return std::min(last_ + limit_, ceiling_); }

  const Clock::duration limit_;
  const Clock::time_point ceiling_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  Clock::time_point last_;
  bool expired_ = false;
  std::stop_source source_;
  std::stop_callback<std::function<void()>> forward_;
  std::jthread timer_;  // last: stopped and joined first
};

std::optional<std::string> MCPHTTPTransport::redirectTarget(const std::string& from, std::string_view location) {
  std::optional<url::Parts> next = url::resolve(from, location);
  if (!next || (next->scheme != "http" && next->scheme != "https")) return std::nullopt;
  const std::optional<url::Parts> current = url::parse(from);
  if (next->scheme == "http" && (!current || current->scheme != "http"))
    throw MCPError::server(std::string(insecureRedirect));
  return next->text;
}

MCPHTTPTransport::MCPHTTPTransport(std::string url, std::map<std::string, std::string> headers,
                                   std::shared_ptr<HTTPSession> session, Limits limits)
    : url_(std::move(url)), headers_(std::move(headers)), session_(std::move(session)), limits_(limits) {}

std::optional<std::string> MCPHTTPTransport::sessionID() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return sessionID_;
}

JSON MCPHTTPTransport::request(std::string_view method, const JSON& params, std::stop_token stop) {
  std::int64_t id;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    id = nextID_++;
  }
  const bool initialize = method == "initialize";
  AnswerClock clock(initialize ? limits_.initialize : limits_.request, limits_.callCeiling, stop);
  std::optional<JSON> reply;
  try {
    reply = post(mcp_messages::request(id, method, mcp_messages::withProgressToken(method, params, id)), id,
                 clock.token(), &clock);
  } catch (const CancellationError&) {
    const bool stopped = stop.stop_requested();
    if (!stopped && !clock.expired()) throw;
    // The server may not cancel its initialization.
    if (!initialize) cancelInBackground(id, stopped ? mcp_messages::stoppedReason : mcp_messages::timedOutReason);
    if (stopped) throw;
    throw MCPError::timedOut(std::string(method));
  }
  return mcp_messages::resultOf(reply.value_or(JSON()));
}

void MCPHTTPTransport::notify(std::string_view method, const JSON& params, std::stop_token stop) {
  post(mcp_messages::notification(method, params), std::nullopt, stop);
}

void MCPHTTPTransport::onNotification(std::function<void(const std::string&, const JSON&)> handler) {
  const std::lock_guard<std::mutex> lock(mutex_);
  notified_ = std::move(handler);
}

void MCPHTTPTransport::cancelInBackground(std::int64_t id, std::string_view reason) {
  HTTPRequest request;
  request.method = "POST";
  request.url = url_;
  request.body = mcp_messages::cancelled(id, reason).encodedString();
  request.timeout = std::chrono::seconds(10);
  request.headers = {{"Content-Type", "application/json"},
                     {"Accept", "application/json, text/event-stream"},
                     {"MCP-Protocol-Version", std::string(MCPClient::protocolVersion)}};
  if (std::optional<std::string> session = sessionID()) request.headers.push_back({"Mcp-Session-Id", *session});
  for (const auto& [name, value] : headers_) request.setHeader(name, value);
  // Nobody waits for it: a stop should end the question at once, and the
  // server's answer says nothing the app needs.
  std::thread([session = session_, request = std::move(request)] {
    try {
      session->send(request, [](const HTTPResponse&) { throw EnoughRead{}; }, [](std::string_view) {});
    } catch (...) {
    }
  }).detach();
}

std::optional<JSON> MCPHTTPTransport::post(const JSON& message, std::optional<std::int64_t> expected,
                                           std::stop_token stop, AnswerClock* clock) {
  const std::string body = message.encodedOrThrow();
  const std::string home = originOf(url_);
  std::string address = url_;
  // The answers to the server's own requests, each posted while the reply
  // is still awaited (the server may wait for them before it replies); what
  // is still under way when the reply is in is no longer needed.
  std::vector<std::jthread> answers;

  for (int hops = 0;; ++hops) {
    // Extra headers may hold a token: they (and the session) go to the
    // configured server only, never to another host a redirect names.
    const bool sameServer = originOf(address) == home;
    HTTPRequest request;
    request.method = "POST";
    request.url = address;
    request.body = body;
    request.timeout = limits_.post;
    request.maxRedirects = 0;
    request.headers = {{"Content-Type", "application/json"},
                       {"Accept", "application/json, text/event-stream"},
                       {"MCP-Protocol-Version", std::string(MCPClient::protocolVersion)}};
    if (sameServer) {
      if (std::optional<std::string> session = sessionID()) request.headers.push_back({"Mcp-Session-Id", *session});
      for (const auto& [name, value] : headers_) request.setHeader(name, value);
    }

    HTTPResponse head;
    bool isEventStream = false;
    bool failed = false;
    std::string collected;
    SSEStream events(limits_.replyBytes);
    std::optional<JSON> found;
    const auto consider = [&](const SSEMessage& m) {
      if (found) return;
      JSON value;
      try {
        value = JSON::parse(m.data);
      } catch (const JSONError&) {
        return;  // data that is not JSON is skipped
      }
      const JSON* id = value.find("id");
      const JSON* method = value.find("method");
      if (method == nullptr) {
        // Only an answer to this request is the reply, never a request of
        // the server's that happens to carry the same id.
        if (id != nullptr && id->isNumber() && id->intValue() == expected) found = std::move(value);
        return;
      }
      if (!method->isString()) return;
      const std::string& name = *method->string();
      if (id != nullptr) {
        answers.emplace_back([this, answer = mcp_messages::answerTo(*id, name)](std::stop_token own) {
          try {
            post(answer, std::nullopt, own);
          } catch (...) {
            // The server goes without its answer; its own limits apply.
          }
        });
        return;
      }
      const JSON& params = value["params"];
      if (clock != nullptr && expected && mcp_messages::progressOf(name, params) == expected) clock->progressed();
      std::function<void(const std::string&, const JSON&)> notified;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        notified = notified_;
      }
      if (notified) notified(name, params);
    };

    try {
      session_->send(
          request,
          [&](const HTTPResponse& response) {
            head = response;
            if (std::optional<std::string> session = response.header("Mcp-Session-Id"); session && sameServer) {
              const std::lock_guard<std::mutex> lock(mutex_);
              sessionID_ = *session;
            }
            failed = !response.isSuccess();
            if (failed && isRedirect(response.status) && response.header("Location")) throw EnoughRead{};
            if (!failed && !expected) throw EnoughRead{};
            isEventStream = response.header("Content-Type").value_or("").find("text/event-stream") != std::string::npos;
          },
          [&](std::string_view chunk) {
            if (failed) {
              collected.append(chunk.substr(0, errorBodyBytes - std::min(errorBodyBytes, collected.size())));
              if (collected.size() >= errorBodyBytes) throw EnoughRead{};
            } else if (isEventStream) {
              events.feed(chunk, consider);
              // The reply is all this exchange is for; a server may keep the
              // stream open after it.
              if (found) throw EnoughRead{};
            } else {
              if (collected.size() + chunk.size() > limits_.replyBytes)
                throw MCPError::server(tooLargeReply(limits_.replyBytes));
              collected.append(chunk);
            }
          },
          stop);
      if (isEventStream && !failed) events.finish(consider);
    } catch (const EnoughRead&) {
    } catch (const SSEError& e) {
      throw MCPError::server(e.what());
    }

    if (isRedirect(head.status)) {
      if (std::optional<std::string> location = head.header("Location")) {
        if (std::optional<std::string> next = redirectTarget(address, *location)) {
          if (hops >= limits_.redirects) throw MCPError::server("The server redirected too many times.");
          address = std::move(*next);
          continue;
        }
      }
    }

    if (failed) {
      if (head.status == 401)
        throw MCPError::server("The server wants you to sign in. Add its token as an Authorization header.");
      throw MCPError::server(statusSentence(head, std::string_view(collected).substr(0, errorBodyBytes)));
    }
    if (!expected) return std::nullopt;
    if (isEventStream) {
      if (!found) throw MCPError::server("The server's answer was missing.");
      return found;
    }
    WebPageGuard().feed(collected);
    return JSON::parse(collected);
  }
}

void MCPHTTPTransport::close() noexcept {
  try {
    const std::optional<std::string> session = sessionID();
    if (!session) return;
    HTTPRequest request;
    request.method = "DELETE";
    request.url = url_;
    request.timeout = limits_.close;
    request.headers = {{"Mcp-Session-Id", *session}};
    session_->send(request, [](const HTTPResponse&) { throw EnoughRead{}; }, [](std::string_view) {});
  } catch (...) {
    // Whatever comes back is ignored.
  }
}

}  // namespace velmo
