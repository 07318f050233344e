#include "core/read_link_tool.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.h"
#include "core/json.h"
#include "core/web_text.h"
#include "proxy_server.h"
#include "replay_server.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using test::ProxyServer;
using test::Reply;
using test::ReplayServer;

// The guard, except that the test server's own address may be fetched.
WebAddressPolicy reachingTheTestServer() {
  WebAddressPolicy policy = WebAddressPolicy::standard();
  policy.isPrivate = [](std::string_view host) { return host != "127.0.0.1" && WebText::isPrivate(host); };
  return policy;
}

ToolResult read(const ReadLinkTool& tool, const std::string& address) {
  return tool.run(JSON::object({{"url", address}}), ToolContext{});
}

std::string failureOf(const ReadLinkTool& tool, const JSON& arguments) {
  try {
    tool.run(arguments, ToolContext{});
  } catch (const ToolFailure& e) {
    return e.what();
  }
  return "(no failure)";
}

Reply withHeaders(int status, std::vector<std::pair<std::string, std::string>> headers, std::string body = {}) {
  Reply r;
  r.status = status;
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}

TEST(ReadLinkTool, Definition) {
  ReadLinkTool tool(HTTPSession::shared());
  EXPECT_EQ(tool.name(), "read_link");
  EXPECT_TRUE(tool.requiresApproval());
  EXPECT_EQ(tool.description(),
            "Fetch a web page (http or https) and return its readable text, to read an article, docs or a link the "
            "user mentions. Not for searching; use web search for that.");
  EXPECT_EQ(tool.parameters().encodedString(),
            "{\"additionalProperties\":false,\"properties\":{\"url\":{\"description\":\"The full address, starting "
            "with https://\",\"type\":\"string\"}},\"required\":[\"url\"],\"type\":\"object\"}");
}

TEST(ReadLinkTool, ReadsAnHTMLPage) {
  ReplayServer server;
  server.route("GET", "/article", Reply::bytes(test::readTestData("web/article.html"), "text/html; charset=utf-8"));
  ReadLinkTool tool(HTTPSession::shared(), reachingTheTestServer());
  // Spaces and tabs around the address are trimmed.
  ToolResult result = read(tool, " \t" + server.baseURL() + "/article\u00A0");
  EXPECT_FALSE(result.isError);
  EXPECT_EQ(result.text, "Tides & Moons \u2014 " + server.baseURL() +
                             "/article\n\n"
                             "Ocean Notes\n\n"
                             "## Why tides happen\n\n"
                             "The Moon\u2019s pull raises two bulges \u2014 one on each side.\n\n"
                             "- Spring tides: Sun and Moon in line\n\n"
                             "- Neap tides: at right angles\n\n"
                             "| Place | Range\n\n"
                             "| Bay of Fundy | 16 m\n\n"
                             "See also:\n"
                             "the almanac.");

  const std::vector<test::RecordedRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].header("User-Agent"), "Mozilla/5.0 (X11; Linux) Velmo");
  EXPECT_EQ(seen[0].header("Accept"), "text/html, text/plain, application/json;q=0.9, */*;q=0.5");
}

