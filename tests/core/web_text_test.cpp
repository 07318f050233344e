#include "core/web_text.h"

#include <gtest/gtest.h>

#include <random>
#include <stop_token>
#include <string>
#include <vector>

#include "core/cancellation.h"
#include "core/regex.h"
#include "core/text.h"

namespace velmo {
namespace VELMO_UNITY_ID {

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
      {"broken UTF-8 reads as replacement characters", "<title>T\xFF</title><p>a\xFF<b>b</b>\xC3</p>", "T\uFFFD",
       "T\uFFFDa\uFFFDb\uFFFD"},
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

// The extraction as its patterns define it, run by the regex engine. The
// reader scans by hand in linear time; on every page the two agree.
WebText::Page extractByPattern(std::string_view html) {
  using R = Regex;
  const auto replaceSpans = [](std::string_view s, const R& open, const R& close) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t from = 0;;) {
      auto start = open.firstMatch(s, from);
      if (!start) break;
      auto end = close.firstMatch(s, start->end());
      if (!end) break;
      out.append(s.substr(copied, start->begin() - copied)).append(" ");
      copied = from = end->end();
    }
    return out.append(s.substr(copied));
  };
  static const auto elements = [] {
    std::vector<std::pair<R, R>> list;
    for (std::string n : {"script", "style", "noscript", "svg", "template", "head", "nav", "footer", "form", "iframe"})
      list.emplace_back(R("<" + n + "\\b[^>]*>", R::caseInsensitive), R("</" + n + "\\s*>", R::caseInsensitive));
    list.emplace_back(R("<!--"), R("-->"));
    return list;
  }();
  static const R li("<li\\b[^>]*>", R::caseInsensitive), heading("<h[1-6]\\b[^>]*>", R::caseInsensitive),
      breaks("<(br|/p|/div|/h[1-6]|/tr|/section|/article|/blockquote|/pre|/ul|/ol|/table)\\b[^>]*>",
             R::caseInsensitive),
      cell("<(td|th)\\b[^>]*>", R::caseInsensitive), tag("<[^>]+>"), spaces("[ \\t\\u00A0]+"), blank("\\n{3,}"),
      title("<title\\b[^>]*>([\\s\\S]*?)</title>", R::caseInsensitive);
  std::string s(html);
  for (const auto& [open, close] : elements) s = replaceSpans(s, open, close);
  s = li.replaceAll(s, "\n- ");
  s = heading.replaceAll(s, "\n\n## ");
  s = breaks.replaceAll(s, "\n");
  s = cell.replaceAll(s, " | ");
  s = tag.replaceAll(s, "");
  s = WebText::decodeEntities(s);
  s = spaces.replaceAll(s, " ");
  std::vector<std::string> lines = text::split(s, "\n");
  for (std::string& line : lines) line = text::trimHorizontal(line);
  s = blank.replaceAll(text::join(lines, "\n"), "\n\n");
  WebText::Page page{"", text::trim(s)};
  if (auto m = title.firstMatch(html)) page.title = text::trim(WebText::decodeEntities(tag.replaceAll(m->text(), "")));
  return page;
}

std::string decodeByPattern(std::string_view input) {
  std::string s(input);
  static const std::vector<std::pair<std::string, std::string>> named = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&apos;", "'"}, {"&nbsp;", " "},
      {"&ndash;", "\u2013"}, {"&mdash;", "\u2014"}, {"&hellip;", "\u2026"}, {"&rsquo;", "\u2019"},
      {"&lsquo;", "\u2018"}, {"&rdquo;", "\u201D"}, {"&ldquo;", "\u201C"}, {"&amp;", "&"}};
  for (const auto& [entity, character] : named) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = s.find(entity, from)) != std::string::npos; from = at + entity.size())
      out.append(s, from, at - from).append(character);
    s = out.append(s, from, std::string::npos);
  }
  std::string out;
  std::size_t copied = 0;
  static const Regex numeric("&#(x?)([0-9a-fA-F]+);");
  for (const auto& m : numeric.allMatches(s)) {
    out.append(s, copied, m.begin() - copied);
    copied = m.end();
    const bool hex = !m.group(1)->empty();
    unsigned long long code = 0;
    bool ok = true;
    const std::string digits = *m.group(2);
    for (char c : digits) {
      const int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
      ok = ok && (hex || d < 10);
      code = code * (hex ? 16 : 10) + static_cast<unsigned>(d);
      ok = ok && code <= 0xFFFFFFFFull;
    }
    if (ok && !(code >= 0xD800 && code <= 0xDFFF) && code <= 0x10FFFF) text::appendUTF8(out, static_cast<char32_t>(code));
  }
  return out.append(s, copied, std::string::npos);
}

