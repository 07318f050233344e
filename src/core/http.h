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
  // How many redirects are followed; 0 hands a redirect response back as it is.
  int maxRedirects = 0;
  // Keep POST (and its body) on a 301/302/303 redirect instead of switching to
  // GET. 307 and 308 always keep the method.
  bool keepPostOnRedirect = false;
  // Connect directly even when http_proxy/https_proxy/all_proxy are set.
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
// the cap. what() is a sentence for the user.
class HTTPError : public std::runtime_error {
 public:
  enum class Kind { transport, timedOut, addressRefused, bodyTooLarge };

  HTTPError(Kind kind, int curlCode, const std::string& sentence, std::string detail = {})
      : std::runtime_error(sentence), kind_(kind), curlCode_(curlCode), detail_(std::move(detail)) {}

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
