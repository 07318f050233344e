#include "core/http.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <optional>
#include <iostream>
#include <map>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/cancellation.h"
#include "core/http_transport.h"
#include "core/process.h"
#include "core/this_machine.h"
#include "installed.h"
#include "node_peers.h"
#include "process_probe.h"
#include "proxy_server.h"
#include "replay_server.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using test::ProxyServer;
using test::Reply;
using test::ReplayServer;
using namespace std::chrono_literals;

HTTPRequest get(const ReplayServer& server, const std::string& path) {
  HTTPRequest r;
  r.url = server.baseURL() + path;
  return r;
}

// Whether a library whose file name contains `name` is mapped into this
// process.
bool mapped(const std::string& name) { return test::hasMapped(getpid(), name); }

// The app makes its session while it starts; libcurl and the libraries under
// it must wait for the first request. Run in a process of its own, so that
// no earlier request in this one opened the transport.
TEST(Session, MakingASessionLoadsNoNetworkLibraryUntilTheFirstRequest) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const auto session = HTTPSession::shared();
        const HTTPSession own;
        if (httpTransportIsOpen() || mapped("libcurl") || mapped("libvelmo_http")) {
          std::cerr << "the network library is loaded before any request";
          std::exit(1);
        }
        HTTPRequest request;
        request.url = "http://127.0.0.1:1/";  // nothing listens there
        try {
          session->fetch(request);
        } catch (const HTTPError&) {
        }
        if (!httpTransportIsOpen() || !mapped("libcurl")) {
          std::cerr << "the first request did not load the network library";
          std::exit(1);
        }
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST(AppendingPathComponent, JoinsWithExactlyOneSlash) {
  struct Case {
    const char* base;
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"https://api.example.com/v1", "models", "https://api.example.com/v1/models"},
      {"https://api.example.com/v1/", "models", "https://api.example.com/v1/models"},
      {"https://api.example.com/v1//", "/models", "https://api.example.com/v1/models"},
      {"https://api.example.com/v1", "audio/speech", "https://api.example.com/v1/audio/speech"},
      {"http://127.0.0.1:8080/api/v1", "chat/completions", "http://127.0.0.1:8080/api/v1/chat/completions"},
      {"https://api.example.com", "models", "https://api.example.com/models"},
      {"https://api.example.com/v1?key=1", "models", "https://api.example.com/v1/models?key=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(appendingPathComponent(c.base, c.path), c.expected) << c.base << " + " << c.path;
}

TEST(Headers, NamesCompareWithoutLetterCase) {
  std::vector<HTTPHeader> headers = {{"content-type", "text/html"}, {"Set-Thing", "a"}, {"set-thing", "b"}};
  EXPECT_EQ(findHeader(headers, "Content-Type"), "text/html");
  EXPECT_EQ(findHeader(headers, "SET-THING"), "a, b");
  EXPECT_EQ(findHeader(headers, "Missing"), std::nullopt);

  HTTPRequest r;
  r.headers = {{"A", "1"}, {"content-type", "x"}, {"B", "2"}, {"Content-Type", "y"}};
  r.setHeader("Content-Type", "z");
  EXPECT_EQ(r.headers, (std::vector<HTTPHeader>{{"A", "1"}, {"content-type", "z"}, {"B", "2"}}));
  r.setHeader("Accept", "text/event-stream");
  EXPECT_EQ(r.headers.back(), (HTTPHeader{"Accept", "text/event-stream"}));
}

TEST(Session, SendsHeadersAsGivenWithEmptyExpectAndStreamsBodyInOrder) {
  ReplayServer server;
  Reply reply = Reply::bytes("", "text/plain");
  for (int i = 0; i < 50; ++i) reply.pieces.push_back("piece " + std::to_string(i) + ";");
  for (const auto& p : reply.pieces) reply.body += p;
  reply.framing = Reply::Framing::chunked;
  reply.headers.push_back({"X-Reply", "yes"});
  server.route("POST", "/v1/echo", reply);

  HTTPRequest r;
  r.method = "POST";
  r.url = server.baseURL() + "/v1/echo";
  r.headers = {{"Authorization", "Bearer k"}, {"Content-Type", "application/json"}, {"X-Empty", ""}};
  r.body = std::string(5000, 'x');  // large enough for libcurl to want "100-continue"

  std::string received;
  int heads = 0;
  long statusSeen = 0;
  auto head = HTTPSession::shared()->send(
      r,
      [&](const HTTPResponse& h) {
        ++heads;
        statusSeen = h.status;
        EXPECT_TRUE(received.empty());
      },
      [&](std::string_view chunk) { received.append(chunk); });

  EXPECT_EQ(heads, 1);
  EXPECT_EQ(statusSeen, 200);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("x-reply"), "yes");
  EXPECT_EQ(received, reply.body);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& req = requests[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.body, r.body);
  EXPECT_EQ(req.header("Authorization"), "Bearer k");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_EQ(req.header("X-Empty"), "");
  EXPECT_EQ(req.header("Expect"), std::nullopt);
}

