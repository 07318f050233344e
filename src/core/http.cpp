#include "core/http.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "core/cancellation.h"
#include "core/http_transport.h"
#include "core/library_opener.h"
#include "core/this_machine.h"

namespace velmo {

namespace {

constexpr const char* kTransportLibrary = "libvelmo_http.so";

}  // namespace

HTTPTransport& httpTransport() {
  try {
    // Looked for beside the core library (or the program, when the core is
    // linked into it), then beside the running executable.
    return LibraryOpener::made<HTTPTransport>(kTransportLibrary, "velmo_http_transport",
                                              reinterpret_cast<const void*>(&httpTransportIsOpen));
  } catch (const LibraryOpener::Missing& missing) {
    throw HTTPError(HTTPError::Kind::transport, 0, missing.what());
  }
}

bool httpTransportIsOpen() { return LibraryOpener::isOpen(kTransportLibrary); }

HTTPError HTTPError::connectionLost(std::string detail) {
  return HTTPError(Kind::transport, 0, std::string(http_sentences::lostConnection), std::move(detail));
}

HTTPError HTTPError::webPageInstead() {
  return HTTPError(Kind::webPage, 0, std::string(http_sentences::webPage), "a web page where data was due");
}

std::optional<bool> isWebPage(std::string_view start) {
  if (start.starts_with("\xEF\xBB\xBF")) start.remove_prefix(3);
  for (const char c : start) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    return c == '<';
  }
  return std::nullopt;
}

std::optional<std::string> findHeader(const std::vector<HTTPHeader>& headers, std::string_view name) {
  std::optional<std::string> result;
  for (const auto& h : headers) {
    if (!headerNameEquals(h.name, name)) continue;
    if (result) {
      *result += ", ";
      *result += h.value;
    } else {
      result = h.value;
    }
  }
  return result;
}

void HTTPRequest::setHeader(std::string_view name, std::string value) {
  bool placed = false;
  for (auto it = headers.begin(); it != headers.end();) {
    if (!headerNameEquals(it->name, name)) {
      ++it;
    } else if (!placed) {
      it->value = std::move(value);
      placed = true;
      ++it;
    } else {
      it = headers.erase(it);
    }
  }
  if (!placed) headers.push_back({std::string(name), std::move(value)});
}

struct HTTPSession::Shared {
  // Made with the first request, not with the session: the session is made
  // while the app starts, and the transport's libraries are not for then.
  std::once_flag started;
  void* share = nullptr;

  HTTPTransport& start() {
    HTTPTransport& transport = httpTransport();
    std::call_once(started, [&] { share = transport.newShare(); });
    return transport;
  }
};

HTTPSession::HTTPSession() : shared_(std::make_unique<Shared>()) {}

HTTPSession::~HTTPSession() {
  if (shared_->share) httpTransport().deleteShare(shared_->share);
}

std::shared_ptr<HTTPSession> HTTPSession::shared() {
  static const std::shared_ptr<HTTPSession> session = std::make_shared<HTTPSession>();
  return session;
}

bool proxyInEnvironment() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

HTTPResponse HTTPSession::send(const HTTPRequest& request, const OnResponse& onResponse, const OnData& onData,
                               std::stop_token stop) const {
  throwIfCancelled(stop);
  HTTPTransport& transport = shared_->start();
  // What goes from this computer to this computer never passes a proxy. The
  // transport keeps loopback from it; here every other name and address of
  // this computer is kept from it too, for the address a request starts at:
  // a local server at the machine's own name is as private as at localhost.
  if (!request.ignoreProxyEnvironment && proxyInEnvironment()) {
    const std::optional<std::string> host = transport.host(request.url);
    if (host && ThisMachine::now().isHost(*host)) {
      HTTPRequest direct = request;
      direct.ignoreProxyEnvironment = true;
      return transport.send(shared_->share, direct, onResponse, onData, std::move(stop));
    }
  }
  return transport.send(shared_->share, request, onResponse, onData, std::move(stop));
}

void HTTPSession::prepare() const {
  try {
    shared_->start().warmUp();
  } catch (const HTTPError&) {
    // The first request says so.
  }
}

HTTPResponse HTTPSession::fetch(const HTTPRequest& request, std::stop_token stop) const {
  std::string body;
  HTTPResponse response = send(request, {}, [&](std::string_view chunk) { body.append(chunk); }, std::move(stop));
  response.body = std::move(body);
  return response;
}

std::string appendingPathComponent(std::string_view baseURL, std::string_view path) {
  std::string_view tail;
  const auto suffixStart = baseURL.find_first_of("?#");
  // "scheme://" must not count as the start of a query: '?' and '#' never
  // occur before it.
  if (suffixStart != std::string_view::npos) {
    tail = baseURL.substr(suffixStart);
    baseURL = baseURL.substr(0, suffixStart);
  }
  while (!baseURL.empty() && baseURL.back() == '/') baseURL.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string url(baseURL);
  url += '/';
  url += path;
  url += tail;
  return url;
}

std::optional<std::string> urlHost(std::string_view url) { return httpTransport().host(url); }

}  // namespace velmo
