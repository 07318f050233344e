#include "core/mcp_http.h"

#include <utility>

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

}  // namespace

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
  std::optional<JSON> reply = post(mcp_messages::request(id, method, params), id, stop);
  return mcp_messages::resultOf(reply.value_or(JSON()));
}

void MCPHTTPTransport::notify(std::string_view method, const JSON& params, std::stop_token stop) {
  post(mcp_messages::notification(method, params), std::nullopt, stop);
}

std::optional<JSON> MCPHTTPTransport::post(const JSON& message, std::optional<std::int64_t> expected,
                                           std::stop_token stop) {
  const std::string body = message.encodedOrThrow();
  const std::string home = originOf(url_);
  std::string address = url_;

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
      try {
        JSON value = JSON::parse(m.data);
        const JSON* id = value.find("id");
        if (id != nullptr && id->isNumber() && id->intValue() == expected) found = std::move(value);
      } catch (const JSONError&) {
        // Data that is not JSON is skipped.
      }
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

    if (isRedirect(head.status) && hops < limits_.redirects) {
      if (std::optional<std::string> location = head.header("Location")) {
        if (std::optional<std::string> next = redirectTarget(address, *location)) {
          address = std::move(*next);
          continue;
        }
      }
    }

    if (failed) {
      if (head.status == 401)
        throw MCPError::server("The server wants you to sign in. Add its token as an Authorization header.");
      throw MCPError::server("HTTP " + std::to_string(head.status) + ": " +
                             text::decodeUTF8Lossy(std::string_view(collected).substr(0, errorBodyBytes)));
    }
    if (!expected) return std::nullopt;
    if (isEventStream) {
      if (!found) throw MCPError::server("The server's answer was missing.");
      return found;
    }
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