TEST(Session, PostWithoutContentTypeIsNotLabelledAsAForm) {
  ReplayServer server;
  server.route("POST", "/p", Reply::json("{}"));
  HTTPRequest r = get(server, "/p");
  r.method = "POST";
  r.body = "raw";
  HTTPSession::shared()->fetch(r);
  EXPECT_EQ(server.requests().at(0).header("Content-Type"), std::nullopt);
}

TEST(Session, RedirectPolicy) {
  ReplayServer server;
  Reply hop;
  hop.status = 302;
  hop.headers = {{"Location", "/new"}, {"X-Hop", "1"}};
  hop.body = "moved";
  server.route("GET", "/old", hop);
  Reply final = Reply::bytes("final body", "text/plain");
  final.headers.push_back({"X-Final", "1"});
  server.route("GET", "/new", final);
  server.route("POST", "/new", final);
  Reply postHop = hop;
  server.route("POST", "/old", postHop);

  {  // not followed: the redirect response itself
    auto response = HTTPSession::shared()->fetch(get(server, "/old"));
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(response.body, "moved");
    EXPECT_EQ(response.header("Location"), "/new");
  }
  {  // followed: only the final response's headers remain
    HTTPRequest r = get(server, "/old");
    r.maxRedirects = 5;
    auto response = HTTPSession::shared()->fetch(r);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "final body");
    EXPECT_EQ(response.header("X-Hop"), std::nullopt);
    EXPECT_EQ(response.header("X-Final"), "1");
    EXPECT_EQ(response.url, server.baseURL() + "/new");
  }
  for (bool keepPost : {false, true}) {
    ReplayServer::Handler unused;
    HTTPRequest r = get(server, "/old");
    r.method = "POST";
    r.body = "payload";
    r.headers = {{"Content-Type", "text/plain"}};
    r.maxRedirects = 5;
    r.keepPostOnRedirect = keepPost;
    const auto before = server.requestCount();
    auto response = HTTPSession::shared()->fetch(r);
    EXPECT_EQ(response.status, 200);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests.back().method, keepPost ? "POST" : "GET");
    EXPECT_EQ(requests.back().body, keepPost ? "payload" : "");
  }
  {  // too many hops
    Reply loop = hop;
    loop.headers = {{"Location", "/loop"}};
    server.route("GET", "/loop", loop);
    HTTPRequest r = get(server, "/loop");
    r.maxRedirects = 3;
    try {
      HTTPSession::shared()->fetch(r);
      FAIL() << "expected HTTPError";
    } catch (const HTTPError& e) {
      EXPECT_EQ(e.kind(), HTTPError::Kind::transport);
      EXPECT_STREQ(e.what(), "There were too many redirects.");
    }
  }
}

