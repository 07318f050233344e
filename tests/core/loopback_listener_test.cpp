#include "core/loopback_listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/cancellation.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using Parameters = LoopbackListener::Parameters;
using namespace std::chrono_literals;

int connectTo(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything the server sends until it closes the connection; "(no close)"
// appended when it kept the connection open for 10 seconds.
std::string readToEnd(int fd) {
  std::string out;
  char buffer[4096];
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return out + "(no close)";
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// Sends `bytes` on a new connection and gives the whole answer. With
// `endInput` the client also closes its sending side.
std::string converse(std::uint16_t port, const std::string& bytes, bool endInput = false) {
  const int fd = connectTo(port);
  if (fd < 0) return "(refused)";
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (endInput) ::shutdown(fd, SHUT_WR);
  std::string reply = readToEnd(fd);
  ::close(fd);
  return reply;
}

std::string get(std::uint16_t port, const std::string& target) {
  return converse(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\n\r\n");
}

template <class Predicate>
bool waitUntilTrue(Predicate done) {
  const auto limit = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::string statusLine(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }
std::string body(const std::string& reply) {
  const auto end = reply.find("\r\n\r\n");
  return end == std::string::npos ? "" : reply.substr(end + 4);
}

std::string page(std::string_view inner) {
  return "<!doctype html><meta charset=utf-8><title>Velmo</title><body style=\"font: 15px system-ui; margin: "
         "40px\">" +
         std::string(inner) + "</body>";
}

class LoopbackListenerTest : public ::testing::Test {
 protected:
  void SetUp() override { port_ = listener_.start(); }
  LoopbackListener listener_;
  std::uint16_t port_ = 0;
};

TEST_F(LoopbackListenerTest, RedirectIsHandedToTheWaitAndAnsweredOnceTheSignInDecided) {
  auto wait = std::async(std::launch::async, [&] { return listener_.waitForCallback(30s); });
  auto answer = std::async(std::launch::async, [&] { return get(port_, "/auth/callback?code=c&state=s"); });
  EXPECT_EQ(wait.get(), (Parameters{{"code", "c"}, {"state", "s"}}));
  // Handed over, the redirect has no page yet: the sign-in has not decided.
  EXPECT_EQ(answer.wait_for(0ms), std::future_status::timeout);
  listener_.answerSignedIn();
  const std::string reply = answer.get();
  EXPECT_EQ(statusLine(reply), "HTTP/1.1 200 OK");
  EXPECT_EQ(body(reply), page(LoopbackListener::successBody));

  // The whole head, byte for byte; the connection was closed after it.
  const std::string pageText = page(LoopbackListener::successBody);
  EXPECT_EQ(reply, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                       std::to_string(pageText.size()) + "\r\nConnection: close\r\n\r\n" + pageText);
}

TEST_F(LoopbackListenerTest, OtherPathsGetNotFoundAndLeaveTheWaitPending) {
  auto wait = std::async(std::launch::async, [&] { return listener_.waitForCallback(30s); });
  for (const std::string target : {"/favicon.ico", "/", "/auth", "/auth/callback?code=%zz&state=s",
                                   "/auth/callback?state=%FF", "/auth/callback?x=<y>", "/auth/callback?a=\xC3\xA9"}) {
    SCOPED_TRACE(target);
    const std::string reply = get(port_, target);
    EXPECT_EQ(statusLine(reply), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(body(reply), page("Not found"));
  }
  // Nothing that is no request line at all is a redirect either.
  EXPECT_EQ(statusLine(converse(port_, "GARBAGE")), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(statusLine(converse(port_, "", true)), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(wait.wait_for(0ms), std::future_status::timeout);

  auto late = std::async(std::launch::async, [&] { return get(port_, "/auth/callback?code=late&state=s"); });
  EXPECT_EQ(wait.get(), (Parameters{{"code", "late"}, {"state", "s"}}));
  listener_.answerSignedIn();
  EXPECT_EQ(statusLine(late.get()), "HTTP/1.1 200 OK");
}

// The page says what the sign-in made of the redirect, whatever the redirect
// says of itself; every browser still waiting gets it, and so does every
// later one.
TEST_F(LoopbackListenerTest, ThePageSaysWhatTheSignInDecided) {
  struct Case {
    const char* name;
    std::vector<std::string> targets;
    std::function<void(LoopbackListener&)> decide;
    std::string body;
  };
  const Case cases[] = {
      {"signed in", {"/auth/callback?code=c&state=s"}, [](LoopbackListener& l) { l.answerSignedIn(); },
       page(LoopbackListener::successBody)},
      {"a wrong state that carries a code",
       {"/auth/callback?code=c&state=forged"},
       [](LoopbackListener& l) { l.answerFailed("The sign-in response didn't match this request. Try again."); },
       page("<h2>Sign-in didn't complete</h2><p>The sign-in response didn't match this request. Try again.</p>"
            "<p>You can close this tab.</p>")},
      {"an error redirect, and a reason written for HTML",
       {"/auth/callback?error=access_denied&state=s"},
       [](LoopbackListener& l) { l.answerFailed("<b>\"Tom\" & 'Jerry'</b>"); },
       page("<h2>Sign-in didn't complete</h2><p>&lt;b&gt;\"Tom\" &amp; 'Jerry'&lt;/b&gt;</p>"
            "<p>You can close this tab.</p>")},
      {"two redirects wait for the one decision",
       {"/auth/callback?code=1&state=s", "/auth/callback?code=2&state=s"},
       [](LoopbackListener& l) { l.answerFailed("Sign-in timed out. Try again."); },
       page("<h2>Sign-in didn't complete</h2><p>Sign-in timed out. Try again.</p><p>You can close this tab.</p>")},
      {"closed before deciding", {"/auth/callback?code=c&state=s"}, [](LoopbackListener& l) { l.cancel(); },
       page("<h2>Sign-in didn't complete</h2><p>" + std::string(LoopbackListener::closedReason) +
            "</p><p>You can close this tab.</p>")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackListener listener;
    const std::uint16_t port = listener.start();
    std::vector<std::future<std::string>> replies;
    for (const std::string& target : c.targets) {
      replies.push_back(std::async(std::launch::async, [port, target] { return get(port, target); }));
      // Each one is in before the next, and before the decision.
      ASSERT_TRUE(listener.waitForCallback(30s));
    }
    c.decide(listener);
    for (auto& reply : replies) {
      const std::string text = reply.get();
      EXPECT_EQ(statusLine(text), "HTTP/1.1 200 OK");
      EXPECT_EQ(body(text), c.body);
    }
    // Later redirects get the same page at once; the first decision holds.
    listener.answerSignedIn();
    if (std::string(c.name) != "closed before deciding") {
      EXPECT_EQ(body(get(port, "/auth/callback?code=again&state=s")), c.body);
    }
  }
}

TEST_F(LoopbackListenerTest, ARedirectThatArrivedBeforeTheWaitIsHandedAtOnce) {
  auto reply = std::async(std::launch::async, [&] { return get(port_, "/auth/callback?error=access_denied&state=s"); });
  std::optional<Parameters> received;
  ASSERT_TRUE(waitUntilTrue([&] { return (received = listener_.waitForCallback(0s)).has_value(); }));
  EXPECT_EQ(received, (Parameters{{"error", "access_denied"}, {"state", "s"}}));
  listener_.answerFailed("ChatGPT sign-in was declined.");
  EXPECT_NE(body(reply.get()).find("ChatGPT sign-in was declined."), std::string::npos);
}

TEST_F(LoopbackListenerTest, AClientThatEndsItsRequestStillGetsItsPage) {
  listener_.answerSignedIn();
  EXPECT_EQ(body(converse(port_, "GET /auth/callback?code=c&state=s HTTP/1.1\r\n\r\n", true)),
            page(LoopbackListener::successBody));
  // And while the page is still being decided.
  LoopbackListener waiting;
  const std::uint16_t port = waiting.start();
  auto reply = std::async(std::launch::async, [port] {
    return converse(port, "GET /auth/callback?code=c&state=s HTTP/1.1\r\n\r\n", true);
  });
  ASSERT_TRUE(waiting.waitForCallback(30s));
  waiting.answerSignedIn();
  EXPECT_EQ(body(reply.get()), page(LoopbackListener::successBody));
}

TEST_F(LoopbackListenerTest, QueryItemsWithoutValueOrRepeated) {
  listener_.answerSignedIn();
  get(port_, "/auth/callback?flag&code=1&code=2&state=a%20b+c%2Bd&empty=&=x");
  EXPECT_EQ(listener_.waitForCallback(5s),
            (Parameters{{"flag", ""}, {"code", "2"}, {"state", "a b+c+d"}, {"empty", ""}, {"", "x"}}));
}

TEST_F(LoopbackListenerTest, SecondRedirectIsAnsweredAndKeptButNotHandedAgain) {
  auto wait = std::async(std::launch::async, [&] { return listener_.waitForCallback(30s); });
  auto first = std::async(std::launch::async, [&] { return get(port_, "/auth/callback?code=first&state=s"); });
  EXPECT_EQ(wait.get(), (Parameters{{"code", "first"}, {"state", "s"}}));
  listener_.answerSignedIn();
  first.get();

  const std::string reply = get(port_, "/auth/callback?code=second&state=s");
  EXPECT_EQ(statusLine(reply), "HTTP/1.1 200 OK");
  EXPECT_EQ(body(reply), page(LoopbackListener::successBody));
  // Kept for a wait that might come later.
  EXPECT_EQ(listener_.waitForCallback(0s), (Parameters{{"code", "second"}, {"state", "s"}}));
}

TEST_F(LoopbackListenerTest, WaitTimesOutAndLaterRedirectsAreStillAnswered) {
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(listener_.waitForCallback(300ms), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);

  listener_.answerFailed("Sign-in timed out. Try again.");
  const std::string reply = get(port_, "/auth/callback?code=c&state=s");
  EXPECT_EQ(statusLine(reply), "HTTP/1.1 200 OK");
  EXPECT_NE(body(reply).find("Sign-in timed out."), std::string::npos);
}

TEST_F(LoopbackListenerTest, StopEndsTheWait) {
  std::stop_source stop;
  auto wait = std::async(std::launch::async, [&] { return listener_.waitForCallback(60s, stop.get_token()); });
  stop.request_stop();
  EXPECT_THROW(wait.get(), CancellationError);
}

TEST_F(LoopbackListenerTest, SilentConnectionDoesNotHoldUpOthers) {
  const int silent = connectTo(port_);
  ASSERT_GE(silent, 0);
  listener_.answerSignedIn();
  const std::string reply = get(port_, "/auth/callback?code=c&state=s");
  EXPECT_EQ(statusLine(reply), "HTTP/1.1 200 OK");
  ::close(silent);
}

TEST_F(LoopbackListenerTest, SilentConnectionsByTheHundredDoNotShutOutTheRedirect) {
  // Any local program can open connections and send nothing: more of them
  // than the listener keeps open at once.
  std::vector<int> silent;
  for (int i = 0; i < 150; ++i) {
    const int fd = connectTo(port_);
    ASSERT_GE(fd, 0);
    silent.push_back(fd);
  }
  auto wait = std::async(std::launch::async, [&] { return listener_.waitForCallback(30s); });
  listener_.answerSignedIn();
  const std::string reply = get(port_, "/auth/callback?code=c&state=s");
  EXPECT_EQ(statusLine(reply), "HTTP/1.1 200 OK");
  EXPECT_EQ(wait.get(), (Parameters{{"code", "c"}, {"state", "s"}}));
  // The oldest silent ones made room and were closed without an answer; the
  // newest is still open.
  EXPECT_EQ(readToEnd(silent.front()), "");
  pollfd newest{silent.back(), POLLIN, 0};
  EXPECT_EQ(::poll(&newest, 1, 0), 0);
  for (const int fd : silent) ::close(fd);
}

TEST_F(LoopbackListenerTest, LargeRequestStillGetsItsReply) {
  // More than one read's worth of headers: the unread rest must not turn the
  // close into a reset that loses the page.
  std::string request = "GET /auth/callback?code=c&state=s HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (int i = 0; i < 400; ++i) request += "X-Filler-" + std::to_string(i) + ": " + std::string(100, 'x') + "\r\n";
  request += "\r\n";
  listener_.answerSignedIn();
  const std::string reply = converse(port_, request);
  EXPECT_EQ(statusLine(reply), "HTTP/1.1 200 OK");
  EXPECT_EQ(body(reply), page(LoopbackListener::successBody));
}

TEST_F(LoopbackListenerTest, CancelClosesThePort) {
  listener_.cancel();
  EXPECT_EQ(get(port_, "/auth/callback?code=c&state=s"), "(refused)");
  listener_.cancel();  // harmless again
}

TEST(LoopbackQuery, Parsing) {
  struct Case {
    const char* target;
    std::optional<Parameters> expected;
  };
  const Case cases[] = {
      {"/auth/callback", Parameters{}},
      {"/auth/callback?", Parameters{{"", ""}}},
      {"/auth/callback?a=1#frag", Parameters{{"a", "1"}}},
      {"/auth/callback?a=%C3%A9", Parameters{{"a", "\xC3\xA9"}}},
      {"/auth/callback?a=b=c", Parameters{{"a", "b=c"}}},
      {"/auth/callback?a=%2", std::nullopt},
      {"/auth/callback?a=%C3", std::nullopt},  // not UTF-8 once decoded
      {"/auth/callback?a=1#x#y", std::nullopt},
      {"/auth/callback?a=|", std::nullopt},
      {"/auth/callback?a=\"", std::nullopt},
      {"auth/callback?a=1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(LoopbackListener::queryParameters(c.target), c.expected);
  }
}

}  // namespace
}  // namespace velmo
