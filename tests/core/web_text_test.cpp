#include "core/web_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmo {
namespace {

TEST(WebText, IsPrivateByText) {
  struct Case {
    const char* host;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"localhost", true},
      {"LOCALHOST", true},
      {"127.0.0.1", true},
      {"[::1]", true},
      {"::1", true},
      {"[::]", true},
      {"0.0.0.0", true},
      {"10.1.2.3", true},
      {"192.168.1.20", true},
      {"printer.local", true},
      {"app.localhost", true},
      {"db.corp.internal", true},
      // Other spellings of 127.0.0.1.
      {"2130706433", true},
      {"0x7f000001", true},
      {"127.1", true},
      {"0177.0.0.1", true},
      {"[::ffff:10.0.0.1]", true},
      {"::ffff:127.0.0.1", true},
      // Edges of the ranges.
      {"172.15.0.1", false},
      {"172.16.0.1", true},
      {"172.31.255.255", true},
      {"172.32.0.1", false},
      {"100.63.0.1", false},
      {"100.64.0.1", true},
      {"100.127.0.1", true},
      {"100.128.0.1", false},
      {"169.254.1.1", true},
      {"169.253.1.1", false},
      {"0.1.2.3", true},
      {"8.8.8.8", false},
      {"93.184.216.34", false},
      // IPv6 literals and look-alike names.
      {"[fd12:3456::1]", true},
      {"fc00::1", true},
      {"[fe80::1%25eth0]", true},
      {"fe80::1", true},
      {"2001:db8::1", false},
      {"fdexample.com", false},
      {"face.cafe", false},
      // Four numeric labels anywhere make it an address by its text.
      {"10.0.0.1.example.com", true},
      {"example.com", false},
      {"local", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(WebText::isPrivate(c.host), c.refused) << c.host;
}

TEST(WebText, ResolvesPrivate) {
  EXPECT_TRUE(WebText::resolvesPrivate("localhost"));
  EXPECT_TRUE(WebText::resolvesPrivate("127.0.0.1"));
  EXPECT_FALSE(WebText::resolvesPrivate("8.8.8.8"));
  // A name that does not resolve passes; the fetch fails on its own.
  EXPECT_FALSE(WebText::resolvesPrivate("no-such-host.invalid"));
  EXPECT_TRUE(WebText::resolve("no-such-host.invalid").empty());
  const std::vector<std::string> loopback = WebText::resolve("localhost");
  ASSERT_FALSE(loopback.empty());
}

TEST(WebText, DecodeEntities) {
  struct Case {
    const char* input;
    const char* output;
  };
  const std::vector<Case> cases = {
      {"no references", "no references"},
      {"a &amp; b", "a & b"},
      {"&lt;p&gt; &quot;x&quot; &#39;y&#39; &apos;z&apos;", "<p> \"x\" 'y' 'z'"},
      {"a&nbsp;b", "a b"},
      {"&ndash;&mdash;&hellip;&rsquo;&lsquo;&rdquo;&ldquo;", "\u2013\u2014\u2026\u2019\u2018\u201D\u201C"},
      {"&#x41;&#65;", "AA"},
      {"&#X41;", "&#X41;"},
      {"&#6a5;", ""},
      {"&#xD800;", ""},
      {"&#x110000;", ""},
      {"&#x10FFFF;", "\U0010FFFF"},
      {"&#99999999999;", ""},
      {"&#x1F600; ok", "\U0001F600 ok"},
      {"&amp;#65;", "A"},
      {"&amp;lt;", "&lt;"},
      {"&AMP; &unknown; & alone", "&AMP; &unknown; & alone"},
      {"x&#65", "x&#65"},
  };
  for (const Case& c : cases) EXPECT_EQ(WebText::decodeEntities(c.input), c.output) << c.input;
}

TEST(WebText, ExtractsReadableText) {
  struct Case {
    const char* label;
    const char* html;
    const char* title;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"script between paragraphs", "<p>a</p><script>var x = '<p>';</script><p>b</p>", "", "a\nb"},
      {"list", "<ul><li>one</li><li class=\"x\">two</li></ul>", "", "- one\n- two"},
      {"heading", "<p>Lead</p><h2 id=i>Intro</h2><p>Body</p>", "", "Lead\n\n## Intro\nBody"},
      {"table", "<table><tr><th>Name</th><td>Ann</td></tr><tr><td>1</td><td>2</td></tr></table>", "",
       "| Name | Ann\n| 1 | 2"},
      {"header is not head", "<header>Top</header><HEAD><title>T</title></HEAD><p>x</p>", "T", "Top x"},
      {"blank lines collapse", "<p>a</p>\n\n\n\n\n<p>b</p>", "", "a\n\nb"},
      {"removed elements", "<nav>menu</nav><form><input></form><footer>f</footer><style>p{}</style>"
                           "<noscript>n</noscript><svg><text>s</text></svg><template>t</template>"
                           "<iframe src=x></iframe><!-- note -->kept",
       "", "kept"},
      {"closing tag with spaces, upper case", "<SCRIPT type=x>alert(1)</script >after", "", "after"},
      {"unclosed script keeps the rest", "<p>a</p><script>never closed<p>b</p>", "", "a\nnever closedb"},
      {"white space tidied", "  <p>\t a \u00A0 b\u2003</p>  ", "", "a b"},
      {"entities", "<p>Fish &amp; chips &#x41;</p>", "", "Fish & chips A"},
      {"title with markup and entities", "<head><title>\n A &amp; <b>B</b> </title></head><p>x</p>", "A & B", "x"},
      {"no title", "<p>x</p>", "", "x"},
  };
  for (const Case& c : cases) {
    WebText::Page page = WebText::extract(c.html);
    EXPECT_EQ(page.title, c.title) << c.label;
    EXPECT_EQ(page.text, c.text) << c.label;
  }
}

TEST(WebText, ManyUnclosedOpeningsStayFast) {
  // Each unclosed opening would otherwise be scanned to the end of the page.
  std::string html;
  for (int i = 0; i < 20000; ++i) html += "<nav><form><!--<title>";
  html += "<p>end</p>";
  WebText::Page page = WebText::extract(html);
  EXPECT_EQ(page.text, "end");
}

}  // namespace
}  // namespace velmo
