#include "core/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmo {
namespace VELMO_UNITY_ID {

TEST(URL, Parse) {
  struct Case {
    const char* text;
    std::optional<std::string> scheme;
    std::string host;
    std::string origin;
  };
  const std::vector<Case> cases = {
      {"https://Example.com/a?b#c", "https", "Example.com", "https://example.com:443"},
      {"HTTP://x.org:8080", "http", "x.org", "http://x.org:8080"},
      {"http://[::1]:9/p", "http", "[::1]", "http://[::1]:9"},
      {"ftp://files.example/", "ftp", "files.example", "ftp://files.example:"},
      {"example.com", std::nullopt, "", ""},
      {"https://x.com\n", std::nullopt, "", ""},
      {"https://x.com/a b", std::nullopt, "", ""},
      {"mailto:a@b.com", std::nullopt, "", ""},
      {"http://a.com:99999/", std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    std::optional<url::Parts> parts = url::parse(c.text);
    ASSERT_EQ(parts.has_value(), c.scheme.has_value()) << c.text;
    if (!parts) continue;
    EXPECT_EQ(parts->scheme, *c.scheme) << c.text;
    EXPECT_EQ(parts->host, c.host) << c.text;
    EXPECT_EQ(parts->origin(), c.origin) << c.text;
  }
}

TEST(URL, Resolve) {
  EXPECT_EQ(url::resolve("http://a.com/x/y?q", "../z")->text, "http://a.com/z");
  EXPECT_EQ(url::resolve("http://a.com/x/y", "/root")->text, "http://a.com/root");
  EXPECT_EQ(url::resolve("http://a.com/x", "//b.org/p")->text, "http://b.org/p");
  EXPECT_EQ(url::resolve("https://a.com/x", "http://10.0.0.1/")->host, "10.0.0.1");
  EXPECT_EQ(url::resolve("https://a.com/x", "?page=2")->text, "https://a.com/x?page=2");
  EXPECT_FALSE(url::resolve("https://a.com/x", "http://bad host/"));
}

}  // namespace
}  // namespace velmo
