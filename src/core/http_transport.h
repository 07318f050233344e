// The HTTP transport (libcurl, with its TLS, HTTP/2 and name libraries) lives
// in a library of its own, libvelmo_http.so beside the core library, opened
// with the first request or address read: most starts (the tray, a link
// handed over, the MCP server) never touch the network, and the transport's
// libraries are a good part of what a process would otherwise load first.
// The library exports one factory function, velmo_http_transport, with C
// linkage.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/http.h"
#include "core/url.h"

namespace velmo {

class HTTPTransport {
 public:
  virtual ~HTTPTransport() = default;

  // What the requests of one session share (DNS cache, TLS sessions); null
  // when it could not be made, which only costs the sharing.
  virtual void* newShare() = 0;
  virtual void deleteShare(void* share) = 0;

  // Does once what the first request would otherwise do before it sends:
  // the parts of the transport that are set up on first use.
  virtual void warmUp() = 0;

  // HTTPSession::send with the session's share.
  virtual HTTPResponse send(void* share, const HTTPRequest& request, const HTTPSession::OnResponse& onResponse,
                            const HTTPSession::OnData& onData, std::stop_token stop) = 0;

  // url::parse and url::resolve, read by libcurl's own parser (the caller
  // checks for control bytes and lowercases the scheme).
  virtual std::optional<url::Parts> parse(std::string_view address) = 0;
  virtual std::optional<url::Parts> resolve(std::string_view base, std::string_view reference) = 0;
  // urlHost.
  virtual std::optional<std::string> host(std::string_view url) = 0;
};

// The transport, its library opened by the first call (thread-safe). Throws
// HTTPError (Kind::transport, no curl code) when the library is missing or
// unusable.
HTTPTransport& httpTransport();

// Whether this process opened the transport's library already.
bool httpTransportIsOpen();

}  // namespace velmo
