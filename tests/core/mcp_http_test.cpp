#include "core/mcp_http.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/http.h"
#include "core/json.h"
#include "core/mcp.h"
#include "node_peers.h"
#include "replay_server.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using namespace std::chrono_literals;
using Headers = std::map<std::string, std::string>;

std::shared_ptr<MCPClient> clientFor(const std::string& url, Headers headers = {}, MCPHTTPTransport::Limits limits = {}) {
  return std::make_shared<MCPClient>(
      "remote", std::make_unique<MCPHTTPTransport>(url, std::move(headers), HTTPSession::shared(), limits));
}

MCPHTTPTransport& transportOf(MCPClient& client) { return dynamic_cast<MCPHTTPTransport&>(client.transport()); }

std::optional<std::string> headerOf(const JSON& logged, const std::string& lowerName) {
  if (const std::string* v = logged["headers"][lowerName].string()) return *v;
  return std::nullopt;
}

std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

class MCPOverHTTP : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = test::missingPeers();
    ASSERT_TRUE(missing.empty()) << missing;
  }
};

TEST_F(MCPOverHTTP, ReferenceServerKeepsItsSessionUntilClosed) {
  test::NodeHTTPPeer server(test::peerFile("everything-http.mjs"), {});
  auto client = clientFor(server.url("/mcp"));
  const std::vector<MCPToolInfo> tools = client->start();
  EXPECT_FALSE(tools.empty());
  ASSERT_TRUE(transportOf(*client).sessionID().has_value());
  EXPECT_EQ(client->call("echo", JSON::object({{"message", "over http"}})).text, "Echo: over http");

  client->stop();
  // The server ended the session, so the old id is now refused.
  const std::string refused = errorOf([&] { client->call("echo", JSON::object({{"message", "x"}})); });
  EXPECT_EQ(refused.rfind("HTTP 4", 0), 0u) << refused;
  EXPECT_NE(refused.find("session"), std::string::npos) << refused;
}

TEST_F(MCPOverHTTP, SessionHeadersAndTheClosingDelete) {
  test::NodeHTTPPeer server(test::peerFile("kit-server.mjs"), {"http"});
  auto client = clientFor(server.url("/mcp"), {{"accept", "text/event-stream, application/json"},
                                                {"X-Api-Key", "k-123"}});
  client->start();
  // The event-stream reply carries a notification before the answer.
  EXPECT_EQ(client->call("notify_first", JSON::emptyObject()).text, "done");
  const std::optional<std::string> session = transportOf(*client).sessionID();
  ASSERT_TRUE(session);
  client->stop();

  const std::vector<JSON> seen = server.requests(5);
  ASSERT_EQ(seen.size(), 5u);  // initialize, initialized, tools/list, tools/call, DELETE
  EXPECT_FALSE(headerOf(seen[0], "mcp-session-id"));
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(seen[i]["method"], JSON("POST"));
    EXPECT_EQ(headerOf(seen[i], "accept"), "text/event-stream, application/json");
    EXPECT_EQ(headerOf(seen[i], "x-api-key"), "k-123");
    EXPECT_EQ(headerOf(seen[i], "content-type"), "application/json");
    EXPECT_EQ(headerOf(seen[i], "mcp-protocol-version"), "2025-06-18");
    if (i > 0) {
      EXPECT_EQ(headerOf(seen[i], "mcp-session-id"), session);
    }
  }
  EXPECT_EQ(seen[4]["method"], JSON("DELETE"));
  EXPECT_EQ(headerOf(seen[4], "mcp-session-id"), session);
  EXPECT_FALSE(headerOf(seen[4], "x-api-key"));
  EXPECT_FALSE(headerOf(seen[4], "mcp-protocol-version"));
}