TEST(ReadLinkTool, ContentTypes) {
  struct Case {
    const char* label;
    Reply reply;
    std::string text;     // after the address and "\n\n"; or
    std::string failure;  // the failure's sentence
  };
  const std::string late = std::string(500, ' ') + "<HTML><p>x</p></HTML>";
  const std::vector<Case> cases = {
      {"JSON with a charset", Reply::bytes("{\"a\": [1, 2]}", "application/json; charset=utf-8"), "{\"a\": [1, 2]}", ""},
      {"SVG is text", Reply::bytes("<svg/>", "image/svg+xml"), "<svg/>", ""},
      {"plain text", withHeaders(200, {{"content-type", "TEXT/PLAIN"}}, "just text"), "just text", ""},
      {"XHTML is HTML", Reply::bytes("<head><title>T</title></head><p>x</p>", "application/xhtml+xml"), "x", ""},
      {"sniffed HTML", withHeaders(200, {}, "<!doctype html><HTML><body><p>a</p><p>b</p></body></HTML>"), "a\nb", ""},
      {"html tag after 500 characters", withHeaders(200, {}, late), late, ""},
      {"damaged UTF-8 replaced", Reply::bytes("caf\xC3\xA9 a\xFF" "b", "text/plain"), "caf\u00E9 a\uFFFDb", ""},
      {"204", withHeaders(204, {}), "", ""},
      {"PDF", Reply::bytes("%PDF-1.7", "Application/PDF; Version=1.7"), "",
       "That link is a application/pdf; version=1.7, not a page Velmo can read."},
      {"404", Reply::bytes("<p>gone</p>", "text/html", 404), "", "The page answered with HTTP 404."},
      {"500", Reply::bytes("", "text/plain", 500), "", "The page answered with HTTP 500."},
  };
  for (const Case& c : cases) {
    ReplayServer server;
    server.route("GET", "/x", c.reply);
    ReadLinkTool tool(HTTPSession::shared(), reachingTheTestServer());
    const std::string address = server.baseURL() + "/x";
    if (!c.failure.empty()) {
      EXPECT_EQ(failureOf(tool, JSON::object({{"url", address}})), c.failure) << c.label;
      continue;
    }
    ToolResult result = read(tool, address);
    if (std::string(c.label) == "XHTML is HTML") {
      EXPECT_EQ(result.text, "T \u2014 " + address + "\n\n" + c.text) << c.label;
    } else {
      EXPECT_EQ(result.text, address + "\n\n" + c.text) << c.label;
    }
  }
}