TEST(Session, CancelClosesTheTransferAtOnce) {
  ReplayServer server;
  Reply reply = Reply::bytes(std::string(100, 'a'), "text/plain");
  reply.framing = Reply::Framing::chunked;
  reply.pieceSize = 10;
  reply.stallAfter = 30;
  server.route("GET", "/stall", reply);

  std::stop_source source;
  std::string got;
  std::chrono::steady_clock::time_point cancelledAt;
  std::thread canceller;
  bool threw = false;
  try {
    HTTPSession::shared()->send(get(server, "/stall"), {}, [&](std::string_view chunk) {
      got.append(chunk);
      if (got.size() == 30 && !canceller.joinable())
        canceller = std::thread([&] {
          std::this_thread::sleep_for(50ms);
          cancelledAt = std::chrono::steady_clock::now();
          source.request_stop();
        });
    }, source.get_token());
  } catch (const CancellationError&) {
    threw = true;
  }
  const auto returned = std::chrono::steady_clock::now();
  canceller.join();
  EXPECT_TRUE(threw);
  EXPECT_EQ(got, std::string(30, 'a'));
  const auto ms = std::chrono::duration<double, std::milli>(returned - cancelledAt).count();
  std::cout << "[ measured ] cancel to return: " << ms << " ms\n";
  EXPECT_LT(ms, 1000.0);
  EXPECT_TRUE(server.waitForClientCloses(1, 5s));
}

TEST(Session, StopBeforeStartThrowsCancellation) {
  ReplayServer server;
  std::stop_source source;
  source.request_stop();
  EXPECT_THROW(HTTPSession::shared()->fetch(get(server, "/x"), source.get_token()), CancellationError);
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST(Session, TransportFailures) {
  ReplayServer server;
  Reply cut = Reply::bytes(std::string(100, 'c'), "text/plain");
  cut.framing = Reply::Framing::chunked;
  cut.pieceSize = 10;
  cut.cutAfter = 25;
  server.route("GET", "/cut", cut);
  Reply cutLength = Reply::bytes(std::string(100, 'c'), "text/plain");
  cutLength.cutAfter = 40;
  server.route("GET", "/cut-length", cutLength);
  Reply idle = Reply::bytes("slow", "text/plain");
  idle.headDelay = 3000ms;
  server.route("GET", "/idle", idle);

  struct Case {
    std::string name;
    HTTPRequest request;
    HTTPError::Kind kind;
    std::string sentence;
  };
  HTTPRequest idleRequest = get(server, "/idle");
  idleRequest.timeout = 1s;
  HTTPRequest refused;
  {
    // A port nobody listens on: bind one, then close it.
    ReplayServer gone;
    refused.url = gone.baseURL() + "/";
  }
  const Case cases[] = {
      {"chunked body cut", get(server, "/cut"), HTTPError::Kind::transport, "The network connection was lost."},
      {"length body cut", get(server, "/cut-length"), HTTPError::Kind::transport, "The network connection was lost."},
      {"idle limit", idleRequest, HTTPError::Kind::timedOut, "The request timed out."},
      {"connection refused", refused, HTTPError::Kind::transport, "Could not connect to the server."},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      HTTPSession::shared()->send(c.request, {}, [&](std::string_view chunk) { got.append(chunk); });
      ADD_FAILURE() << c.name << ": no error";
    } catch (const HTTPError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.name << ": " << e.detail();
      EXPECT_EQ(std::string(e.what()), c.sentence) << c.name;
      EXPECT_NE(e.curlCode(), 0) << c.name;
    }
  }
}

// An answer that began and then came too slowly is no server that isn't
// there: it is told apart from one that never answered.
TEST(Session, AnAnswerThatTricklesIsTooSlowNotAbsent) {
  ReplayServer server;
  Reply trickle = Reply::bytes(std::string(400, 't'), "text/plain");
  trickle.framing = Reply::Framing::chunked;
  trickle.pieceSize = 1;
  trickle.pieceDelay = 20ms;
  server.route("GET", "/trickle", trickle);
  Reply silent = Reply::bytes("never", "text/plain");
  silent.headDelay = 3000ms;
  server.route("GET", "/silent", silent);

  // A byte every 20 ms is well below 1000 a second: the limit the test
  // sets stops it after a second.
  HTTPRequest slow = get(server, "/trickle");
  slow.timeout = 1s;
  slow.minimumSpeed = 1000;
  HTTPRequest none = get(server, "/silent");
  none.timeout = 1s;
  none.minimumSpeed = 1000;
  struct Case {
    const char* name;
    HTTPRequest request;
    HTTPError::Kind kind;
    std::string_view sentence;
  };
  const Case cases[] = {
      {"trickling body", slow, HTTPError::Kind::stalled, http_sentences::tooSlow},
      {"no answer at all", none, HTTPError::Kind::timedOut, "The request timed out."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      HTTPSession::shared()->fetch(c.request);
      ADD_FAILURE() << "no error";
    } catch (const HTTPError& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.detail();
      EXPECT_EQ(std::string_view(e.what()), c.sentence);
    }
  }
}

