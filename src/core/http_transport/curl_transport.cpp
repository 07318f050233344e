// The HTTP transport on libcurl: libvelmo_http.so, opened by the core with
// the first request or address read (see core/http_transport.h).
#include <arpa/inet.h>
#include <strings.h>

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <csignal>
#include <exception>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <utility>

#include "core/cancellation.h"
#include "core/http_transport.h"

namespace velmo {

namespace {

std::string_view trimmedOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

struct CurlEasy {
  CURL* handle = curl_easy_init();
  ~CurlEasy() {
    if (handle) curl_easy_cleanup(handle);
  }
};

struct CurlMulti {
  CURLM* handle = curl_multi_init();
  ~CurlMulti() {
    if (handle) curl_multi_cleanup(handle);
  }
};

struct CurlList {
  curl_slist* list = nullptr;
  void append(const std::string& line) {
    if (auto* next = curl_slist_append(list, line.c_str())) list = next;
    else throw std::bad_alloc();
  }
  ~CurlList() { curl_slist_free_all(list); }
};

// What one transfer's callbacks share.
struct Transfer {
  const HTTPRequest* request = nullptr;
  const HTTPSession::OnResponse* onResponse = nullptr;
  const HTTPSession::OnData* onData = nullptr;
  std::stop_token stop;

  HTTPResponse head;
  // Some answer came: a whole header line or a body byte.
  bool answered = false;
  bool headDelivered = false;
  std::size_t bodyBytes = 0;
  bool cancelled = false;
  bool refusedAddress = false;
  bool tooLarge = false;
  std::exception_ptr callbackError;

  CURL* curl = nullptr;

  void deliverHead() {
    if (headDelivered) return;
    headDelivered = true;
    if (head.status == 0) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
    char* url = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) head.url = url;
    // These two are never a server's answer: a proxy or the network stands
    // in the way, and its page says nothing a caller could read.
    if (head.status == 407)
      throw HTTPError(HTTPError::Kind::proxy, 0, std::string(http_sentences::proxyPassword), "HTTP 407");
    if (head.status == 511)
      throw HTTPError(HTTPError::Kind::webPage, 0, std::string(http_sentences::networkSignIn), "HTTP 511");
    if (*onResponse) (*onResponse)(head);
  }
};

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * count;
  std::string_view line(data, length);
  t->answered = true;
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    // A new status line: an interim or redirect response came before.
    t->head.headers.clear();
    t->head.status = 0;
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      long status = 0;
      for (size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        status = status * 10 + (line[i] - '0');
      t->head.status = status;
    }
    return length;
  }
  const auto content = trimmedOWS(line);
  if (content.empty()) return length;
  if ((line.front() == ' ' || line.front() == '\t') && !t->head.headers.empty()) {
    // Obsolete line folding: continues the previous value.
    auto& value = t->head.headers.back().value;
    value += ' ';
    value += content;
    return length;
  }
  const auto colon = content.find(':');
  if (colon == std::string_view::npos) return length;
  t->head.headers.push_back(
      {std::string(trimmedOWS(content.substr(0, colon))), std::string(trimmedOWS(content.substr(colon + 1)))});
  return length;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (t->stop.stop_requested()) {
    t->cancelled = true;
    return 0;
  }
  try {
    t->answered = true;
    // Bodies of followed redirects are skipped by libcurl and 1xx answers
    // have none, so the first body byte belongs to the final response.
    t->deliverHead();
    t->bodyBytes += length;
    if (t->request->maxBodyBytes && t->bodyBytes > *t->request->maxBodyBytes) {
      t->tooLarge = true;
      return 0;
    }
    if (*t->onData && length > 0) (*t->onData)(std::string_view(data, length));
  } catch (...) {
    t->callbackError = std::current_exception();
    return 0;
  }
  return length;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->stop.stop_requested()) {
    t->cancelled = true;
    return 1;
  }
  return 0;
}

int onPrerequest(void* user, char* primaryIP, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->vetAddress) {
    bool allowed = false;
    try {
      allowed = t->request->vetAddress(std::string(primaryIP ? primaryIP : ""));
    } catch (...) {
      t->callbackError = std::current_exception();
      return CURL_PREREQFUNC_ABORT;
    }
    if (!allowed) {
      t->refusedAddress = true;
      return CURL_PREREQFUNC_ABORT;
    }
  }
  return CURL_PREREQFUNC_OK;
}