TEST_F(MCPOverHTTP, JSONRepliesAndStatelessServers) {
  {
    test::NodeHTTPPeer server(test::peerFile("kit-server.mjs"), {"http-json"});
    auto client = clientFor(server.url("/"));
    EXPECT_EQ(client->start().size(), 10u);
    EXPECT_EQ(client->call("echo", JSON::object({{"message", "json"}})).text, "Echo: json");
    EXPECT_TRUE(transportOf(*client).sessionID());
  }
  {
    test::NodeHTTPPeer server(test::peerFile("kit-server.mjs"), {"http-stateless"});
    auto client = clientFor(server.url("/"));
    client->start();
    EXPECT_EQ(client->call("echo", JSON::object({{"message", "stateless"}})).text, "Echo: stateless");
    EXPECT_FALSE(transportOf(*client).sessionID());
    client->stop();  // no session: nothing is sent
    const std::vector<JSON> seen = server.requests(4);
    ASSERT_EQ(seen.size(), 4u);
    for (const JSON& r : seen) EXPECT_EQ(r["method"], JSON("POST"));
  }
}

TEST_F(MCPOverHTTP, SignInRequired) {
  test::NodeHTTPPeer server(test::peerFile("kit-server.mjs"), {"http", "--token", "s3cret"});
  EXPECT_EQ(errorOf([&] { clientFor(server.url("/"))->start(); }),
            "The server wants you to sign in. Add its token as an Authorization header.");
  auto client = clientFor(server.url("/"), {{"Authorization", "Bearer s3cret"}});
  client->start();
  EXPECT_EQ(client->call("echo", JSON::object({{"message", "in"}})).text, "Echo: in");
}

TEST_F(MCPOverHTTP, UnansweredRequestEndsAtTheIdleLimit) {
  test::NodeHTTPPeer server(test::peerFile("kit-server.mjs"), {"http-json"});
  auto client = clientFor(server.url("/"), {}, MCPHTTPTransport::Limits{2s, 2s, 5});
  client->start();
  const auto started = std::chrono::steady_clock::now();
  try {
    client->call("hang", JSON::emptyObject());
    ADD_FAILURE() << "the call returned";
  } catch (const HTTPError& e) {
    EXPECT_EQ(e.kind(), HTTPError::Kind::timedOut) << e.what();
    EXPECT_STREQ(e.what(), "The request timed out.");
  }
  // Well before the two-minute default (the idle check itself takes a few seconds).
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_EQ(client->call("echo", JSON::object({{"message", "after"}})).text, "Echo: after");
}

// The servers' requests during a call (the SDK's server pings back, asks
// for roots, asks for something Velmo does not do) get their answers, each
// posted while the call's reply is awaited.
TEST_F(MCPOverHTTP, TheServersRequestsDuringACallAreAnswered) {
  test::NodeHTTPPeer server(test::peerFile("kit-server.mjs"), {"http"});
  auto client = clientFor(server.url("/mcp"), {}, MCPHTTPTransport::Limits{20s, 20s, 5});
  client->start();
  for (const auto& [tool, answer] : test::kitRequestTools())
    EXPECT_EQ(client->call(tool, JSON::emptyObject()).text, answer) << tool;
}