// What the transport makes of a reply, with the proxy variables as a user
// has them: the answer's body, or the sentence of its failure.
std::string outcome(const HTTPRequest& request) {
  try {
    return HTTPSession::shared()->fetch(request).body;
  } catch (const HTTPError& e) {
    return e.what();
  }
}

// Nothing sent from this computer to this computer goes through a proxy,
// whatever the environment says; every other host follows http_proxy,
// https_proxy, all_proxy and no_proxy as libcurl reads them. The proxy
// passes requests on to this computer, where the replay server answers;
// 255.255.255.255 is a host no connection reaches directly.
TEST(SessionProxy, LoopbackGoesDirectlyOtherHostsFollowTheEnvironment) {
  ReplayServer server;
  server.route("GET", "/x", Reply::bytes("answered", "text/plain"));
  ProxyServer proxy;
  const std::string port = std::to_string(server.port());
  const std::string via = proxy.address();
  const std::string remote = "http://255.255.255.255:" + port + "/x";
  const std::string unreachable = "Could not connect to the server.";
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    std::string url;
    std::optional<std::string> outcome;  // nothing: whatever the address gives
    bool throughProxy;
  };
  // This computer's own name goes wherever the name resolves, never to the proxy.
  const std::string hostName = ThisMachine::currentHostName();
  std::vector<Case> cases = {
      {"127.0.0.1", {{"http_proxy", via}}, server.baseURL() + "/x", "answered", false},
      {"localhost", {{"http_proxy", via}}, "http://localhost:" + port + "/x", "answered", false},
      {"all of 127.0.0.0/8", {{"http_proxy", via}, {"all_proxy", via}}, "http://127.0.0.2:" + port + "/x",
       unreachable, false},
      {"::1", {{"http_proxy", via}}, "http://[::1]:" + port + "/x", unreachable, false},
      {"a no_proxy of its own leaves loopback out of the proxy too",
       {{"http_proxy", via}, {"no_proxy", "example.org"}}, server.baseURL() + "/x", "answered", false},
      {"another host follows http_proxy", {{"http_proxy", via}}, remote, "answered", true},
      {"and all_proxy", {{"all_proxy", via}}, remote, "answered", true},
      {"HTTP_PROXY is not read for http", {{"HTTP_PROXY", via}}, remote, unreachable, false},
      {"https_proxy is not for http", {{"https_proxy", via}}, remote, unreachable, false},
      {"no_proxy names it", {{"http_proxy", via}, {"no_proxy", "example.org, 255.255.255.255"}}, remote,
       unreachable, false},
      {"NO_PROXY by its range", {{"http_proxy", via}, {"NO_PROXY", "255.0.0.0/8"}}, remote, unreachable, false},
      {"no_proxy *", {{"http_proxy", via}, {"no_proxy", "*"}}, remote, unreachable, false},
  };
  if (!hostName.empty())
    cases.push_back({"this computer's name", {{"http_proxy", via}}, "http://" + hostName + ":" + port + "/x",
                     std::nullopt, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = proxy.requestLines().size();
    HTTPRequest request;
    request.url = c.url;
    request.timeout = 10s;
    std::string got;
    {
      ProxyServer::Environment environment(c.environment);
      got = outcome(request);
    }
    if (c.outcome) {
      EXPECT_EQ(got, *c.outcome);
    }
    const auto lines = proxy.requestLines();
    if (c.throughProxy) {
      ASSERT_EQ(lines.size(), before + 1);
      EXPECT_EQ(lines.back(), "GET " + c.url + " HTTP/1.1");
    } else {
      EXPECT_EQ(lines.size(), before);
    }
  }
  // https goes through https_proxy or its upper-case form, by a tunnel.
  for (const char* variable : {"https_proxy", "HTTPS_PROXY"}) {
    SCOPED_TRACE(variable);
    const std::size_t before = proxy.requestLines().size();
    HTTPRequest request;
    request.url = "https://255.255.255.255:" + port + "/x";
    {
      ProxyServer::Environment environment({{variable, via}});
      outcome(request);
    }
    const auto lines = proxy.requestLines();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back(), "CONNECT 255.255.255.255:" + port + " HTTP/1.1");
  }
}

