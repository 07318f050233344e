#include "core/regex.h"

#include <gtest/gtest.h>

using velmo::Regex;

namespace VELMO_UNITY_ID {

TEST(Regex, MatchesWithUnicodeAwareClassesAndByteOffsets) {
  Regex words(R"(\b(\w+)\s+(\d+)?)");
  auto match = words.firstMatch("é café\u00a0 ٣");  // non-breaking space and an Arabic-Indic digit
  ASSERT_TRUE(match);
  EXPECT_EQ(match->text(), "é ");
  EXPECT_EQ(match->begin(), 0u);
  EXPECT_EQ(match->group(1), "é");
  EXPECT_EQ(match->group(2), std::nullopt);

  auto all = words.allMatches("é café\u00a0 ٣");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].group(1), "café");
  EXPECT_EQ(all[1].group(2), "٣");
  EXPECT_EQ(all[1].begin(), 3u);  // bytes, not UTF-16 units
}

TEST(Regex, OptionsAndWholeMatch) {
  struct Case {
    const char* pattern;
    unsigned options;
    const char* subject;
    bool contains;
    bool whole;
  } cases[] = {
      {"^b$", Regex::none, "a\nb", false, false},
      {"^b$", Regex::multiline, "a\nb", true, false},
      {"a.b", Regex::none, "a\nb", false, false},
      {"a.b", Regex::dotMatchesLineSeparators, "a\nb", true, true},
      {"ÉTÉ", Regex::caseInsensitive, "été", true, true},
      {"x+", Regex::none, "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    Regex r(c.pattern, c.options);
    EXPECT_EQ(r.contains(c.subject), c.contains);
    EXPECT_EQ(r.matchesEntirely(c.subject), c.whole);
  }
}

TEST(Regex, LongSubjectsDoNotRecurse) {
  std::string page = "<script>" + std::string(8'000'000, 'x') + "</script>tail";
  Regex scripts(R"(<script[\s\S]*?</script>)", Regex::caseInsensitive);
  EXPECT_EQ(scripts.replaceAll(page, " "), " tail");
}

TEST(Regex, ReplaceAllUsesGroupReferencesAndBadPatternsThrow) {
  EXPECT_EQ(Regex(R"((\d+)%)").replaceAll("5% of 10%", "$1 percent"), "5 percent of 10 percent");
  EXPECT_THROW(Regex("(unclosed"), velmo::RegexError);
  EXPECT_EQ(Regex("b").firstMatch("abcb", 2)->begin(), 3u);
  EXPECT_EQ(Regex("b").firstMatch("ab", 5), std::nullopt);
}

}  // namespace
