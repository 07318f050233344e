// The one HTTP layer of the app, on libcurl. Every call runs on the calling
// thread and blocks until the transfer ends; the curl handles live only for
// that call, so any number of calls may run at once on different threads.
//
// - Request headers go out exactly as given, plus an empty "Expect:" so that
//   larger POST bodies are not held back waiting for "100 Continue".
// - The timeout is an idle limit (no byte for that long), never a limit on
//   the whole transfer: long streamed answers are fine.
// - A std::stop_token cancels at once: the transfer is closed and the call
//   throws CancellationError.
// - Only the final response's status and headers are reported (interim 1xx
//   and followed redirect hops are dropped). Header names compare
//   case-insensitively.
// - TLS peers are always verified.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

struct HTTPHeader {
  std::string name;
  std::string value;
  friend bool operator==(const HTTPHeader&, const HTTPHeader&) = default;
};

// ASCII case-insensitive comparison of header names.
inline bool headerNameEquals(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// The value of header `name` in `headers`; several headers of that name are
// joined with ", ". Nothing when there is none.
std::optional<std::string> findHeader(const std::vector<HTTPHeader>& headers, std::string_view name);

struct HTTPRequest {
  std::string method = "GET";
  std::string url;
  // Sent in this order. An empty value sends the header with no value.
  std::vector<HTTPHeader> headers;
  std::string body;
  // Idle limit: the connection must be made, and then some byte must move,
  // within this time.
  std::chrono::seconds timeout{60};
  // Bytes a second the reply must keep up, on average over `timeout`, once
  // it is under way; slower, the transfer stops with HTTPError::Kind::stalled.
  // 1 stops only a reply that falls silent.
  std::size_t minimumSpeed = 1;
  // How many redirects are followed; 0 hands a redirect response back as it is.
  int maxRedirects = 0;
  // Keep POST (and its body) on a 301/302/303 redirect instead of switching to
  // GET. 307 and 308 always keep the method.
  bool keepPostOnRedirect = false;
  // Connect directly even when http_proxy/https_proxy/all_proxy are set.
  // This computer's own addresses (loopback, its host name, the addresses of
  // its interfaces) are always reached directly.
  bool ignoreProxyEnvironment = false;
  // The transfer stops with HTTPError::Kind::bodyTooLarge once the body grows
  // beyond this many bytes.
  std::optional<std::size_t> maxBodyBytes;
  // Called with the numeric address of every connection (also for each
  // followed redirect) before the request is sent on it; false refuses it and
  // the call fails with HTTPError::Kind::addressRefused.
  std::function<bool(const std::string& address)> vetAddress;
  // A PEM bundle of trusted certificate authorities used instead of the
  // system's (for servers with a certificate of their own, such as tests').
  std::string certificateAuthorities;

  // Replaces every header named `name` (any letter case) by one with `value`,
  // keeping the first one's position; appends when there is none.
  void setHeader(std::string_view name, std::string value);
  std::optional<std::string> header(std::string_view name) const { return findHeader(headers, name); }
};

struct HTTPResponse {
  long status = 0;
  // The final response's headers, in the order received.
  std::vector<HTTPHeader> headers;
  // The address that answered (after followed redirects).
  std::string url;
  // The whole body; filled by HTTPSession::fetch only.
  std::string body;

  std::optional<std::string> header(std::string_view name) const { return findHeader(headers, name); }
  bool isSuccess() const { return status >= 200 && status <= 299; }
};

// A transfer that did not complete: no connection, a broken or cut
// connection, an idle time-out, a refused certificate or address, a body over
// the cap, a proxy in the way, a web page where data was due. what() is a
// sentence for the user.
class HTTPError : public std::runtime_error {
 public:
  // timedOut: no answer came at all. stalled: an answer began, then fell
  // silent or came too slowly. proxy: the proxy server could not be
  // reached, refused to pass the request on or wants a password. webPage:
  // the network answered with a web page (a captive portal's sign-in page)
  // where data or an event stream was due.
  enum class Kind { transport, timedOut, addressRefused, bodyTooLarge, stalled, proxy, webPage };

  HTTPError(Kind kind, int curlCode, const std::string& sentence, std::string detail = {})
      : std::runtime_error(sentence), kind_(kind), curlCode_(curlCode), detail_(std::move(detail)) {}

  // A reply that ended before its end mark, however cleanly it was framed.
  static HTTPError connectionLost(std::string detail = {});
  // A reply that should have been data, and is a web page.
  static HTTPError webPageInstead();

  Kind kind() const noexcept { return kind_; }
  // The CURLcode of the failure (0 when it did not come from libcurl).
  int curlCode() const noexcept { return curlCode_; }
  // libcurl's own description, for logs.
  const std::string& detail() const noexcept { return detail_; }

 private:
  Kind kind_;
  int curlCode_;
  std::string detail_;
};

// The sentences of the failures every request can meet.
namespace http_sentences {
inline constexpr std::string_view lostConnection = "The network connection was lost.";
inline constexpr std::string_view webPage =
    "The network sent a web page instead of the server's answer, perhaps a sign-in page. Sign in with your "
    "browser, then try again.";
inline constexpr std::string_view networkSignIn =
    "This network wants you to sign in first. Sign in with your browser, then try again.";
inline constexpr std::string_view proxyPassword =
    "The proxy server wants a user name and password: add them to http_proxy and https_proxy, as in "
    "http://name:password@proxy:8080.";
inline constexpr std::string_view proxyUnreachable = "Could not connect to the proxy server.";
inline constexpr std::string_view tooSlow = "The server is answering too slowly, so Velmo stopped waiting.";
}  // namespace http_sentences

// Whether the environment names a proxy for web traffic (http_proxy,
// https_proxy, all_proxy or their upper-case forms).
bool proxyInEnvironment();

// Whether a reply that should carry JSON or an event stream is a web page
// instead: its first byte after white space (and a byte-order mark) is "<".
// Nothing is known yet while `start` holds only white space.
std::optional<bool> isWebPage(std::string_view start);

// Watches the body of a reply that should carry JSON or an event stream, a
// piece at a time: throws HTTPError::webPageInstead() once it shows a web
// page.
class WebPageGuard {
 public:
  void feed(std::string_view piece) {
    if (decided_) return;
    const std::optional<bool> page = isWebPage(piece);
    if (!page) return;
    decided_ = true;
    if (*page) throw HTTPError::webPageInstead();
  }

 private:
  bool decided_ = false;
};

// Holds what several requests may share (the DNS cache and TLS sessions).
// Thread-safe; one shared instance serves the whole app.
class HTTPSession {
 public:
  using OnResponse = std::function<void(const HTTPResponse& head)>;
  using OnData = std::function<void(std::string_view chunk)>;

  HTTPSession();
  ~HTTPSession();
  HTTPSession(const HTTPSession&) = delete;
  HTTPSession& operator=(const HTTPSession&) = delete;

  static std::shared_ptr<HTTPSession> shared();

  // Sends `request` and streams the body: `onResponse` is called once with
  // the final status and headers before the first body byte (or at the end
  // for an empty body), then `onData` with each piece in order. A callback
  // may throw to stop the transfer; the exception comes out of send(). Gives
  // the final head (body empty). Throws HTTPError or CancellationError.
  HTTPResponse send(const HTTPRequest& request, const OnResponse& onResponse, const OnData& onData,
                    std::stop_token stop = {}) const;

  // Sends `request` and collects the whole body into the result.
  HTTPResponse fetch(const HTTPRequest& request, std::stop_token stop = {}) const;

  // Opens the transport and sets it and the session's share up, so that the
  // first request pays for neither; a transport that cannot be opened is
  // left for the first request to report. It loads libraries: call it off
  // the GUI thread.
  void prepare() const;

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

// `path` appended to `baseURL` as path components: exactly one "/" between
// them whether or not the base ends in "/" (so ".../v1" and ".../v1/" both
// give ".../v1/models"); inner slashes of `path` stay separators; a query or
// fragment of the base stays at the end.
std::string appendingPathComponent(std::string_view baseURL, std::string_view path);

// The host of an absolute URL as written in it (percent-encoding kept, IPv6
// addresses in brackets); nothing when the text is no URL with a host.
std::optional<std::string> urlHost(std::string_view url);

}  // namespace velmo