// A proxy in the way says so: one that is not there, one that refuses to
// pass the request on, one that wants a password; for a tunnel (https) and
// for a plain request alike.
TEST(SessionProxy, AProxyInTheWaySaysWhatItDid) {
  ProxyServer refusing(ProxyServer::Mode::refuse);
  ProxyServer asking(ProxyServer::Mode::wantPassword);
  std::string gone;
  {
    ProxyServer closed;
    gone = closed.address();
  }
  const std::string https = "https://api.example.test/v1/models";
  const std::string http = "http://api.example.test/v1/models";
  const std::string password(http_sentences::proxyPassword);
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    std::string url;
    std::string sentence;
  };
  const Case cases[] = {
      {"no proxy at its address", {{"https_proxy", gone}}, https, std::string(http_sentences::proxyUnreachable)},
      {"a tunnel refused", {{"https_proxy", refusing.address()}}, https,
       "The proxy server refused to pass the request on to api.example.test (it answered 403)."},
      {"a tunnel that wants a password", {{"https_proxy", asking.address()}}, https, password},
      {"a plain request that wants a password", {{"http_proxy", asking.address()}}, http, password},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HTTPRequest request;
    request.url = c.url;
    ProxyServer::Environment environment(c.environment);
    try {
      HTTPSession::shared()->fetch(request);
      ADD_FAILURE() << "no error";
    } catch (const HTTPError& e) {
      EXPECT_EQ(e.kind(), HTTPError::Kind::proxy) << e.detail();
      EXPECT_EQ(e.what(), c.sentence);
    }
  }
  // A network's sign-in status is told as such, not as the page it sends.
  ReplayServer portal;
  portal.route("GET", "/v1/models", Reply::bytes("<html><body>Sign in to the hotel Wi-Fi</body></html>", "text/html", 511));
  try {
    HTTPSession::shared()->fetch(get(portal, "/v1/models"));
    ADD_FAILURE() << "511 taken as an answer";
  } catch (const HTTPError& e) {
    EXPECT_EQ(e.kind(), HTTPError::Kind::webPage);
    EXPECT_EQ(std::string_view(e.what()), http_sentences::networkSignIn);
  }
}