HTTPError transportError(CURLcode code, const char* errorBuffer) {
  std::string detail = errorBuffer && *errorBuffer ? errorBuffer : curl_easy_strerror(code);
  using Kind = HTTPError::Kind;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return HTTPError(Kind::transport, code, "A server with the specified host name could not be found.", detail);
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HTTPError(Kind::transport, code, "The proxy server could not be found.", detail);
    case CURLE_COULDNT_CONNECT:
      return HTTPError(Kind::transport, code, "Could not connect to the server.", detail);
    case CURLE_OPERATION_TIMEDOUT:
      return HTTPError(Kind::timedOut, code, "The request timed out.", detail);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return HTTPError(Kind::transport, code, "The certificate for this server is invalid.", detail);
    case CURLE_SSL_CONNECT_ERROR:
      return HTTPError(Kind::transport, code, "A secure connection to the server could not be made.", detail);
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return HTTPError(Kind::transport, code, std::string(http_sentences::lostConnection), detail);
    case CURLE_TOO_MANY_REDIRECTS:
      return HTTPError(Kind::transport, code, "There were too many redirects.", detail);
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return HTTPError(Kind::transport, code, "The address is not a valid http or https address.", detail);
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
      return HTTPError(Kind::transport, code, "The server sent a reply that could not be read.", detail);
    default:
      return HTTPError(Kind::transport, code, "The request failed: " + detail + ".", detail);
  }
}

// --- Proxies -------------------------------------------------------------------

const char* environment(const char* name) { return std::getenv(name); }

// The proxy the environment names for a scheme, read the way libcurl reads
// it: <scheme>_proxy (and, but for http, its upper-case form), else
// all_proxy, else ALL_PROXY; the first one set counts, even when empty.
std::string environmentProxy(std::string_view scheme) {
  std::string lower(scheme);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  lower += "_proxy";
  const char* value = environment(lower.c_str());
  if (!value && lower != "http_proxy") {
    std::string upper = lower;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    value = environment(upper.c_str());
  }
  if (!value) value = environment("all_proxy");
  if (!value) value = environment("ALL_PROXY");
  return value ? std::string(value) : std::string();
}

bool anyEnvironmentProxy() {
  return !environmentProxy("http").empty() || !environmentProxy("https").empty();
}

// The no-proxy list the environment gives (no_proxy, else NO_PROXY).
std::string environmentNoProxy() {
  const char* value = environment("no_proxy");
  if (!value) value = environment("NO_PROXY");
  return value ? std::string(value) : std::string();
}

// Loopback as the no-proxy list names it: what goes there never leaves
// this computer, so no proxy elsewhere may see it. (HTTPSession adds this
// computer's other names for the address a request starts at.)
constexpr std::string_view loopback = "localhost,localhost.localdomain,127.0.0.0/8,::1,0.0.0.0,::";

// The no-proxy list of a request: loopback, then the environment's own
// list; "*" alone when the environment says so (libcurl reads "*" only as
// the whole list).
std::string noProxyList() {
  std::string given = environmentNoProxy();
  const auto first = given.find_first_not_of(" \t");
  const auto last = given.find_last_not_of(" \t");
  if (first != std::string::npos && given.substr(first, last - first + 1) == "*") return "*";
  std::string list(loopback);
  if (first != std::string::npos) {
    list += ',';
    list += given;
  }
  return list;
}

bool sameBits(const unsigned char* a, const unsigned char* b, unsigned bits) {
  for (unsigned i = 0; i < bits / 8; ++i)
    if (a[i] != b[i]) return false;
  if (bits % 8 == 0) return true;
  const unsigned char mask = static_cast<unsigned char>(0xFF << (8 - bits % 8));
  return (a[bits / 8] & mask) == (b[bits / 8] & mask);
}

// Whether `host` is in the no-proxy list `list`, matched as libcurl matches
// it: "*" alone, names exactly or as a domain tail (letter case, a leading
// and a final dot aside), numeric addresses by prefix ("10.0.0.0/8").
bool listedDirect(std::string host, std::string_view list) {
  if (list == "*") return true;
  if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned char wanted[16];
  int family = AF_UNSPEC;
  if (::inet_pton(AF_INET, host.c_str(), wanted) == 1) family = AF_INET;
  else if (::inet_pton(AF_INET6, host.c_str(), wanted) == 1) family = AF_INET6;
  else if (!host.empty() && host.back() == '.') host.pop_back();
  std::size_t at = 0;
  while (at < list.size()) {
    const std::size_t end = list.find_first_of(", \t", at);
    std::string token(list.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    at = end == std::string_view::npos ? list.size() : end + 1;
    if (token.empty()) continue;
    if (family == AF_UNSPEC) {
      if (token.back() == '.') token.pop_back();
      if (!token.empty() && token.front() == '.') token.erase(0, 1);
      if (token.empty() || token.size() > host.size()) continue;
      const std::size_t tail = host.size() - token.size();
      if (strcasecmp(host.c_str() + tail, token.c_str()) == 0 && (tail == 0 || host[tail - 1] == '.')) return true;
      continue;
    }
    const unsigned width = family == AF_INET ? 32 : 128;
    unsigned bits = width;
    if (const auto slash = token.find('/'); slash != std::string::npos) {
      bits = static_cast<unsigned>(std::atoi(token.c_str() + slash + 1));
      token.resize(slash);
      if (bits == 0 || bits > width) bits = width;
    }
    unsigned char listed[16];
    if (::inet_pton(family, token.c_str(), listed) == 1 && sameBits(wanted, listed, bits)) return true;
  }
  return false;
}

struct HandleDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Handle = std::unique_ptr<CURLU, HandleDeleter>;

std::string part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(u, which, &value, flags) != CURLUE_OK || value == nullptr) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

