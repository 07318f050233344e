#include "core/chatgpt_auth.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "auth_server.h"
#include "core/base64.h"
#include "core/cancellation.h"
#include "core/dates.h"
#include "core/loopback_listener.h"
#include "core/text.h"
#include "node_peers.h"
#include "replay_server.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using namespace std::chrono_literals;
using test::AuthServer;
using test::FakeBrowser;
using test::Parameters;
using test::Reply;
using Session = ChatGPTAuth::Session;
using AuthError = ChatGPTAuth::AuthError;

constexpr const char* planScopes = "openid profile email offline_access resource.invoke chatgpt.tokens.use.direct";
constexpr const char* resource = "https://api.example.test/v1";

// The keyring item and the user defaults, in memory.
class MemoryStorage : public ChatGPTAuth::Storage {
 public:
  std::optional<std::string> readSession() override {
    std::lock_guard lock(mutex);
    return item;
  }
  std::string writeSession(std::string_view bytes) override {
    std::lock_guard lock(mutex);
    ++writes;
    if (!writeFailure.empty()) return writeFailure;
    item = std::string(bytes);
    return {};
  }
  void deleteSession() override {
    std::lock_guard lock(mutex);
    ++deletes;
    item.reset();
  }
  std::optional<std::string> defaultsText(std::string_view key) override {
    std::lock_guard lock(mutex);
    auto it = defaults.find(std::string(key));
    if (it == defaults.end()) return std::nullopt;
    return it->second;
  }
  void setDefaultsText(std::string_view key, const std::string& value) override {
    std::lock_guard lock(mutex);
    defaults[std::string(key)] = value;
  }

  std::optional<Session> stored() {
    std::lock_guard lock(mutex);
    return item ? Session::decode(*item) : std::nullopt;
  }

  std::mutex mutex;
  std::optional<std::string> item;
  std::map<std::string, std::string> defaults;
  std::string writeFailure;
  int writes = 0;
  int deletes = 0;
};

// A clock the test moves; starts at the current second.
class TestClock {
 public:
  TestClock() : seconds_(std::trunc(dates::unixSeconds(dates::now()))) {}
  dates::TimePoint now() const { return dates::fromUnixSeconds(seconds_.load()); }
  double seconds() const { return seconds_.load(); }
  void set(double unixSeconds) { seconds_.store(unixSeconds); }
  void advance(double by) { seconds_.store(seconds_.load() + by); }
  ChatGPTAuth::Clock function() {
    return [this] { return now(); };
  }

 private:
  std::atomic<double> seconds_;
};

template <class Call>
std::string failureText(Call call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no failure)";
}

bool portIsClosed(const std::string& address) {
  // "http://127.0.0.1:<port>/auth/callback"
  const auto start = address.find("127.0.0.1:") + 10;
  const int port = std::stoi(address.substr(start));
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
  ::close(fd);
  return refused;
}

// The names of a query's items, in order.
std::vector<std::string> queryNames(const std::string& query) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (true) {
    const auto end = query.find('&', start);
    const std::string item = query.substr(start, end == std::string::npos ? std::string::npos : end - start);
    names.push_back(item.substr(0, item.find('=')));
    if (end == std::string::npos) return names;
    start = end + 1;
  }
}

Session sampleSession(dates::TimePoint expiresAt) {
  Session s;
  s.email = "someone@example.com";
  s.subject = "user-1";
  s.clientID = "client-x";
  s.idToken = "id.token.old";
  s.accessToken = "access-old";
  s.refreshToken = "refresh-old";
  s.expiresAt = expiresAt;
  s.scopes = {"openid", "chatgpt.tokens.use.direct"};
  return s;
}

// --- Pieces ---------------------------------------------------------------------