// Which replies are web pages rather than the data they should be.
TEST(WebPage, ByTheFirstByteAfterWhiteSpace) {
  struct Case {
    std::string_view start;
    std::optional<bool> page;
  };
  const Case cases[] = {
      {"<!DOCTYPE html><html>", true},
      {"\r\n  <html>", true},
      {"\xEF\xBB\xBF<html>", true},
      {"{\"data\":[]}", false},
      {"data: {}\n\n", false},
      {"event: response.created\n", false},
      {": keep-alive\n\n", false},
      {"  \n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(isWebPage(c.start), c.page) << c.start;
  // A page's first piece may be white space alone.
  WebPageGuard guard;
  guard.feed("\n\n");
  EXPECT_THROW(guard.feed("  <html>"), HTTPError);
  WebPageGuard data;
  data.feed("{");
  EXPECT_NO_THROW(data.feed("<"));
}

TEST(Session, BodyCapAndAddressVetting) {
  ReplayServer server;
  server.route("GET", "/big", Reply::bytes(std::string(1000, 'b'), "text/plain"));

  HTTPRequest capped = get(server, "/big");
  capped.maxBodyBytes = 999;
  try {
    HTTPSession::shared()->fetch(capped);
    ADD_FAILURE() << "cap not applied";
  } catch (const HTTPError& e) {
    EXPECT_EQ(e.kind(), HTTPError::Kind::bodyTooLarge);
  }
  capped.maxBodyBytes = 1000;
  EXPECT_EQ(HTTPSession::shared()->fetch(capped).body.size(), 1000u);

  std::vector<std::string> seen;
  HTTPRequest vetted = get(server, "/big");
  vetted.ignoreProxyEnvironment = true;
  vetted.vetAddress = [&](const std::string& address) {
    seen.push_back(address);
    return false;
  };
  try {
    HTTPSession::shared()->fetch(vetted);
    ADD_FAILURE() << "address not vetted";
  } catch (const HTTPError& e) {
    EXPECT_EQ(e.kind(), HTTPError::Kind::addressRefused);
  }
  EXPECT_EQ(seen, std::vector<std::string>{"127.0.0.1"});
  const auto before = server.requestCount();
  vetted.vetAddress = [](const std::string&) { return true; };
  EXPECT_EQ(HTTPSession::shared()->fetch(vetted).status, 200);
  EXPECT_EQ(server.requestCount(), before + 1);
}

TEST(Session, CallbackExceptionStopsTheTransferAndComesOut) {
  ReplayServer server;
  Reply reply = Reply::bytes(std::string(100, 'z'), "text/plain");
  reply.framing = Reply::Framing::chunked;
  reply.pieceSize = 10;
  reply.stallAfter = 50;
  server.route("GET", "/s", reply);
  EXPECT_THROW(HTTPSession::shared()->send(get(server, "/s"), {},
                                           [](std::string_view) { throw std::runtime_error("stop here"); }),
               std::runtime_error);
  EXPECT_TRUE(server.waitForClientCloses(1, 5s));
}

}  // namespace
}  // namespace velmo

namespace velmo {
namespace VELMO_UNITY_ID {

// A request that starts on https never follows a redirect to http: its
// headers (an API key) and body would cross the network in the clear.
TEST(SessionTLS, RedirectsNeverStepDownFromHTTPSToHTTP) {
  VELMO_NEEDS(test::missingPeers());
  const std::string folder = std::filesystem::temp_directory_path() / ("velmo-tls-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  process::Options openssl;
  openssl.executable = "openssl";
  openssl.arguments = {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                       "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", folder + "/key.pem",
                       "-out", folder + "/cert.pem"};
  const auto made = process::run(openssl);
  ASSERT_EQ(made.status, 0) << made.output.bytes();

  ReplayServer plain;
  plain.route("GET", "/landed", Reply::bytes("in the clear", "text/plain"));
  const struct {
    std::string target;
    std::optional<std::string> body;  // nothing: the request fails
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(plain.port()) + "/landed", std::nullopt},
      {"https://127.0.0.1:{PORT}/final", "secure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    test::NodeHTTPPeer secure(test::peerFile("https-redirect.mjs"), {folder + "/key.pem", folder + "/cert.pem", c.target});
    HTTPRequest request;
    request.url = "https://127.0.0.1:" + std::to_string(secure.port()) + "/start";
    request.headers = {{"Authorization", "Bearer sk-test"}};
    request.maxRedirects = 5;
    request.certificateAuthorities = folder + "/cert.pem";
    if (c.body) {
      EXPECT_EQ(HTTPSession::shared()->fetch(request).body, *c.body);
    } else {
      try {
        HTTPSession::shared()->fetch(request);
        ADD_FAILURE() << "the redirect to http was followed";
      } catch (const HTTPError& e) {
        EXPECT_STREQ(e.what(),
                     "The server redirected to an address that isn't encrypted, so the request wasn't sent there.");
      }
    }
  }
  EXPECT_TRUE(plain.requests().empty());
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace velmo