// Progress keeps a long call alive over HTTP as over standard input and
// output; a call that never comes ends at the same deadline, and the server
// hears that it was given up.
TEST_F(MCPOverHTTP, ACallHasTheSameDeadlineAsOverStdio) {
  const std::string record = ::testing::TempDir() + "/http-cancelled-" + std::to_string(::getpid());
  std::filesystem::remove(record);
  test::NodeHTTPPeer server(test::peerFile("kit-server.mjs"), {"http", "--extras", "--record", record});
  MCPHTTPTransport::Limits limits{60s, 20s, 5};
  limits.request = 2000ms;
  auto client = clientFor(server.url("/mcp"), {}, limits);
  client->start();
  EXPECT_EQ(client->call("progress", JSON::object({{"ms", 4000}, {"every", 100}})).text, "progressed with token 3");
  const auto started = std::chrono::steady_clock::now();
  try {
    client->call("hang", JSON::emptyObject());
    ADD_FAILURE() << "the call returned";
  } catch (const MCPError& e) {
    EXPECT_EQ(e.kind(), MCPError::Kind::timedOut);
    EXPECT_STREQ(e.what(), "The tool server didn't answer (tools/call).");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  const auto recorded = [&] {
    std::ifstream in(record);
    std::string line;
    std::getline(in, line);
    return line;
  };
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (recorded().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(recorded(), "cancelled 4 Velmo stopped waiting for the answer.");
  EXPECT_EQ(client->call("echo", JSON::object({{"message", "after"}})).text, "Echo: after");
}

// A server that keeps the stream busy with comments (keep-alives) but never
// answers: the deadline holds all the same.
TEST(MCPHTTPReplies, KeepAlivesDoNotStretchTheDeadline) {
  test::Reply busy;
  busy.headers = {{"Content-Type", "text/event-stream"}};
  busy.framing = test::Reply::Framing::chunked;
  busy.pieces = std::vector<std::string>(600, ": keep-alive\n\n");
  busy.pieceDelay = 100ms;
  test::ReplayServer server;
  server.route("POST", "/mcp", busy);
  MCPHTTPLimits limits;
  limits.post = 5s;
  limits.request = 2000ms;
  MCPHTTPTransport transport(server.baseURL() + "/mcp", {}, HTTPSession::shared(), limits);
  const auto started = std::chrono::steady_clock::now();
  try {
    transport.request("tools/call", JSON::object({{"name", "slow"}, {"arguments", JSON::emptyObject()}}));
    ADD_FAILURE() << "the call returned";
  } catch (const MCPError& e) {
    EXPECT_EQ(e.kind(), MCPError::Kind::timedOut);
    EXPECT_STREQ(e.what(), "The tool server didn't answer (tools/call).");
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_EQ(MCPHTTPLimits{}.request, 120000ms);
  // The call was given up at the server.
  const auto cancelled = [&] {
    for (const test::RecordedRequest& r : server.requests()) {
      if (JSON::parse(r.body)["method"] == JSON("notifications/cancelled")) return JSON::parse(r.body)["params"];
    }
    return JSON();
  };
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (cancelled().isNull() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(cancelled(), JSON::object({{"requestId", 1}, {"reason", "Velmo stopped waiting for the answer."}}));
}

// Only an answer is a reply: a request of the server's that carries the
// call's own id is answered, not taken for the call's result.
TEST(MCPHTTPReplies, AServerRequestWithTheCallsIDIsNoReply) {
  test::ReplayServer server;
  server.route("POST", "/mcp", [](const test::RecordedRequest& request) {
    const JSON message = JSON::parse(request.body);
    if (!message.contains("method")) return test::Reply::bytes("", "", 202);  // our answer
    test::Reply reply = test::Reply::bytes("", "text/event-stream");
    reply.framing = test::Reply::Framing::chunked;
    reply.pieces = {
        "data: {\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n\n",
        "data: {\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"elicitation/create\",\"params\":{}}\n\n",
        "data: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"done\"}]}}\n\n",
    };
    reply.delayBefore = {{2, 300ms}};
    return reply;
  });
  auto client = std::make_shared<MCPClient>(
      "replay", std::make_unique<MCPHTTPTransport>(server.baseURL() + "/mcp", Headers{}, HTTPSession::shared()));
  EXPECT_EQ(client->call("work", JSON::emptyObject()).text, "done");
  const auto answers = [&] {
    std::vector<JSON> out;
    for (const test::RecordedRequest& r : server.requests()) {
      JSON message = JSON::parse(r.body);
      if (!message.contains("method")) out.push_back(std::move(message));
    }
    return out;
  };
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (answers().size() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  const std::vector<JSON> expected = {
      JSON::object({{"jsonrpc", "2.0"}, {"id", 1}, {"result", JSON::emptyObject()}}),
      JSON::object({{"jsonrpc", "2.0"},
                    {"id", 1},
                    {"error", JSON::object({{"code", -32601},
                                            {"message", "Velmo doesn't support elicitation/create."}})}}),
  };
  std::vector<JSON> got = answers();
  std::sort(got.begin(), got.end(), [](const JSON& a, const JSON& b) { return a.contains("result") > b.contains("result"); });
  EXPECT_EQ(got, expected);
}

// Replies a server could send that the reference servers do not.
TEST(MCPHTTPReplies, ReadsEachKindOfReply) {
  struct Case {
    const char* label;
    test::Reply reply;
    std::string outcome;  // the result's text form, or the error's message
  };
  const std::string answer = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"ok\":true}}";
  test::Reply loop = test::Reply::bytes("", "text/plain", 307);
  loop.headers.push_back({"Location", "/mcp"});
  const auto sse = [](std::string body, std::string type = "text/event-stream") {
    return test::Reply::bytes(std::move(body), std::move(type));
  };
  const std::vector<Case> cases = {
      {"JSON", test::Reply::json(answer), "{\"ok\":true}"},
      {"JSON without result or error", test::Reply::json("{\"jsonrpc\":\"2.0\",\"id\":1}"), "{}"},
      {"JSON error reply", test::Reply::json("{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-1,\"message\":\"Bad args\"}}"),
       "Bad args"},
      {"JSON error null", test::Reply::json("{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":null}"),
       "The tool server reported an error."},
      {"event stream, progress first",
       sse("event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\",\"params\":{}}\n\n"
           "data: not json\n\nevent: message\ndata: " + answer + "\n\n"),
       "{\"ok\":true}"},
      {"event stream, CRLF and a charset", sse("data: " + answer + "\r\n\r\n", "text/event-stream; charset=utf-8"),
       "{\"ok\":true}"},
      {"event stream, last event without blank line", sse("data: " + answer), "{\"ok\":true}"},
      {"event stream, another id", sse("data: {\"jsonrpc\":\"2.0\",\"id\":7,\"result\":{}}\n\n"),
       "The server's answer was missing."},
      {"upper-case type is read as JSON", sse(answer, "TEXT/EVENT-STREAM"), "{\"ok\":true}"},
      {"500", test::Reply::bytes("oops", "text/plain", 500), "HTTP 500: oops"},
      {"long error body cut at 300 bytes", test::Reply::bytes(std::string(299, 'a') + "\xC3\xA9" + "tail", "text/plain", 503),
       "HTTP 503: " + std::string(299, 'a') + "\xEF\xBF\xBD"},
      {"401", test::Reply::bytes("", "text/plain", 401),
       "The server wants you to sign in. Add its token as an Authorization header."},
      // A page for a browser says its status and reason phrase only.
      {"HTML error page", test::Reply::bytes("<!DOCTYPE html><html><body><h1>Oops</h1></body></html>", "text/html", 500),
       "HTTP 500: Internal Server Error"},
      {"HTML without its type", test::Reply::bytes("\n  <html><body>Bad gateway</body></html>", "text/plain", 502),
       "HTTP 502: Bad Gateway"},
      {"no body at all", test::Reply::bytes("", "", 503), "HTTP 503: Service Unavailable"},
      {"a status without a reason phrase", test::Reply::bytes("<html></html>", "text/html", 599), "HTTP 599."},
      {"a JSON body is the server's word", test::Reply::bytes("{\"error\":\"quota\"}", "application/json", 429),
       "HTTP 429: {\"error\":\"quota\"}"},
      // A network's sign-in page where the answer was due.
      {"a web page with 200", test::Reply::bytes("<!DOCTYPE html><html><body>Sign in</body></html>", "text/html"),
       std::string(http_sentences::webPage)},
      {"a web page labelled JSON", test::Reply::json("\n<html><body>Sign in</body></html>"),
       std::string(http_sentences::webPage)},
      {"511", test::Reply::bytes("<html><body>Sign in</body></html>", "text/html", 511),
       std::string(http_sentences::networkSignIn)},
      {"a redirect to itself, again and again", loop, "The server redirected too many times."},
  };
  for (const Case& c : cases) {
    test::ReplayServer server;
    server.route("POST", "/mcp", c.reply);
    MCPHTTPTransport transport(server.baseURL() + "/mcp", {}, HTTPSession::shared());
    std::string outcome;
    try {
      outcome = transport.request("tools/list", JSON::emptyObject()).encodedString();
    } catch (const std::exception& e) {
      outcome = e.what();
    }
    EXPECT_EQ(outcome, c.outcome) << c.label;
  }
}

TEST(MCPHTTPReplies, EmptyAcceptedBodies) {
  test::ReplayServer server;
  test::Reply accepted = test::Reply::bytes("", "", 202);
  accepted.headers.push_back({"mcp-session-id", "S-1"});
  server.route("POST", "/", accepted);
  MCPHTTPTransport transport(server.baseURL() + "/", {}, HTTPSession::shared());
  EXPECT_NO_THROW(transport.notify("notifications/initialized", JSON::emptyObject()));
  EXPECT_EQ(transport.sessionID(), "S-1");  // header names in any letter case
  EXPECT_THROW(transport.request("tools/list", JSON::emptyObject()), JSONError);
  const std::vector<test::RecordedRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(JSON::parse(seen[0].body), JSON::object({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"},
                                                     {"params", JSON::emptyObject()}}));
  EXPECT_EQ(JSON::parse(seen[1].body)["id"], JSON(1));
  EXPECT_EQ(seen[1].header("Mcp-Session-Id"), "S-1");
}

TEST(MCPHTTPReplies, RedirectsKeepTheTokenAtHome) {
  test::ReplayServer elsewhere;
  elsewhere.route("POST", "/mcp", test::Reply::json("{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"moved\":true}}"));
  test::ReplayServer home;
  test::Reply toSlash = test::Reply::bytes("", "text/plain", 307);
  toSlash.headers.push_back({"Location", "/mcp/"});
  home.route("POST", "/mcp", toSlash);
  home.route("POST", "/mcp/", test::Reply::json("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"here\":true}}"));
  test::Reply away = test::Reply::bytes("", "text/plain", 308);
  away.headers.push_back({"Location", elsewhere.baseURL() + "/mcp"});
  home.route("POST", "/away", away);

  MCPHTTPTransport transport(home.baseURL() + "/mcp", {{"Authorization", "Bearer t"}}, HTTPSession::shared());
  EXPECT_EQ(transport.request("a", JSON::emptyObject()), JSON::object({{"here", true}}));
  ASSERT_EQ(home.requests().size(), 2u);
  EXPECT_EQ(home.requests()[1].header("Authorization"), "Bearer t");
  EXPECT_EQ(JSON::parse(home.requests()[1].body)["method"], JSON("a"));

  MCPHTTPTransport moving(home.baseURL() + "/away", {{"Authorization", "Bearer t"}}, HTTPSession::shared());
  EXPECT_EQ(moving.request("b", JSON::emptyObject()), JSON::object({{"moved", true}}));
  ASSERT_EQ(elsewhere.requests().size(), 1u);
  EXPECT_FALSE(elsewhere.requests()[0].header("Authorization"));
  EXPECT_EQ(JSON::parse(elsewhere.requests()[0].body)["method"], JSON("b"));
}

TEST(MCPHTTPReplies, NeverStepsDownFromHTTPSToHTTP) {
  struct Case {
    const char* from;
    const char* location;
    std::optional<std::string> next;  // nothing: not followed
    bool refused;                     // the insecure-redirect failure
  };
  const std::vector<Case> cases = {
      {"https://mcp.example.com/a", "/b", "https://mcp.example.com/b", false},
      {"https://mcp.example.com/a", "//other.example.com/b", "https://other.example.com/b", false},
      {"https://mcp.example.com/a", "https://other.example.com/b", "https://other.example.com/b", false},
      {"http://mcp.example.com/a", "https://mcp.example.com/a", "https://mcp.example.com/a", false},
      {"http://mcp.example.com/a", "http://other.example.com/b", "http://other.example.com/b", false},
      {"https://mcp.example.com/a", "http://mcp.example.com/a", std::nullopt, true},
      {"https://mcp.example.com/a", "HTTP://mcp.example.com:80/a", std::nullopt, true},
      {"https://mcp.example.com/a", "ftp://mcp.example.com/a", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.location);
    try {
      EXPECT_EQ(MCPHTTPTransport::redirectTarget(c.from, c.location), c.next);
      EXPECT_FALSE(c.refused);
    } catch (const MCPError& e) {
      EXPECT_TRUE(c.refused);
      EXPECT_EQ(e.message(),
                "The server redirected to an http address, which isn't encrypted, so Velmo didn't follow it. Use the "
                "https address the server expects.");
    }
  }
}

TEST(MCPHTTPReplies, RepliesPastTheLimitFail) {
  MCPHTTPLimits limits;
  limits.replyBytes = 1'000'000;
  const std::string big(1'000'001, ' ');
  const std::string answer = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}";
  // These send 2 MB and then nothing more, with the connection left open:
  // only a client that stops at its limit answers before its idle limit.
  test::Reply endless = test::Reply::bytes(std::string(4'000'000, ' '), "application/json");
  endless.framing = test::Reply::Framing::chunked;
  endless.pieceSize = 1 << 18;
  endless.stallAfter = 2'000'000;
  test::Reply endlessLine = test::Reply::bytes("data: " + std::string(4'000'000, 'x'), "text/event-stream");
  endlessLine.framing = test::Reply::Framing::chunked;
  endlessLine.pieceSize = 1 << 18;
  endlessLine.stallAfter = 2'000'000;
  struct Case {
    const char* label;
    test::Reply reply;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"JSON at the limit", test::Reply::json(answer + std::string(1'000'000 - answer.size(), ' ')), "{}"},
      {"JSON past the limit", test::Reply::json(answer + big), "The tool server's answer is larger than 1 MB."},
      {"endless JSON", endless, "The tool server's answer is larger than 1 MB."},
      {"event-stream line past the limit",
       test::Reply::bytes("data: " + big + "\n\ndata: " + answer + "\n\n", "text/event-stream"),
       "The server sent an event larger than 1 MB."},
      {"endless event-stream line", endlessLine, "The server sent an event larger than 1 MB."},
      {"long stream of small events", test::Reply::bytes([&] {
         std::string body;
         for (int i = 0; i < 20000; ++i) body += "data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}\n\n";
         return body + "data: " + answer + "\n\n";
       }(), "text/event-stream"),
       "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::ReplayServer server;
    server.route("POST", "/mcp", c.reply);
    MCPHTTPTransport transport(server.baseURL() + "/mcp", {}, HTTPSession::shared(), limits);
    std::string outcome;
    try {
      outcome = transport.request("tools/list", JSON::emptyObject()).encodedString();
    } catch (const MCPError& e) {
      outcome = e.what();
    }
    EXPECT_EQ(outcome, c.outcome);
    // A reply cut short is abandoned, not read to its end.
    if (c.reply.stallAfter) {
      EXPECT_TRUE(server.waitForClientCloses(1, std::chrono::milliseconds(5000)));
    }
  }
  EXPECT_EQ(MCPHTTPLimits{}.replyBytes, 64'000'000u);
}

}  // namespace
}  // namespace velmo