// Pages come in the character set they say they are in: the byte order mark
// first, then the header, then the page's own <meta> (or XML declaration).
TEST(ReadLinkTool, CharacterSets) {
  struct Case {
    const char* label;
    Reply reply;
    std::string text;     // after the heading and "\n\n"; or
    std::string failure;  // the failure's sentence
  };
  auto utf16 = [](std::u16string_view text, bool littleEndian) {
    std::string bytes = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t unit : text) {
      const char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
      bytes += littleEndian ? std::string{low, high} : std::string{high, low};
    }
    return bytes;
  };
  // "Привет, мир" in windows-1251, "日本語" in Shift_JIS.
  const std::string privet = "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0";
  const std::string nihongo = "\x93\xFA\x96\x7B\x8C\xEA";
  const std::vector<Case> cases = {
      {"ISO-8859-1 in the header", Reply::bytes("caf\xE9 cr\xE8me", "text/plain; charset=ISO-8859-1"),
       "caf\u00E9 cr\u00E8me", ""},
      {"latin1 is windows-1252 on the web", Reply::bytes("\x93quoted\x94", "text/plain; charset=\"latin1\""),
       "\u201Cquoted\u201D", ""},
      {"windows-1251 only in <meta charset>",
       Reply::bytes("<html><head><meta charset=\"windows-1251\"></head><body><p>" + privet + "</p></body></html>",
                    "text/html"),
       "\u041F\u0440\u0438\u0432\u0435\u0442, \u043C\u0438\u0440", ""},
      {"Shift_JIS in a <meta http-equiv>",
       Reply::bytes("<html><head><META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=Shift_JIS\">"
                    "</head><body><p>" + nihongo + "</p></body></html>",
                    "text/html"),
       "\u65E5\u672C\u8A9E", ""},
      {"UTF-16 with a byte order mark", Reply::bytes(utf16(u"<html><p>h\u00E9llo \u65E5\u672C</p></html>", true), "text/html"),
       "h\u00E9llo \u65E5\u672C", ""},
      {"UTF-16 big-endian plain text", Reply::bytes(utf16(u"\u00E9t\u00E9", false), "text/plain"), "\u00E9t\u00E9", ""},
      {"the byte order mark beats the header", Reply::bytes("\xEF\xBB\xBF\xC3\xA9", "text/plain; charset=iso-8859-1"),
       "\u00E9", ""},
      {"the header beats the <meta>",
       Reply::bytes("<html><head><meta charset=utf-8></head><p>caf\xE9</p></html>", "text/html; charset=windows-1252"),
       "caf\u00E9", ""},
      {"an XML declaration", Reply::bytes("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>", "application/xml"),
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\u00E9</a>", ""},
      {"8-bit text that names no set", Reply::bytes("na\xEFve", "text/plain"), "na\u00EFve", ""},
      {"an unknown set", Reply::bytes("text", "text/plain; charset=x-klingon"), "",
       "That page is written in a character set Velmo can't read (x-klingon)."},
      {"bytes that are no text in their set", Reply::bytes(std::string(40, '\xFF') + "abc", "text/plain; charset=utf-8"),
       "", "That page's text can't be read as utf-8."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ReplayServer server;
    server.route("GET", "/x", c.reply);
    ReadLinkTool tool(HTTPSession::shared(), reachingTheTestServer());
    const std::string address = server.baseURL() + "/x";
    if (!c.failure.empty()) {
      EXPECT_EQ(failureOf(tool, JSON::object({{"url", address}})), c.failure);
      continue;
    }
    const std::string text = read(tool, address).text;
    const std::size_t body = text.find("\n\n");
    ASSERT_NE(body, std::string::npos) << text;
    EXPECT_EQ(text.substr(body + 2), c.text);
  }
}

TEST(ReadLinkTool, RefusesWhatIsNotAWebAddress) {
  ReadLinkTool tool(HTTPSession::shared(), reachingTheTestServer());
  for (const JSON& arguments :
       {JSON::emptyObject(), JSON::object({{"url", 5}}), JSON::object({{"url", "ftp://example.com/a"}}),
        JSON::object({{"url", "mailto:a@example.com"}}), JSON::object({{"url", "example.com"}}),
        JSON::object({{"url", "https://example.com/\n"}}), JSON::object({{"url", "file:///etc/passwd"}}),
        JSON::object({{"url", ""}})}) {
    EXPECT_EQ(failureOf(tool, arguments), "Needs a full http or https address.") << arguments.encodedString();
  }
}

TEST(ReadLinkTool, FollowsRedirectsThatStayPublic) {
  ReplayServer server;
  server.route("GET", "/a", withHeaders(302, {{"Location", "/b?x=1"}}));
  server.route("GET", "/b", withHeaders(301, {{"Location", server.baseURL() + "/c"}}));
  server.route("GET", "/c", Reply::bytes("final", "text/plain"));
  server.route("GET", "/private", withHeaders(302, {{"Location", "http://10.0.0.1/admin"}, {"Content-Type", "text/plain"}}, "moved"));
  server.route("GET", "/loopback", withHeaders(307, {{"Location", "http://localhost:" + std::to_string(server.port()) + "/c"}}));
  server.route("GET", "/ftp", withHeaders(302, {{"Location", "ftp://example.com/"}}));
  server.route("GET", "/loop", withHeaders(302, {{"Location", "/loop"}}));
  ReadLinkTool tool(HTTPSession::shared(), reachingTheTestServer());

  EXPECT_EQ(read(tool, server.baseURL() + "/a").text, server.baseURL() + "/c\n\nfinal");
  // A redirect that is not followed leaves its own response as the page.
  EXPECT_EQ(read(tool, server.baseURL() + "/private").text, server.baseURL() + "/private\n\nmoved");
  EXPECT_EQ(read(tool, server.baseURL() + "/loopback").text, server.baseURL() + "/loopback\n\n");
  EXPECT_EQ(read(tool, server.baseURL() + "/ftp").text, server.baseURL() + "/ftp\n\n");
  EXPECT_EQ(failureOf(tool, JSON::object({{"url", server.baseURL() + "/loop"}})), "The page redirected too many times.");
  for (const test::RecordedRequest& r : server.requests()) EXPECT_NE(r.path, "/admin");
}

TEST(ReadLinkTool, StopsAtTheSizeLimit) {
  ReplayServer server;
  server.route("GET", "/fits", Reply::bytes(std::string(7'999'999, 'a'), "text/plain"));
  server.route("GET", "/exact", Reply::bytes(std::string(8'000'000, 'a'), "text/plain"));
  Reply endless = Reply::bytes(std::string(40'000'000, 'a'), "text/plain");
  endless.framing = Reply::Framing::chunked;
  endless.pieceSize = 1 << 20;
  endless.pieceDelay = std::chrono::milliseconds(5);
  server.route("GET", "/huge", endless);
  ReadLinkTool tool(HTTPSession::shared(), reachingTheTestServer());

  ToolResult fits = read(tool, server.baseURL() + "/fits");
  EXPECT_NE(fits.text.find("characters omitted"), std::string::npos);
  EXPECT_EQ(failureOf(tool, JSON::object({{"url", server.baseURL() + "/exact"}})), "The page is larger than 8 MB.");
  EXPECT_EQ(failureOf(tool, JSON::object({{"url", server.baseURL() + "/huge"}})), "The page is larger than 8 MB.");
  // The transfer was abandoned, not read to its end.
  EXPECT_TRUE(server.waitForClientCloses(1, std::chrono::milliseconds(5000)));
}

// A page that trickles in is given up as too slow instead of holding the
// question for as long as it takes.
TEST(ReadLinkTool, APageThatTricklesInIsTooSlow) {
  ReplayServer server;
  Reply trickle = Reply::bytes("<html><body><p>" + std::string(400, 'a') + "</p></body></html>", "text/html");
  trickle.framing = Reply::Framing::chunked;
  trickle.pieceSize = 1;
  trickle.pieceDelay = std::chrono::milliseconds(20);
  server.route("GET", "/slow", trickle);
  // A byte every 20 ms is well below 1000 a second: stopped after a second.
  ReadLinkLimits limits;
  limits.idle = std::chrono::seconds(1);
  limits.speed = 1000;
  ReadLinkTool tool(HTTPSession::shared(), reachingTheTestServer(), limits);
  try {
    read(tool, server.baseURL() + "/slow");
    ADD_FAILURE() << "the whole page was waited for";
  } catch (const HTTPError& e) {
    EXPECT_EQ(e.kind(), HTTPError::Kind::stalled);
    EXPECT_EQ(std::string_view(e.what()), http_sentences::tooSlow);
  }
}

TEST(ReadLinkTool, TheGuardRefusesThisComputer) {
  ReplayServer server;
  server.route("GET", "/", Reply::bytes("secret", "text/plain"));
  const std::string port = std::to_string(server.port());
  ReadLinkTool tool(HTTPSession::shared());
  std::vector<std::string> hosts = {"localhost", "127.0.0.1", "[::1]", "2130706433", "0x7f000001", "127.1"};
  // The machine's own name resolves to a loopback address on Debian.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) == 0 && WebText::resolvesPrivate(name)) hosts.emplace_back(name);
  for (const std::string& host : hosts) {
    EXPECT_EQ(failureOf(tool, JSON::object({{"url", "http://" + host + ":" + port + "/"}})),
              "Velmo doesn't read addresses on this computer or the local network.")
        << host;
  }
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST(ReadLinkTool, VetsTheAddressItConnectsTo) {
  // A name whose lookup looks public to the guard but which connects to this
  // computer, as a rebinding name server would arrange.
  ReplayServer server;
  server.route("GET", "/", Reply::bytes("secret", "text/plain"));
  WebAddressPolicy policy;
  policy.isPrivate = [](std::string_view host) { return host != "localhost" && WebText::isPrivate(host); };
  policy.resolve = [](std::string_view) { return std::vector<std::string>{"203.0.113.7"}; };
  ReadLinkTool tool(HTTPSession::shared(), policy);
  EXPECT_EQ(failureOf(tool, JSON::object({{"url", "http://localhost:" + std::to_string(server.port()) + "/"}})),
            "Velmo doesn't read addresses on this computer or the local network.");
  EXPECT_EQ(server.requestCount(), 0u);
}

// Ranges that are never a public web server, refused by the address's text
// (so nothing is connected to).
TEST(ReadLinkTool, TheGuardRefusesReservedRanges) {
  struct Case {
    const char* host;
    bool reserved;
  };
  const std::vector<Case> cases = {
      {"192.0.2.1", true},
      {"198.51.100.200", true},
      {"203.0.113.7", true},
      {"198.18.0.1", true},
      {"198.19.255.255", true},
      {"240.0.0.1", true},
      {"255.255.255.255", true},
      {"224.0.0.251", true},
      {"239.255.255.250", true},
      {"[2001:db8::1]", true},
      {"[2001:DB8:ffff::]", true},
      {"[ff02::1]", true},
      {"[ff05::1:3]", true},
      // Mapped into IPv6, in both spellings.
      {"[::ffff:192.0.2.1]", true},
      {"[::ffff:c000:201]", true},
      {"[::ffff:e000:fb]", true},
      {"[::ffff:7f00:1]", true},
      {"[::ffff:a00:1]", true},
      // The forms inet_aton reads.
      {"3221225985", true},
      {"0xc0000201", true},
      {"203.0.28935", true},
      // Next to the ranges, and names.
      {"192.0.3.1", false},
      {"198.51.101.1", false},
      {"203.0.114.1", false},
      {"198.17.255.255", false},
      {"198.20.0.1", false},
      {"223.255.255.255", false},
      {"2001:db9::1", false},
      {"[2606:4700::1111]", false},
      {"[::ffff:8.8.8.8]", false},
      {"example.com", false},
      {"ff02.example", false},
      {"deadbeef", false},
  };
  for (const Case& c : cases) EXPECT_EQ(WebAddressPolicy::isReserved(c.host), c.reserved) << c.host;

  // The standard guard refuses them before any lookup or connection.
  WebAddressPolicy standard = WebAddressPolicy::standard();
  standard.resolve = [](std::string_view host) -> std::vector<std::string> {
    ADD_FAILURE() << "looked up " << host;
    return {};
  };
  ReadLinkTool tool(HTTPSession::shared(), standard);
  for (const Case& c : cases) {
    if (!c.reserved) continue;
    EXPECT_EQ(failureOf(tool, JSON::object({{"url", std::string("http://") + c.host + "/"}})),
              "Velmo doesn't read addresses on this computer or the local network.")
        << c.host;
  }
}

std::vector<std::string> interfaceAddresses(bool withLoopback) {
  std::vector<std::string> found;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if (!withLoopback && (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text)) found.emplace_back(text);
  }
  ::freeifaddrs(list);
  return found;
}

// A server listening on all interfaces is this machine through each of its
// addresses, not only through the loopback ones.
TEST(ReadLinkTool, TheGuardRefusesThisMachinesOwnAddresses) {
  EXPECT_TRUE(WebAddressPolicy::isThisMachine("127.0.0.1"));
  EXPECT_TRUE(WebAddressPolicy::isThisMachine("[::1]"));
  EXPECT_TRUE(WebAddressPolicy::isThisMachine("::ffff:127.0.0.1"));
  EXPECT_FALSE(WebAddressPolicy::isThisMachine("127.0.0.2"));
  EXPECT_FALSE(WebAddressPolicy::isThisMachine("localhost"));
  EXPECT_FALSE(WebAddressPolicy::isThisMachine("93.184.215.14"));

  const std::vector<std::string> own = interfaceAddresses(/*withLoopback=*/false);
  if (own.empty()) GTEST_SKIP() << "this machine has no network interface besides loopback";
  ReplayServer server(ReplayServer::Listen::allInterfaces);
  server.route("GET", "/", Reply::bytes("secret", "text/plain"));
  const std::string port = std::to_string(server.port());

  // Only the interface rule, so that the result does not hang on the
  // address also lying in a private or reserved range.
  WebAddressPolicy onlyThisMachine = WebAddressPolicy::standard();
  onlyThisMachine.isPrivate = [](std::string_view host) { return WebAddressPolicy::isThisMachine(host); };
  WebAddressPolicy nothing = WebAddressPolicy::standard();
  nothing.isPrivate = [](std::string_view) { return false; };
  for (const std::string& address : own) {
    SCOPED_TRACE(address);
    const std::size_t before = server.requestCount();
    EXPECT_TRUE(WebAddressPolicy::isThisMachine(address));
    const std::string page = "http://" + address + ":" + port + "/";
    EXPECT_EQ(failureOf(ReadLinkTool(HTTPSession::shared(), onlyThisMachine), JSON::object({{"url", page}})),
              "Velmo doesn't read addresses on this computer or the local network.");
    EXPECT_EQ(failureOf(ReadLinkTool(HTTPSession::shared()), JSON::object({{"url", page}})),
              "Velmo doesn't read addresses on this computer or the local network.");
    EXPECT_EQ(server.requestCount(), before);
    // Without the guard the page is there to be read.
    EXPECT_EQ(read(ReadLinkTool(HTTPSession::shared(), nothing), page).text, page + "\n\nsecret");
  }
}

TEST(ReadLinkTool, TheInterfaceRuleHoldsAtConnectionTime) {
  // A name that looks public by its text and its lookup, but whose
  // connection lands on an address of this machine.
  ReplayServer server(ReplayServer::Listen::allInterfaces);
  server.route("GET", "/", Reply::bytes("secret", "text/plain"));
  WebAddressPolicy policy;
  policy.isPrivate = [](std::string_view host) { return WebAddressPolicy::isThisMachine(host); };
  policy.resolve = [](std::string_view) { return std::vector<std::string>{"93.184.215.14"}; };
  ReadLinkTool tool(HTTPSession::shared(), policy);
  EXPECT_EQ(failureOf(tool, JSON::object({{"url", "http://localhost:" + std::to_string(server.port()) + "/"}})),
            "Velmo doesn't read addresses on this computer or the local network.");
  EXPECT_EQ(server.requestCount(), 0u);
}

// Pages are read directly, never through the environment's proxy, so that
// the address guard sees the server itself. Where the direct way fails while
// a proxy is set, the failure says the proxy wasn't used: the network may let
// the web through it alone. The proxy here would pass the request on to the
// replay server; 255.255.255.255 is reached through it alone.
TEST(ReadLinkTool, IgnoresProxySettings) {
  ReplayServer server;
  server.route("GET", "/p", Reply::bytes("direct", "text/plain"));
  ProxyServer proxy;
  WebAddressPolicy policy = WebAddressPolicy::standard();
  policy.isPrivate = [](std::string_view host) {
    return host != "127.0.0.1" && host != "255.255.255.255" && WebText::isPrivate(host);
  };
  ReadLinkTool tool(HTTPSession::shared(), policy);
  const std::string local = server.baseURL() + "/p";
  const std::string remote = "http://255.255.255.255:" + std::to_string(server.port()) + "/p";
  const std::string unreached = "Could not connect to the server.";
  const std::string notThroughProxy = unreached + " " + std::string(ReadLinkTool::notThroughProxy);
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    std::string url;
    std::string outcome;
  };
  const Case cases[] = {
      {"this computer, with a proxy", {{"http_proxy", proxy.address()}}, local, local + "\n\ndirect"},
      {"elsewhere, with http_proxy", {{"http_proxy", proxy.address()}}, remote, notThroughProxy},
      {"elsewhere, with all_proxy", {{"all_proxy", proxy.address()}}, remote, notThroughProxy},
      {"elsewhere, with no proxy", {}, remote, unreached},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyServer::Environment environment(c.environment);
    std::string got;
    try {
      got = read(tool, c.url).text;
    } catch (const std::exception& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.outcome);
  }
  EXPECT_TRUE(proxy.requestLines().empty());
}

}  // namespace
}  // namespace velmo