// Pages from pieces that stress the tag patterns: names in any case and in
// characters that fold to them, word and non-word characters after names,
// marks and format characters, closing tags with white space, comments,
// references and white space.
std::vector<std::string> pages(std::size_t count, unsigned seed) {
  const std::vector<std::string> pieces = {
      "<", ">", "</", "<!--", "-->", "--", "/", "script", "SCRIPT", "\u017Fcript", "style", "\uFB06yle", "head",
      "header", "nav", "form", "iframe", "svg", "li", "L\u0130", "Li", "h1", "H6", "h7", "h", "br", "p", "div",
      "pre", "blockquote", "bloc\u212Aquote", "ul", "ol", "table", "tr", "td", "th", "title", "TITLE", "t\u0130tle",
      " ", "\t", "\n", "\n\n\n", "\u00A0", "\u2003", "\u3000", "x", "_", "1", "-", "=", "\"", "'", "\u0301",
      "\u200D", "\u200B", "\u00E9", "&amp;", "&lt;", "&#65;", "&#x41;", "&#x", "&#", ";", "&nbsp;", "\xC3", "\xFF"};
  // And whole tags: a name in some spelling, what may follow it, an end.
  const std::vector<std::string> names = {
      "script", "Script", "\u017Fcript", "style", "\uFB06yle", "\uFB05yle", "head", "header", "nav", "NAV", "form",
      "iframe", "svg", "noscript", "template", "li", "LI", "l\u0130", "h2", "H1", "h7", "br", "BR", "p", "div",
      "pre", "blockquote", "bloc\u212Aquote", "ul", "ol", "table", "tr", "td", "TH", "title", "Title", "t\u0130tle",
      "\u00DF", "section", "article", "footer"};
  const std::vector<std::string> afters = {"", " ", " a=1", "x", "_", "-", "\u0301", "\u200D", "\u200B", "\u00E9", "\n",
                                           "\t ", "\u3000", "/"};
  const std::vector<std::string> ends = {">", ">", ">", "", " >", "x"};
  std::mt19937 random(seed);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    std::string page;
    const std::size_t length = random() % 16;
    for (std::size_t j = 0; j < length; ++j) {
      switch (random() % 4) {
        case 0: page += pieces[random() % pieces.size()]; break;
        case 1: page += "<" + names[random() % names.size()] + afters[random() % afters.size()] + ends[random() % ends.size()]; break;
        case 2: page += "</" + names[random() % names.size()] + afters[random() % afters.size()] + ends[random() % ends.size()]; break;
        default: page += pieces[random() % pieces.size()] + pieces[random() % pieces.size()];
      }
    }
    out.push_back(std::move(page));
  }
  return out;
}

TEST(WebText, ExtractAgreesWithItsPatternsOnEveryPage) {
  for (const std::string& page : pages(30000, 11)) {
    // The engine garbles text after a broken UTF-8 byte when it replaces
    // (it repeats text), so it reads the repaired page; the reader repairs
    // pages itself.
    const WebText::Page expected = extractByPattern(text::decodeUTF8Lossy(page));
    const WebText::Page got = WebText::extract(page);
    ASSERT_EQ(got.text, expected.text) << ::testing::PrintToString(page);
    ASSERT_EQ(got.title, expected.title) << ::testing::PrintToString(page);
  }
}

TEST(WebText, DecodeAgreesWithItsPatternOnEveryText) {
  const std::vector<std::string> pieces = {"&", "#", "x", "X", "&#", "&#x", "1", "65", "a", "F", "g", ";", "&amp;",
                                           "amp;", "lt;", "&lt", "D800", "110000", "99999999999", " "};
  std::mt19937 random(12);
  for (int i = 0; i < 30000; ++i) {
    std::string input;
    const std::size_t length = random() % 10;
    for (std::size_t j = 0; j < length; ++j) input += pieces[random() % pieces.size()];
    ASSERT_EQ(WebText::decodeEntities(input), decodeByPattern(input)) << input;
  }
}

TEST(WebText, HostilePagesReadInLinearTime) {
  // Openings with no ">" or no closing tag after them: each was scanned to
  // the end of the page, so a few hundred kilobytes took minutes.
  const auto repeat = [](std::string_view piece, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += piece;
    return out;
  };
  const std::size_t size = 1'000'000;
  const std::string cases[] = {
      repeat("<a ", size),
      repeat("<script ", size),
      repeat("<script>", size),
      repeat("<li ", size),
      repeat("</p ", size),
      repeat("<title ", size),
      repeat("<title>", size),
      repeat("<!--", size),
      repeat("&#x", size),
      repeat("&#1", size),
      "<p>" + repeat(" \t\u00A0", size) + "x",
      repeat("\n", size) + "x",
  };
  for (const std::string& page : cases) {
    const WebText::Page result = WebText::extract(page);
    EXPECT_LE(result.text.size(), page.size());
  }
  EXPECT_EQ(WebText::extract(repeat("<a ", size)).text, text::trim(repeat("<a ", size)));
  EXPECT_EQ(WebText::extract(repeat("<title>", size)).title, "");
  EXPECT_EQ(WebText::extract(repeat("\n", size) + "x").text, "x");
}

TEST(WebText, ExtractStopsWhenAsked) {
  std::stop_source source;
  source.request_stop();
  EXPECT_THROW(WebText::extract("<p>x</p>", source.get_token()), CancellationError);
  EXPECT_EQ(WebText::extract("<p>x</p>", std::stop_source().get_token()).text, "x");
}

}  // namespace
}  // namespace velmo