std::optional<url::Parts> partsOf(CURLU* u) {
  url::Parts p;
  p.text = part(u, CURLUPART_URL);
  if (p.text.empty()) return std::nullopt;
  p.scheme = part(u, CURLUPART_SCHEME);
  p.host = part(u, CURLUPART_HOST);
  p.port = part(u, CURLUPART_PORT);
  return p;
}

// The addresses read in turn, each later one against the one before; any
// scheme, as only the parts are wanted, not whether curl could fetch it.
Handle readAddresses(std::initializer_list<std::string_view> addresses) {
  Handle u(curl_url());
  for (const std::string_view address : addresses) {
    if (!u) break;
    const std::string owned(address);
    if (curl_url_set(u.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) u.reset();
  }
  return u;
}

// One session's share of the DNS cache and TLS sessions, with the locks
// libcurl asks for when several transfers use it at once.
struct Share {
  CURLSH* handle = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->locks[static_cast<size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->locks[static_cast<size_t>(data)].unlock();
  }
};

class CurlTransport final : public HTTPTransport {
 public:
  CurlTransport() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // With CURLOPT_NOSIGNAL the TLS library may still write to a socket the
    // peer closed; that must fail the transfer, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
  }

  void* newShare() override {
    auto share = std::make_unique<Share>();
    share->handle = curl_share_init();
    if (!share->handle) return nullptr;
    curl_share_setopt(share->handle, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(share->handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(share->handle, CURLSHOPT_USERDATA, share.get());
    curl_share_setopt(share->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return share.release();
  }

  void deleteShare(void* data) override {
    auto* share = static_cast<Share*>(data);
    if (!share) return;
    curl_share_cleanup(share->handle);
    delete share;
  }

  void warmUp() override {
    // libcurl sets a handle's and a multi handle's shared parts up on their
    // first making (the resolver, the wake-up pair, the protocol tables).
    CurlEasy easy;
    CurlMulti multi;
  }

  HTTPResponse send(void* share, const HTTPRequest& request, const HTTPSession::OnResponse& onResponse,
                    const HTTPSession::OnData& onData, std::stop_token stop) override;

  std::optional<url::Parts> parse(std::string_view address) override {
    const Handle u = readAddresses({address});
    return u ? partsOf(u.get()) : std::nullopt;
  }

  std::optional<url::Parts> resolve(std::string_view base, std::string_view reference) override {
    const Handle u = readAddresses({base, reference});
    return u ? partsOf(u.get()) : std::nullopt;
  }

  std::optional<std::string> host(std::string_view url) override {
    const Handle u = readAddresses({url});
    std::string found = u ? part(u.get(), CURLUPART_HOST) : std::string();
    if (found.empty()) return std::nullopt;
    return found;
  }
};

}  // namespace

HTTPResponse CurlTransport::send(void* sharedData, const HTTPRequest& request, const HTTPSession::OnResponse& onResponse,
                                 const HTTPSession::OnData& onData, std::stop_token stop) {
  CURLSH* const share = sharedData ? static_cast<Share*>(sharedData)->handle : nullptr;
  throwIfCancelled(stop);

  CurlEasy easy;
  CurlMulti multi;
  if (!easy.handle || !multi.handle) throw HTTPError(HTTPError::Kind::transport, CURLE_OUT_OF_MEMORY,
                                                     "The request could not be started.");
  CURL* curl = easy.handle;

  Transfer t;
  t.request = &request;
  t.onResponse = &onResponse;
  t.onData = &onData;
  t.stop = stop;
  t.curl = curl;

  char errorBuffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A request that starts encrypted stays encrypted: a redirect to http would
  // send its body and headers (an API key) in the clear.
  const bool startsEncrypted = request.url.size() >= 8 && strncasecmp(request.url.c_str(), "https://", 8) == 0;
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, startsEncrypted ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.certificateAuthorities.empty())
    curl_easy_setopt(curl, CURLOPT_CAINFO, request.certificateAuthorities.c_str());
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  if (share) curl_easy_setopt(curl, CURLOPT_SHARE, share);

  const long idle = static_cast<long>(request.timeout.count() > 0 ? request.timeout.count() : 1);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, idle);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(std::max<std::size_t>(request.minimumSpeed, 1)));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, idle);

  if (request.maxRedirects > 0) {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(request.maxRedirects));
    if (request.keepPostOnRedirect) curl_easy_setopt(curl, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
  }
  // libcurl takes the proxy from the environment itself; what it would send
  // there from this computer to this computer goes directly instead.
  const bool proxyInEnvironment = !request.ignoreProxyEnvironment && anyEnvironmentProxy();
  const std::string noProxy = request.ignoreProxyEnvironment ? std::string("*")
                              : proxyInEnvironment          ? noProxyList()
                                                            : std::string();
  if (!noProxy.empty()) curl_easy_setopt(curl, CURLOPT_NOPROXY, noProxy.c_str());
  // A tunnel's "200 Connection established" is the proxy's, not the answer.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    if (request.method == "POST") {
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
    } else {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.method == "POST" || !request.body.empty()) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    }
  }

  CurlList headers;
  bool hasContentType = false;
  for (const auto& h : request.headers) {
    // "Name;" is libcurl's way to send a header with an empty value.
    headers.append(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
    if (headerNameEquals(h.name, "Content-Type")) hasContentType = true;
  }
  headers.append("Expect:");
  // libcurl would otherwise label a body as a form.
  if (!hasContentType) headers.append("Content-Type:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);

  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &onHeaderLine);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &onPrerequest);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &t);

  // The transfer runs in a private multi handle so that a stop request can
  // wake the wait at once instead of at libcurl's next progress tick.
  curl_multi_add_handle(multi.handle, curl);
  CURLcode result = CURLE_OK;
  bool done = false;
  {
    std::stop_callback wake(stop, [m = multi.handle] { curl_multi_wakeup(m); });
    while (!done) {
      if (stop.stop_requested()) {
        t.cancelled = true;
        break;
      }
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi.handle, &running);
      if (mc != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        done = true;
        break;
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.handle, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl) {
          result = msg->data.result;
          done = true;
        }
      }
      if (done || running == 0) break;
      curl_multi_poll(multi.handle, nullptr, 0, 1000, nullptr);
    }
  }
  curl_multi_remove_handle(multi.handle, curl);

  if (t.callbackError) std::rethrow_exception(t.callbackError);
  if (t.cancelled || (result != CURLE_OK && stop.stop_requested())) throw CancellationError();
  if (t.refusedAddress)
    throw HTTPError(HTTPError::Kind::addressRefused, result, "The connection to this address was refused.");
  if (t.tooLarge)
    throw HTTPError(HTTPError::Kind::bodyTooLarge, result, "The response is larger than allowed.");
  if (!done) throw HTTPError(HTTPError::Kind::transport, CURLE_FAILED_INIT, "The request could not be completed.");
  if (result == CURLE_UNSUPPORTED_PROTOCOL && startsEncrypted && request.maxRedirects > 0)
    throw HTTPError(HTTPError::Kind::transport, result,
                    "The server redirected to an address that isn't encrypted, so the request wasn't sent there.");
  if (result != CURLE_OK) {
    const std::string detail = errorBuffer[0] ? errorBuffer : curl_easy_strerror(result);
    // A proxy that would not open the tunnel answered its CONNECT itself.
    long connectCode = 0;
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    if (connectCode == 407)
      throw HTTPError(HTTPError::Kind::proxy, result, std::string(http_sentences::proxyPassword), detail);
    if (connectCode >= 300) {
      char* last = nullptr;
      curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &last);
      const std::optional<std::string> target = host(last ? last : request.url);
      throw HTTPError(HTTPError::Kind::proxy, result,
                      "The proxy server refused to pass the request on to " + target.value_or("the server") +
                          " (it answered " + std::to_string(connectCode) + ").",
                      detail);
    }
    // The time-out of an answer that had begun: it came too slowly, or
    // stopped coming.
    if (result == CURLE_OPERATION_TIMEDOUT && t.answered)
      throw HTTPError(HTTPError::Kind::stalled, result, std::string(http_sentences::tooSlow), detail);
    if (result == CURLE_COULDNT_CONNECT && proxyInEnvironment) {
      char* last = nullptr;
      curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &last);
      const std::optional<url::Parts> parts = parse(last ? last : request.url);
      if (parts && !environmentProxy(parts->scheme).empty() && !listedDirect(parts->host, noProxy))
        throw HTTPError(HTTPError::Kind::proxy, result, std::string(http_sentences::proxyUnreachable), detail);
    }
    throw transportError(result, errorBuffer);
  }

  t.deliverHead();
  return std::move(t.head);
}

}  // namespace velmo

extern "C" __attribute__((visibility("default"))) velmo::HTTPTransport* velmo_http_transport() {
  // Never destroyed: the library stays open to the end of the process.
  static velmo::HTTPTransport* const transport = new velmo::CurlTransport;
  return transport;
}
