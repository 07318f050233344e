#include "app/voice/writing_styles.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/foundation/app_settings.h"
#include "app/voice/dictation_tidy.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

TEST(AppCategoryTest, IdentityPrefixesComeFirstThenTitleKeywords) {
  struct Case {
    std::optional<std::string> id, title;
    AppCategory expected;
  };
  using enum AppCategory;
  const std::vector<Case> cases = {
      {"com.jetbrains.intellij.ce", std::nullopt, code},
      {"com.apple.mail.compose", std::nullopt, email},
      {"org.gnome.Terminal", std::nullopt, code},
      {"org.mozilla.Thunderbird", "Inbox", email},
      {"jetbrains-pycharm", std::nullopt, code},
      {"org.telegram.desktop", "Slack", chat},
      {"firefox", "Inbox (3) - Gmail", email},
      {"firefox", "my-repo · github", code},
      {"firefox", "Team chat", other},
      {"Org.gnome.terminal", std::nullopt, other},  // prefixes are case-sensitive
      {"org.velmo.fixture", "Notion – Roadmap", notes},
      {std::nullopt, std::nullopt, other},
      {std::nullopt, "Microsoft Teams", chat},
      {"com.slack.Slack", "GitHub notifications", chat},  // a known app keeps its category
      {"debian-xterm", std::nullopt, code},                 // Debian's xterm and uxterm entries
      {"debian-uxterm", "bash", code},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id.value_or("(no id)") + " / " + c.title.value_or("(no title)"));
    EXPECT_EQ(app_category::of(c.id, c.title), c.expected);
  }
  EXPECT_EQ(app_category::byTitle().size(), 17u);
}

TEST(WritingStylesTest, ChoicesPerCategoryFallBackToTheirDefaults) {
  const std::string file = testing::testHome() + "/styles.json";
  std::filesystem::remove(file);
  AppSettings settings(UserDefaults(file), testing::testHome());
  using enum AppCategory;
  const std::vector<std::pair<AppCategory, WritingStyle>> defaults = {{chat, WritingStyle::casual},
                                                                      {email, WritingStyle::polished},
                                                                      {code, WritingStyle::literal},
                                                                      {notes, WritingStyle::natural},
                                                                      {other, WritingStyle::natural}};
  for (const auto& [category, style] : defaults) EXPECT_EQ(writing_styles::style(settings, category), style);

  settings.setDictationStyles({{"chat", "shouty"}, {"email", "casual"}, {"nonsense", "literal"}});
  EXPECT_EQ(writing_styles::style(settings, chat), WritingStyle::casual) << "an unknown style reads as none";
  EXPECT_EQ(writing_styles::style(settings, email), WritingStyle::casual);

  writing_styles::setStyle(settings, WritingStyle::literal, notes);
  const TextMap expected = {{"chat", "shouty"}, {"email", "casual"}, {"nonsense", "literal"}, {"notes", "literal"}};
  EXPECT_EQ(settings.dictationStyles(), expected);
  AppSettings reread(UserDefaults(file), testing::testHome());
  EXPECT_EQ(writing_styles::style(reread, notes), WritingStyle::literal) << "stored across runs";
}

TEST(DictationTidyTest, InstructionsEndWithTheStyleLineAndTheDictionary) {
  const std::string plain = DictationTidy::instructions(WritingStyle::natural, {});
  EXPECT_TRUE(plain.starts_with("You tidy up dictated text. The user spoke it aloud and speech recognition wrote it "
                                "down.\n- Remove filler words"));
  EXPECT_TRUE(plain.ends_with("Reply with only the cleaned text.\nStyle: clean, natural sentences with normal "
                              "punctuation."));
  const std::string withWords = DictationTidy::instructions(WritingStyle::literal, {"Velmo", "pg dump"});
  EXPECT_TRUE(withWords.ends_with("and add no closing punctuation.\nSpell these names and terms exactly like this: "
                                  "Velmo, pg dump."));
  EXPECT_EQ(std::count(plain.begin(), plain.end(), '\n'), 9);
}

TEST(DictationTidyTest, AnswersLoseTheirTagsAndEmptyOnesGiveTheTranscript) {
  struct Case {
    std::string answer, expected;
  };
  for (const Case& c : std::vector<Case>{{"<dictation>\n Hello, Sam.\n</dictation>\n", "Hello, Sam."},
                                         {"Hi <dictation>there</dictation>", "Hi there"},
                                         {"", "raw text"},
                                         {"<dictation>\n</dictation>", "raw text"},
                                         {"  Line one\nline two  ", "Line one\nline two"}}) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(DictationTidy::cleaned(c.answer, "raw text"), c.expected);
  }
}

}  // namespace
}  // namespace velmo