TEST(ChatGPTAuthPieces, PKCEVectorOfRFC7636) {
  // Appendix B: these 32 octets give the verifier, and its S256 challenge.
  const unsigned char octets[32] = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                    125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                    191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
  const ChatGPTAuth::RandomSource source = [&](unsigned char* bytes, std::size_t count) {
    std::copy(octets, octets + count, bytes);
    return true;
  };
  const auto verifier = ChatGPTAuth::randomURLSafe(32, source);
  EXPECT_EQ(verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(ChatGPTAuth::codeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");

  const ChatGPTAuth::RandomSource failing = [](unsigned char*, std::size_t) { return false; };
  EXPECT_EQ(ChatGPTAuth::randomURLSafe(32, failing), std::nullopt);
}

TEST(ChatGPTAuthPieces, TerminalRefreshErrors) {
  const std::pair<const char*, bool> cases[] = {
      {"invalid_grant", true},
      {"invalid_grant Refresh token revoked", true},
      {"invalid_refresh_token", true},
      {"token_expired", true},
      {"refresh_token_expired Too old", true},
      {"refresh_token_invalidated", true},
      {"refresh_token_reused", true},
      {"x refresh_token_reused y", true},
      {"INVALID_GRANT", false},  // case-sensitive
      {"unknown_error", false},
      {"server_error Try later", false},
      {"", false},
  };
  for (const auto& [message, terminal] : cases) {
    SCOPED_TRACE(message);
    EXPECT_EQ(ChatGPTAuth::isTerminalRefreshError(message), terminal);
  }
}

TEST(ChatGPTAuthPieces, PercentEncoding) {
  EXPECT_EQ(ChatGPTAuth::percentEncoded("http://127.0.0.1:5/auth/callback"), "http://127.0.0.1:5/auth/callback");
  EXPECT_EQ(ChatGPTAuth::percentEncoded("openid profile"), "openid%20profile");
  EXPECT_EQ(ChatGPTAuth::percentEncoded("a+b&c=d#e%f"), "a%2Bb%26c%3Dd%23e%25f");
  EXPECT_EQ(ChatGPTAuth::percentEncoded("-._~!$'()*,;:@/?"), "-._~!$'()*,;:@/?");
  EXPECT_EQ(ChatGPTAuth::percentEncoded("\xC3\xA9"), "%C3%A9");
}

TEST(ChatGPTAuthPieces, SessionJSON) {
  const Session session = sampleSession(dates::fromSecondsSinceReferenceDate(700000000.5));
  const std::string text = session.encoded();
  EXPECT_EQ(JSON::parse(text), JSON::parse(R"({"email":"someone@example.com","subject":"user-1","clientID":"client-x",
      "idToken":"id.token.old","accessToken":"access-old","refreshToken":"refresh-old","expiresAt":700000000.5,
      "scopes":["openid","chatgpt.tokens.use.direct"]})"));
  EXPECT_EQ(Session::decode(text), session);

  Session noEmail = session;
  noEmail.email.reset();
  EXPECT_FALSE(JSON::parse(noEmail.encoded()).contains("email"));
  EXPECT_EQ(Session::decode(noEmail.encoded()), noEmail);

  const std::string base = R"("subject":"s","clientID":"c","idToken":"i","accessToken":"a","refreshToken":"r")";
  struct Case {
    std::string json;
    bool loads;
  };
  const Case cases[] = {
      {"{" + base + R"(,"expiresAt":1,"scopes":[]})", true},
      {"{" + base + R"(,"email":null,"expiresAt":1,"scopes":[]})", true},
      {"{" + base + R"(,"scopes":[]})", false},                      // no expiry
      {"{" + base + R"(,"expiresAt":"1","scopes":[]})", false},      // expiry not a number
      {"{" + base + R"(,"expiresAt":1})", false},                    // no scopes
      {"{" + base + R"(,"expiresAt":1,"scopes":["a",2]})", false},   // one bad scope
      {"{" + base + R"(,"email":5,"expiresAt":1,"scopes":[]})", false},
      {R"({"subject":"s","clientID":"c","idToken":"i","accessToken":"a","expiresAt":1,"scopes":[]})", false},
      {"[]", false},
      {"not json", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(Session::decode(c.json).has_value(), c.loads);
  }
}

// --- Sign-in against our own server ---------------------------------------------------

class ChatGPTSignIn : public ::testing::Test {
 protected:
  std::unique_ptr<ChatGPTAuth> makeAuth(std::chrono::duration<double> wait = 30s) {
    ChatGPTAuth::TestSetup setup;
    setup.issuer = server_.issuer();
    setup.resource = resource;
    setup.openBrowser = browser_.opener();
    setup.clock = clock_.function();
    setup.callbackWait = wait;
    return std::make_unique<ChatGPTAuth>(storage_, std::move(setup));
  }

  // Signs in and gives the error's sentence, or "(no failure)".
  std::string signIn(ChatGPTAuth& auth) { return failureText([&] { auth.signIn(); }); }

  AuthServer server_;
  FakeBrowser browser_;
  std::shared_ptr<MemoryStorage> storage_ = std::make_shared<MemoryStorage>();
  TestClock clock_;
};

TEST_F(ChatGPTSignIn, FirstSignInRegistersTheClientAndStoresTheSession) {
  server_.setRedirect(AuthServer::Redirect().withClientID("client-x"));
  auto auth = makeAuth();
  ASSERT_EQ(signIn(*auth), "(no failure)");

  // The authorize address: every item, in order.
  const auto visits = browser_.visits();
  ASSERT_EQ(visits.size(), 1u);
  const std::string& address = visits[0].address;
  const std::string prefix = server_.issuer() + "/api/accounts/authorize?";
  ASSERT_EQ(address.substr(0, prefix.size()), prefix);
  EXPECT_EQ(queryNames(address.substr(prefix.size())), (std::vector<std::string>{"client_id", "ext_agent_host_id", "response_type", "redirect_uri",
                                              "scope", "resource", "state", "nonce", "code_challenge_method",
                                              "code_challenge", "agent_name_hint"}));
  EXPECT_NE(address.find("&scope=openid%20profile%20email%20offline_access%20resource.invoke%20chatgpt.tokens.use."
                         "direct&"),
            std::string::npos);

  const auto authorize = server_.authorizeRequests();
  ASSERT_EQ(authorize.size(), 1u);
  const Parameters& query = authorize[0];
  EXPECT_EQ(query.at("client_id"), "dynamic_agent_client");
  EXPECT_EQ(query.at("agent_name_hint"), "Velmo");
  EXPECT_EQ(query.at("response_type"), "code");
  EXPECT_EQ(query.at("scope"), planScopes);
  EXPECT_EQ(query.at("resource"), resource);
  EXPECT_EQ(query.at("code_challenge_method"), "S256");
  EXPECT_EQ(query.at("state").size(), 32u);
  EXPECT_EQ(query.at("nonce").size(), 32u);
  EXPECT_NE(query.at("state"), query.at("nonce"));
  EXPECT_EQ(query.at("code_challenge").size(), 43u);
  const std::string& redirect = query.at("redirect_uri");
  EXPECT_EQ(redirect.rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_EQ(redirect.substr(redirect.size() - 14), "/auth/callback");
  const std::string& host = query.at("ext_agent_host_id");
  EXPECT_EQ(host.rfind("urn:uuid:", 0), 0u);
  EXPECT_EQ(host.size(), 9u + 36u);
  EXPECT_EQ(host, text::lowercased(host));
  EXPECT_EQ(storage_->defaults.at("chatGPTHostID"), host);
  EXPECT_EQ(storage_->defaults.at("chatGPTClientID"), "client-x");

  // The browser came back to the listener and got the success page.
  EXPECT_EQ(visits[0].status, 200);
  EXPECT_NE(visits[0].body.find("Signed in to Velmo"), std::string::npos);

  // The code exchange.
  const auto tokens = server_.tokenRequests();
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0], (Parameters{{"grant_type", "authorization_code"},
                                   {"client_id", "client-x"},
                                   {"code", "code-1"},
                                   {"code_verifier", tokens[0].at("code_verifier")},
                                   {"redirect_uri", redirect},
                                   {"resource", resource}}));
  EXPECT_EQ(tokens[0].at("code_verifier").size(), 43u);
  EXPECT_EQ(ChatGPTAuth::codeChallenge(tokens[0].at("code_verifier")), query.at("code_challenge"));

  // The session, published and stored.
  const auto session = auth->session();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->email, "someone@example.com");
  EXPECT_EQ(session->subject, "user-1");
  EXPECT_EQ(session->clientID, "client-x");
  EXPECT_EQ(session->accessToken, "access-1");
  EXPECT_EQ(session->refreshToken, "refresh-1");
  EXPECT_EQ(dates::unixSeconds(session->expiresAt), clock_.seconds() + 3600);
  EXPECT_EQ(session->scopes, (std::vector<std::string>{"openid", "profile", "email", "offline_access",
                                                        "resource.invoke", "chatgpt.tokens.use.direct"}));
  EXPECT_EQ(storage_->stored(), session);
  EXPECT_FALSE(auth->isSigningIn());
  EXPECT_TRUE(portIsClosed(redirect));
  EXPECT_EQ(auth->accessToken(), "access-1");
}

TEST_F(ChatGPTSignIn, LaterSignInsUseTheStoredClientAndHintTheAccount) {
  server_.setRedirect(AuthServer::Redirect().withClientID("client-x"));
  auto auth = makeAuth();
  ASSERT_EQ(signIn(*auth), "(no failure)");
  const Session first = *auth->session();

  // Signed in: the next sign-in names the stored client and hints the account;
  // a redirect without client_id is accepted.
  server_.setRedirect({});
  ASSERT_EQ(signIn(*auth), "(no failure)");
  auto authorize = server_.authorizeRequests();
  ASSERT_EQ(authorize.size(), 2u);
  EXPECT_EQ(authorize[1].at("client_id"), "client-x");
  EXPECT_FALSE(authorize[1].contains("agent_name_hint"));
  EXPECT_EQ(authorize[1].at("id_token_hint"), first.idToken);
  EXPECT_EQ(authorize[1].at("login_hint"), "someone@example.com");
  EXPECT_EQ(authorize[1].at("ext_agent_host_id"), authorize[0].at("ext_agent_host_id"));
  EXPECT_EQ(queryNames(browser_.visits()[1].address.substr(browser_.visits()[1].address.find('?') + 1)),
            (std::vector<std::string>{"client_id", "ext_agent_host_id", "response_type", "redirect_uri", "scope",
                                      "resource", "state", "nonce", "code_challenge_method", "code_challenge",
                                      "id_token_hint", "login_hint"}));
  EXPECT_EQ(auth->session()->accessToken, "access-2");

  // The same client id again is accepted; another one is not.
  server_.setRedirect(AuthServer::Redirect().withClientID("client-x"));
  EXPECT_EQ(signIn(*auth), "(no failure)");
  for (const std::string other : {"client-y", ""}) {
    server_.setRedirect(AuthServer::Redirect().withClientID(other));
    EXPECT_EQ(signIn(*auth), "ChatGPT didn't complete Velmo's registration. Try again.");
  }
  EXPECT_EQ(storage_->defaults.at("chatGPTClientID"), "client-x");
  EXPECT_EQ(auth->session()->accessToken, "access-3");  // a failed sign-in changes nothing
}

TEST_F(ChatGPTSignIn, RedirectsThatFail) {
  using State = AuthServer::Redirect::State;
  struct Case {
    const char* name;
    AuthServer::Redirect redirect;
    const char* sentence;
    bool storesClientID;
  };
  using R = AuthServer::Redirect;
  const Case cases[] = {
      {"wrong state", R().withState(State::wrong).withClientID("c"),
       "The sign-in response didn't match this request. Try again.", false},
      {"no state", R().withState(State::missing).withClientID("c"),
       "The sign-in response didn't match this request. Try again.", false},
      {"declined", R().withError("access_denied"), "ChatGPT sign-in was declined.", false},
      {"declined, wrong state", R().withState(State::wrong).withError("access_denied"),
       "The sign-in response didn't match this request. Try again.", false},
      {"other error", R().withError("temporarily_unavailable"), "temporarily_unavailable", false},
      {"no code", R().withoutCode().withClientID("c"), "ChatGPT didn't return a sign-in code.", false},
      {"no client id", R(), "ChatGPT didn't complete Velmo's registration. Try again.", false},
      {"empty client id", R().withClientID(""), "ChatGPT didn't complete Velmo's registration. Try again.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.setRedirect(c.redirect);
    auto auth = makeAuth();
    EXPECT_EQ(signIn(*auth), c.sentence);
    EXPECT_FALSE(auth->session());
    EXPECT_FALSE(auth->isSigningIn());
    EXPECT_FALSE(storage_->defaults.contains("chatGPTClientID"));
    const auto visits = browser_.visits();
    EXPECT_EQ(visits.back().status, 200);
    // The browser's page says the sign-in failed, and why.
    EXPECT_NE(visits.back().body.find(LoopbackListener::failurePage(c.sentence)), std::string::npos)
        << visits.back().body;
    EXPECT_EQ(visits.back().body.find("Signed in"), std::string::npos);
    EXPECT_TRUE(portIsClosed(server_.authorizeRequests().back().at("redirect_uri")));
  }
  EXPECT_TRUE(server_.tokenRequests().empty());
  EXPECT_EQ(storage_->writes, 0);
}

TEST_F(ChatGPTSignIn, AssignedClientIDStaysWhenTheExchangeFails) {
  server_.setRedirect(AuthServer::Redirect().withClientID("client-x"));
  server_.setTokenReplies({Reply::json(R"({"error":"invalid_grant","error_description":"Code expired"})", 400)});
  auto auth = makeAuth();
  EXPECT_EQ(signIn(*auth), "invalid_grant Code expired");
  EXPECT_EQ(storage_->defaults.at("chatGPTClientID"), "client-x");
  EXPECT_FALSE(auth->session());
  // The browser waited for the exchange and was told how it ended.
  EXPECT_NE(browser_.visits().back().body.find(LoopbackListener::failurePage("invalid_grant Code expired")),
            std::string::npos);
}

TEST_F(ChatGPTSignIn, TokenRepliesOfEveryShape) {
  server_.setRedirect(AuthServer::Redirect().withClientID("client-x"));
  struct Case {
    const char* name;
    Reply reply;
    const char* sentence;
  };
  const std::string tokens = R"("access_token":"a","refresh_token":"r")";
  Reply redirect = Reply::bytes("", "text/html", 302);
  redirect.headers.push_back({"Location", "http://portal.example.test/login"});
  const Case cases[] = {
      {"flat error", Reply::json(R"({"error":"invalid_request","error_description":"Bad code"})", 400),
       "invalid_request Bad code"},
      {"error object", Reply::json(R"({"error":{"code":"rate_limited","message":"Slow down"}})", 429),
       "rate_limited Slow down"},
      {"error without description", Reply::json(R"({"error":"server_error"})", 500), "server_error"},
      {"error object without code", Reply::json(R"({"error":{"message":"Only a message"}})", 500),
       "unknown_error Only a message"},
      {"empty object", Reply::json("{}"), "unknown_error"},
      {"empty body", Reply::json(""), "unknown_error"},
      {"HTML page", Reply::bytes("<html><body>Bad gateway</body></html>", "text/html", 502), "unknown_error"},
      // A network's sign-in page in the server's place, or its redirect.
      {"a web page with 200", Reply::bytes("\n<!DOCTYPE html><html><body>Sign in to the Wi-Fi</body></html>", "text/html"),
       http_sentences::webPage.data()},
      {"a redirect", redirect, http_sentences::webPage.data()},
      {"one token only", Reply::json(R"({"access_token":"a"})"), "unknown_error"},
      {"no id token", Reply::json("{" + tokens + "}"), "ChatGPT's sign-in couldn't be verified (missing)."},
      {"empty id token", Reply::json("{" + tokens + R"(,"id_token":""})"),
       "ChatGPT's sign-in couldn't be verified (missing)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.setTokenReplies({c.reply});
    auto auth = makeAuth();
    EXPECT_EQ(signIn(*auth), c.sentence);
    EXPECT_FALSE(auth->session());
  }

  // The status is never looked at: a 400 with both tokens signs in. Claims
  // without "email" and "sub" give a session without them.
  server_.setTokenReplies({});
  server_.setTokenStatus(400);
  server_.setIDToken([](JSON claims) {
    claims.erase("email");
    claims.erase("sub");
    return test::makeIDToken(claims);
  });
  auto auth = makeAuth();
  EXPECT_EQ(signIn(*auth), "(no failure)");
  EXPECT_EQ(auth->session()->email, std::nullopt);
  EXPECT_EQ(auth->session()->subject, "");
}

TEST_F(ChatGPTSignIn, IDTokenChecks) {
  server_.setRedirect(AuthServer::Redirect().withClientID("client-x"));
  using test::makeIDToken;
  // Each case turns the claims of a good server into the id token sent.
  using Make = std::function<std::string(JSON claims)>;
  struct Case {
    const char* name;
    Make make;
    const char* sentence;
  };
  const auto with = [](const char* key, JSON value) -> Make {
    return [key, value](JSON claims) {
      claims.set(key, value);
      return makeIDToken(claims);
    };
  };
  const auto without = [](const char* key) -> Make {
    return [key](JSON claims) {
      claims.erase(key);
      return makeIDToken(claims);
    };
  };
  const double now = clock_.seconds();
  const Case cases[] = {
      {"good", makeIDToken, "(no failure)"},
      {"audience in a list", with("aud", JSON::array({"other", "client-x", 3})), "(no failure)"},
      {"expires a second from now", with("exp", JSON::number(now + 1)), "(no failure)"},
      {"empty pieces dropped", [](JSON c) { return "." + makeIDToken(c) + ".."; }, "(no failure)"},
      {"two pieces",
       [](JSON c) {
         const std::string token = makeIDToken(c);
         return token.substr(0, token.rfind('.'));
       },
       "ChatGPT's sign-in couldn't be verified (unreadable)."},
      {"payload not base64url", [](JSON) { return std::string("e30.%%%.c2ln"); },
       "ChatGPT's sign-in couldn't be verified (unreadable)."},
      {"payload not JSON", [](JSON) { return "e30." + base64::encodeURL("{not json") + ".c2ln"; },
       "ChatGPT's sign-in couldn't be verified (unreadable)."},
      {"other issuer", with("iss", "https://elsewhere.example"), "ChatGPT's sign-in couldn't be verified (issuer)."},
      {"issuer with a slash", with("iss", server_.issuer() + "/"),
       "ChatGPT's sign-in couldn't be verified (issuer)."},
      {"no issuer", without("iss"), "ChatGPT's sign-in couldn't be verified (issuer)."},
      {"other audience", with("aud", "client-y"), "ChatGPT's sign-in couldn't be verified (audience)."},
      {"audience list without ours", with("aud", JSON::array({"client-y"})),
       "ChatGPT's sign-in couldn't be verified (audience)."},
      {"no audience", without("aud"), "ChatGPT's sign-in couldn't be verified (audience)."},
      {"expires now", with("exp", JSON::number(now)), "ChatGPT's sign-in couldn't be verified (expired)."},
      {"expiry cut to the second", with("exp", JSON::number(now + 0.9)),
       "ChatGPT's sign-in couldn't be verified (expired)."},
      {"expired", with("exp", JSON::number(now - 3600)), "ChatGPT's sign-in couldn't be verified (expired)."},
      {"no expiry", without("exp"), "ChatGPT's sign-in couldn't be verified (expired)."},
      {"expiry as text", with("exp", "9999999999"), "ChatGPT's sign-in couldn't be verified (expired)."},
      {"expiry beyond 64 bits", with("exp", JSON::number(1e30)), "ChatGPT's sign-in couldn't be verified (expired)."},
      {"other nonce", with("nonce", "not-ours"), "ChatGPT's sign-in couldn't be verified (nonce)."},
      {"no nonce", without("nonce"), "ChatGPT's sign-in couldn't be verified (nonce)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.setIDToken(c.make);
    storage_->item.reset();
    auto auth = makeAuth();
    EXPECT_EQ(signIn(*auth), c.sentence);
    EXPECT_EQ(auth->session().has_value(), std::string_view(c.sentence) == "(no failure)");
  }
}

TEST_F(ChatGPTSignIn, LifetimeAndScopesOfTheTokenReply) {
  server_.setRedirect(AuthServer::Redirect().withClientID("client-x"));
  struct Case {
    const char* name;
    std::optional<JSON> expiresIn;
    std::optional<std::string> scope;
    double lifetime;
    std::vector<std::string> scopes;
  };
  const Case cases[] = {
      {"no lifetime", std::nullopt, std::string(planScopes), 3600, {}},
      {"fraction cut", JSON::number(299.9), std::string(planScopes), 299, {}},
      {"lifetime as text", JSON("60"), std::string(planScopes), 3600, {}},
      {"lifetime beyond 64 bits", JSON::number(1e300), std::string(planScopes), 3600, {}},
      {"no scope", JSON(60), std::nullopt, 60, {}},
      {"scope with extra spaces", JSON(60), std::string("  a  b "), 60, {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.replay().route("POST", "/api/accounts/oauth/token", [&](const test::RecordedRequest& request) {
      Reply reply = server_.defaultTokenReply(test::parseForm(request.body));
      JSON body = JSON::parse(reply.body);
      body.erase("expires_in");
      body.erase("scope");
      if (c.expiresIn) body.set("expires_in", *c.expiresIn);
      if (c.scope) body.set("scope", *c.scope);
      reply.body = body.encodedString();
      return reply;
    });
    auto auth = makeAuth();
    ASSERT_EQ(signIn(*auth), "(no failure)");
    EXPECT_EQ(dates::unixSeconds(auth->session()->expiresAt), clock_.seconds() + c.lifetime);
    if (c.scope && std::string_view(*c.scope) == planScopes) {
      EXPECT_TRUE(auth->session()->hasPlanScope());
    } else {
      EXPECT_EQ(auth->session()->scopes, c.scopes);
      // Signed in, but the plan can't be used without its scope.
      EXPECT_EQ(failureText([&] { auth->accessToken(); }),
                "Plan usage isn't enabled for Velmo. Turn it on in Settings → General.");
    }
  }
}

TEST_F(ChatGPTSignIn, NoRedirectInTimeEndsTheSignIn) {
  ChatGPTAuth::TestSetup setup;
  setup.issuer = server_.issuer();
  std::string opened;
  setup.openBrowser = [&](const std::string& address) { opened = address; };  // the user never comes back
  setup.callbackWait = 300ms;
  ChatGPTAuth auth(storage_, std::move(setup));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(signIn(auth), "Sign-in timed out. Try again.");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_FALSE(auth.isSigningIn());
  const auto redirect = test::parseForm(opened.substr(opened.find('?') + 1)).at("redirect_uri");
  EXPECT_TRUE(portIsClosed(redirect));
}

TEST_F(ChatGPTSignIn, SecondSignInWhileOneRunsReturnsAtOnce) {
  server_.setRedirect(AuthServer::Redirect().withClientID("client-x"));
  std::promise<std::string> opened;
  ChatGPTAuth::TestSetup setup;
  setup.issuer = server_.issuer();
  setup.openBrowser = [&](const std::string& address) { opened.set_value(address); };
  setup.callbackWait = 30s;
  ChatGPTAuth auth(storage_, std::move(setup));
  std::vector<bool> signingIn;
  auth.setOnChange([&] { signingIn.push_back(auth.isSigningIn()); });

  auto first = std::async(std::launch::async, [&] { return signIn(auth); });
  const std::string address = opened.get_future().get();
  EXPECT_TRUE(auth.isSigningIn());
  EXPECT_EQ(signIn(auth), "(no failure)");  // returns at once, without effect
  EXPECT_EQ(server_.authorizeRequests().size(), 0u);

  // The user finishes the first one in the browser.
  browser_.opener()(address);
  EXPECT_EQ(first.get(), "(no failure)");
  EXPECT_EQ(server_.tokenRequests().size(), 1u);
  EXPECT_FALSE(auth.isSigningIn());
  ASSERT_FALSE(signingIn.empty());
  EXPECT_TRUE(signingIn.front());
  EXPECT_FALSE(signingIn.back());
}

TEST_F(ChatGPTSignIn, FailingRandomSourceStopsBeforeAnythingIsSent) {
  // It fails at once, or only for the last value (the nonce).
  for (int failAt : {1, 3}) {
    SCOPED_TRACE(failAt);
    int calls = 0;
    ChatGPTAuth::TestSetup setup;
    setup.issuer = server_.issuer();
    bool opened = false;
    setup.openBrowser = [&](const std::string&) { opened = true; };
    setup.random = [&](unsigned char* bytes, std::size_t count) {
      if (++calls >= failAt) return false;
      std::fill(bytes, bytes + count, 7);
      return true;
    };
    ChatGPTAuth auth(storage_, std::move(setup));
    EXPECT_EQ(signIn(auth),
              "Velmo couldn't get the secure random numbers a sign-in needs, so it didn't start. Try again.");
    EXPECT_FALSE(opened);
    EXPECT_FALSE(auth.isSigningIn());
  }
  EXPECT_TRUE(server_.authorizeRequests().empty());
  EXPECT_FALSE(storage_->defaults.contains("chatGPTHostID"));
}

TEST_F(ChatGPTSignIn, StoppedSignInIsCancelled) {
  std::stop_source stop;
  ChatGPTAuth::TestSetup setup;
  setup.issuer = server_.issuer();
  setup.openBrowser = [&](const std::string&) { stop.request_stop(); };
  ChatGPTAuth auth(storage_, std::move(setup));
  EXPECT_EQ(failureText([&] { auth.signIn(stop.get_token()); }), "Sign-in was cancelled.");
  EXPECT_FALSE(auth.isSigningIn());
}

TEST_F(ChatGPTSignIn, SessionKeptForTheRunWhenTheKeyringRefusesIt) {
  server_.setRedirect(AuthServer::Redirect().withClientID("client-x"));
  storage_->writeFailure = "No keyring is available.";
  auto auth = makeAuth();
  EXPECT_EQ(signIn(*auth), "(no failure)");
  EXPECT_TRUE(auth->session());
  EXPECT_FALSE(storage_->item);
  EXPECT_EQ(auth->accessToken(), "access-1");
}

// --- Sessions, access tokens, refresh and sign-out -------------------------------------------

class ChatGPTTokens : public ChatGPTSignIn {
 protected:
  // A stored session whose access token expires at `expiresAt`.
  std::unique_ptr<ChatGPTAuth> signedIn(double expiresIn, std::vector<std::string> scopes = {
                                                              "openid", "chatgpt.tokens.use.direct"}) {
    Session s = sampleSession(dates::fromUnixSeconds(clock_.seconds() + expiresIn));
    s.scopes = std::move(scopes);
    storage_->item = s.encoded();
    return makeAuth();
  }
};

TEST_F(ChatGPTTokens, RefreshesOnlyWithinTwoMinutesOfExpiry) {
  auto auth = signedIn(121);
  EXPECT_EQ(auth->accessToken(), "access-old");
  EXPECT_TRUE(server_.tokenRequests().empty());

  clock_.advance(1);  // exactly 120 seconds left
  EXPECT_EQ(auth->accessToken(), "access-1");
  const auto forms = server_.tokenRequests();
  ASSERT_EQ(forms.size(), 1u);
  EXPECT_EQ(forms[0], (Parameters{{"grant_type", "refresh_token"},
                                  {"client_id", "client-x"},
                                  {"refresh_token", "refresh-old"},
                                  {"resource", resource}}));
  const Session refreshed = *auth->session();
  EXPECT_EQ(refreshed.refreshToken, "refresh-1");
  EXPECT_EQ(dates::unixSeconds(refreshed.expiresAt), clock_.seconds() + 3600);
  EXPECT_EQ(storage_->stored(), refreshed);
  // The new token is good for an hour: no further request.
  EXPECT_EQ(auth->accessToken(), "access-1");
  EXPECT_EQ(server_.tokenRequests().size(), 1u);
}

TEST_F(ChatGPTTokens, ConcurrentCallersShareOneRefresh) {
  auto auth = signedIn(-10);
  Reply slow = Reply::json(R"({"access_token":"shared","refresh_token":"r2","expires_in":3600})");
  slow.headDelay = 300ms;
  server_.setTokenReplies({slow});
  std::vector<std::future<std::string>> calls;
  for (int i = 0; i < 3; ++i) calls.push_back(std::async(std::launch::async, [&] { return auth->accessToken(); }));
  for (auto& call : calls) EXPECT_EQ(call.get(), "shared");
  EXPECT_EQ(server_.tokenRequests().size(), 1u);
}

TEST_F(ChatGPTTokens, WhatARefreshReplyKeepsAndReplaces) {
  struct Case {
    const char* name;
    std::string reply;
    std::vector<std::string> scopes;
    std::string idToken;
    double lifetime;
  };
  const std::vector<std::string> old = {"openid", "chatgpt.tokens.use.direct"};
  const Case cases[] = {
      {"bare", R"({"access_token":"a2","refresh_token":"r2"})", old, "id.token.old", 3600},
      {"empty scope and id token", R"({"access_token":"a2","refresh_token":"r2","scope":" ","id_token":""})", old,
       "id.token.old", 3600},
      {"everything", R"({"access_token":"a2","refresh_token":"r2","scope":"x chatgpt.tokens.use.direct",
        "id_token":"new.id.token","expires_in":90.5})",
       {"x", "chatgpt.tokens.use.direct"}, "new.id.token", 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto auth = signedIn(0);
    server_.setTokenReplies({Reply::json(c.reply)});
    EXPECT_EQ(auth->accessToken(), "a2");
    const Session s = *auth->session();
    EXPECT_EQ(s.scopes, c.scopes);
    EXPECT_EQ(s.idToken, c.idToken);
    EXPECT_EQ(dates::unixSeconds(s.expiresAt), clock_.seconds() + c.lifetime);
    EXPECT_EQ(s.refreshToken, "r2");
    EXPECT_EQ(s.email, "someone@example.com");
    EXPECT_EQ(s.subject, "user-1");
    EXPECT_EQ(s.clientID, "client-x");
  }
}

TEST_F(ChatGPTTokens, FailedRefreshKeepsTheSessionForTheNextTry) {
  auto auth = signedIn(10);
  server_.setTokenReplies({Reply::json("{}"), Reply::json(R"({"error":"server_error","error_description":"Busy"})", 503),
                           Reply::json(R"({"access_token":"a2","refresh_token":"r2"})")});
  EXPECT_EQ(failureText([&] { auth->accessToken(); }), "unknown_error");
  EXPECT_EQ(failureText([&] { auth->accessToken(); }), "server_error Busy");
  EXPECT_EQ(auth->session()->accessToken, "access-old");
  EXPECT_TRUE(storage_->item);
  EXPECT_EQ(auth->accessToken(), "a2");
  EXPECT_EQ(server_.tokenRequests().size(), 3u);
}

TEST_F(ChatGPTTokens, TerminalRefreshErrorsEndTheSession) {
  for (const char* code : {"invalid_grant", "invalid_refresh_token", "token_expired", "refresh_token_expired",
                           "refresh_token_invalidated", "refresh_token_reused"}) {
    SCOPED_TRACE(code);
    auto auth = signedIn(0);
    server_.setTokenReplies(
        {Reply::json(JSON::object({{"error", code}, {"error_description", "No longer valid"}}).encodedString(), 400)});
    EXPECT_EQ(failureText([&] { auth->accessToken(); }), "Continue with ChatGPT in Settings to use your ChatGPT plan.");
    EXPECT_FALSE(auth->session());
    EXPECT_FALSE(storage_->item);
    EXPECT_EQ(failureText([&] { auth->accessToken(); }), "Continue with ChatGPT in Settings to use your ChatGPT plan.");
  }
}

TEST_F(ChatGPTTokens, WithoutSessionOrPlanScope) {
  auto none = makeAuth();
  EXPECT_EQ(failureText([&] { none->accessToken(); }), "Continue with ChatGPT in Settings to use your ChatGPT plan.");
  auto noPlan = signedIn(3600, {"openid"});
  noPlan->load();
  EXPECT_TRUE(noPlan->session());  // signed in, stored and published
  EXPECT_EQ(failureText([&] { noPlan->accessToken(); }),
            "Plan usage isn't enabled for Velmo. Turn it on in Settings → General.");
  auto noScopes = signedIn(0, {});
  EXPECT_EQ(failureText([&] { noScopes->accessToken(); }),
            "Plan usage isn't enabled for Velmo. Turn it on in Settings → General.");
  EXPECT_TRUE(server_.tokenRequests().empty());
}

TEST_F(ChatGPTTokens, StoredSessionsThatLoadOrNot) {
  Session s = sampleSession(dates::fromUnixSeconds(clock_.seconds() + 3600));
  s.email.reset();
  storage_->item = s.encoded();
  auto loaded = makeAuth();
  EXPECT_FALSE(loaded->isLoaded());
  EXPECT_FALSE(loaded->session());  // nothing is read until asked to
  loaded->load();
  EXPECT_TRUE(loaded->isLoaded());
  EXPECT_EQ(loaded->session(), s);

  JSON broken = JSON::parse(s.encoded());
  broken.erase("expiresAt");
  storage_->item = broken.encodedString();
  auto notLoaded = makeAuth();
  notLoaded->load();
  EXPECT_FALSE(notLoaded->session());
  EXPECT_EQ(storage_->item, broken.encodedString());  // left as it is
}

TEST_F(ChatGPTTokens, SignOutRevokesAndForgets) {
  storage_->defaults["chatGPTClientID"] = "client-x";
  storage_->defaults["chatGPTHostID"] = "urn:uuid:host";
  auto auth = signedIn(3600);
  auth->signOut();
  EXPECT_FALSE(auth->session());
  EXPECT_FALSE(storage_->item);
  EXPECT_EQ(server_.revokeRequests(), (std::vector<Parameters>{{{"token", "refresh-old"},
                                                                {"token_type_hint", "refresh_token"},
                                                                {"client_id", "client-x"}}}));
  EXPECT_EQ(storage_->defaults.size(), 2u);  // the client and host ids stay
  EXPECT_EQ(failureText([&] { auth->accessToken(); }), "Continue with ChatGPT in Settings to use your ChatGPT plan.");

  // Without a session it still removes the keyring item, and asks no server.
  const int deletes = storage_->deletes;
  storage_->item = "not a session";
  auth = makeAuth();
  auth->signOut();
  EXPECT_EQ(storage_->deletes, deletes + 1);
  EXPECT_FALSE(storage_->item);
  EXPECT_EQ(server_.revokeRequests().size(), 1u);
}

TEST_F(ChatGPTTokens, SignOutWithoutRevocation) {
  const std::string cases[] = {R"({"issuer":"x"})", R"({"revocation_endpoint":5})",
                               R"({"revocation_endpoint":"not a url"})", R"({"revocation_endpoint":"file:///etc/x"})",
                               "not json"};
  for (const std::string& discovery : cases) {
    SCOPED_TRACE(discovery);
    server_.setDiscovery(discovery);
    auto auth = signedIn(3600);
    auth->signOut();
    EXPECT_FALSE(auth->session());
    EXPECT_FALSE(storage_->item);
  }
  EXPECT_TRUE(server_.revokeRequests().empty());

  // A sign-in server that can't be reached: signed out all the same.
  ChatGPTAuth::TestSetup setup;
  {
    test::ReplayServer gone;
    setup.issuer = gone.baseURL();
  }
  Session s = sampleSession(dates::now());
  storage_->item = s.encoded();
  ChatGPTAuth auth(storage_, std::move(setup));
  auth.signOut();
  EXPECT_FALSE(auth.session());
  EXPECT_FALSE(storage_->item);
}

TEST_F(ChatGPTTokens, RefreshEndingAfterSignOutIsDropped) {
  auto auth = signedIn(0);
  Reply slow = Reply::json(R"({"access_token":"late","refresh_token":"late-r","expires_in":3600})");
  slow.headDelay = 500ms;
  server_.setTokenReplies({slow});
  auto call = std::async(std::launch::async, [&] { return failureText([&] { auth->accessToken(); }); });
  // Once the refresh is on its way, the user signs out.
  for (int i = 0; i < 1000 && server_.tokenRequests().empty(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(server_.tokenRequests().size(), 1u);
  auth->signOut();
  EXPECT_EQ(call.get(), "Continue with ChatGPT in Settings to use your ChatGPT plan.");
  EXPECT_FALSE(auth->session());
  EXPECT_FALSE(storage_->item);
}

TEST_F(ChatGPTTokens, RefreshOfAReplacedSessionDoesNotOverwriteTheNewOne) {
  server_.setRedirect(AuthServer::Redirect().withClientID("client-x"));
  auto auth = signedIn(0);
  Reply slow = Reply::json(R"({"access_token":"stale","refresh_token":"stale-r","expires_in":3600})");
  slow.headDelay = 500ms;
  server_.setTokenReplies({slow, Reply::json("{}")});
  auto call = std::async(std::launch::async, [&] {
    try {
      return auth->accessToken();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  });
  for (int i = 0; i < 1000 && server_.tokenRequests().empty(); ++i) std::this_thread::sleep_for(5ms);
  // A new sign-in completes while the old session's refresh is out.
  server_.setTokenReplies({});
  ASSERT_EQ(signIn(*auth), "(no failure)");
  const Session fresh = *auth->session();
  // The waiting caller gets the new session's token, never the stale one.
  EXPECT_EQ(call.get(), fresh.accessToken);
  EXPECT_EQ(auth->session(), fresh);
  EXPECT_EQ(storage_->stored(), fresh);
}

// --- The whole round trip against the reference mock server ------------------------------

class ChatGPTWithMockServer : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = test::missingPeers();
    ASSERT_TRUE(missing.empty()) << missing;
    peer_ = std::make_unique<test::NodeHTTPPeer>(
        test::oauthMockServer(),
        std::vector<std::string>{"--client-id", "velmo-client", "--email", "someone@example.com", "--scope", planScopes});
  }

  // The requests the mock answered, by endpoint, waiting for `count` in all.
  std::vector<JSON> requests(const std::string& endpoint, std::size_t count) {
    std::vector<JSON> found;
    for (const JSON& line : peer_->requests(count, 10000ms)) {
      if (line.stringOr("endpoint") == endpoint) found.push_back(line["params"]);
    }
    return found;
  }

  std::unique_ptr<test::NodeHTTPPeer> peer_;
  FakeBrowser browser_;
  TestClock clock_;
};

TEST_F(ChatGPTWithMockServer, SignInRefreshAndSignOut) {
  auto storage = std::make_shared<MemoryStorage>();
  ChatGPTAuth::TestSetup setup;
  setup.issuer = "http://127.0.0.1:" + std::to_string(peer_->port());
  setup.resource = resource;
  setup.openBrowser = browser_.opener();
  setup.clock = clock_.function();
  setup.callbackWait = 60s;
  ChatGPTAuth auth(storage, std::move(setup));

  // Sign-in: the mock checks the PKCE verifier against the challenge, signs
  // an id token for our client with our nonce, and we check its claims.
  auth.signIn();
  const auto visits = browser_.visits();
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0].authorizeStatus, 302);
  EXPECT_EQ(visits[0].status, 200);
  EXPECT_NE(visits[0].body.find("Signed in to Velmo"), std::string::npos);
  const auto session = auth.session();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->clientID, "velmo-client");
  EXPECT_EQ(session->email, "someone@example.com");
  EXPECT_EQ(session->subject, "johndoe");
  EXPECT_TRUE(session->hasPlanScope());
  EXPECT_EQ(storage->defaults.at("chatGPTClientID"), "velmo-client");
  EXPECT_EQ(storage->stored(), session);

  const auto authorize = requests("authorize", 2);
  ASSERT_EQ(authorize.size(), 1u);
  EXPECT_EQ(authorize[0].stringOr("client_id"), "dynamic_agent_client");
  EXPECT_EQ(authorize[0].stringOr("code_challenge_method"), "S256");
  auto tokens = requests("token", 2);
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].stringOr("grant_type"), "authorization_code");
  EXPECT_EQ(ChatGPTAuth::codeChallenge(tokens[0].stringOr("code_verifier")),
            authorize[0].stringOr("code_challenge"));

  // Good for an hour; nearly an hour later it is refreshed, once.
  EXPECT_EQ(auth.accessToken(), session->accessToken);
  clock_.advance(3600 - 120);
  const std::string refreshed = auth.accessToken();
  EXPECT_EQ(auth.accessToken(), refreshed);
  tokens = requests("token", 3);
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[1].stringOr("grant_type"), "refresh_token");
  EXPECT_EQ(tokens[1].stringOr("refresh_token"), session->refreshToken);
  EXPECT_EQ(tokens[1].stringOr("client_id"), "velmo-client");
  const Session after = *auth.session();
  EXPECT_EQ(after.accessToken, refreshed);
  EXPECT_NE(after.refreshToken, session->refreshToken);
  EXPECT_EQ(storage->stored(), after);

  // Sign-out revokes the current refresh token at the endpoint the
  // discovery document names.
  auth.signOut();
  EXPECT_FALSE(auth.session());
  EXPECT_FALSE(storage->item);
  const auto revoked = requests("revoke", 4);
  ASSERT_EQ(revoked.size(), 1u);
  EXPECT_EQ(revoked[0], JSON::object({{"token", after.refreshToken},
                                      {"token_type_hint", "refresh_token"},
                                      {"client_id", "velmo-client"}}));
}

}  // namespace
}  // namespace velmo
