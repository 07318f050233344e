#include "app/voice/system_voices.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

namespace velmo {
namespace VELMO_UNITY_ID {

using SystemVoices::Quality;
using SystemVoices::Voice;

Voice makeVoice(std::string id, std::string name, std::string language, Quality quality = Quality::standard,
                bool novelty = false) {
  Voice v;
  v.identifier = std::move(id);
  v.name = std::move(name);
  v.language = std::move(language);
  v.quality = quality;
  v.isNovelty = novelty;
  return v;
}

// A voice catalogue with premium and enhanced voices, as other systems have.
class SystemVoicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    voices = {
        makeVoice("us-default", "Samantha", "en-US"),
        makeVoice("us-premium-z", "Zoe", "en-US", Quality::premium),
        makeVoice("us-premium-a", "Ava", "en-US", Quality::premium),
        makeVoice("us-enhanced", "Evan", "en-US", Quality::enhanced),
        makeVoice("gb-default", "Daniel", "en-GB"),
        makeVoice("de-default", "Anna", "de-DE"),
        makeVoice("de-ch", "Ueli", "de-CH"),
        makeVoice("bells", "Bells", "en-US", Quality::premium, true),
        makeVoice("fr-enhanced", "Thomas", "fr-FR", Quality::enhanced),
    };
    defaults = {{"en-US", "us-default"}, {"en", "us-default"}, {"de", "de-default"}, {"de-CH", "de-ch"},
                {"fr", "fr-enhanced"}, {"en-GB", "gb-default"}};
    SystemVoices::Catalogue c;
    c.voices = [this] { return voices; };
    c.voiceWithIdentifier = [this](std::string_view id) -> std::optional<Voice> {
      for (const Voice& v : voices) {
        if (v.identifier == id) return v;
      }
      return std::nullopt;
    };
    c.defaultVoice = [this](std::string_view code) -> std::optional<Voice> {
      asked.emplace_back(code);
      const auto it = defaults.find(std::string(code));
      if (it == defaults.end()) return std::nullopt;
      for (const Voice& v : voices) {
        if (v.identifier == it->second) return v;
      }
      return std::nullopt;
    };
    c.dominantLanguage = [this](std::string_view text) -> std::optional<std::string> {
      if (text.find("Guten") != std::string_view::npos) return "de";
      if (text.find("Bonjour") != std::string_view::npos) return "fr";
      if (text.find("Hello") != std::string_view::npos) return "en";
      return std::nullopt;
    };
    c.currentLocale = [this] { return locale; };
    c.preferredLanguages = [this] { return preferred; };
    SystemVoices::setCatalogue(c);
  }
  void TearDown() override { SystemVoices::setCatalogue(std::nullopt); }

  std::vector<Voice> voices;
  std::map<std::string, std::string> defaults;
  std::vector<std::string> asked;
  std::string locale = "en_US";
  std::vector<std::string> preferred = {"en-US", "en-GB"};
};

TEST_F(SystemVoicesTest, ListsVoicesByLanguageNameThenQualityThenNameWithoutNoveltyVoices) {
  std::vector<std::string> order;
  for (const Voice& v : SystemVoices::all()) order.push_back(v.identifier);
  EXPECT_EQ(order, (std::vector<std::string>{"gb-default", "us-premium-a", "us-premium-z", "us-enhanced", "us-default",
                                             "fr-enhanced", "de-default", "de-ch"}));
}

TEST_F(SystemVoicesTest, ChoosesTheSavedVoiceElseTheBestOfTheTextsLanguage) {
  struct Case {
    const char* name;
    std::string identifier;
    std::string text;
    std::string locale;
    const char* expected;  // nullptr: none
  } cases[] = {
      {"the best premium voice of the base voice's language, first by name", "", "Hello there", "en_US",
       "us-premium-a"},
      {"a saved voice wins whatever its language", "de-ch", "Hello there", "en_US", "de-ch"},
      {"a saved novelty voice is still the saved voice", "bells", "Hello there", "en_US", "bells"},
      {"a saved voice that is gone is ignored", "gone", "Guten Morgen", "en_US", "de-default"},
      {"the language as spoken in the user's region", "", "Guten Morgen", "de_CH", "de-ch"},
      {"no voice for language and region: the bare language", "", "Guten Morgen", "en_US", "de-default"},
      {"unrecognised text: the locale's language", "", "12345", "de_DE", "de-default"},
      {"no language anywhere: English", "", "12345", "", "us-premium-a"},
      {"a base voice nobody beats is itself returned", "", "Bonjour", "fr_FR", "fr-enhanced"},
      {"an unknown region falls back to the bare language", "", "Hello there", "xx_YY", "us-premium-a"},
  };
  for (const Case& c : cases) {
    locale = c.locale;
    const auto chosen = SystemVoices::voice(c.identifier, c.text);
    ASSERT_TRUE(chosen) << c.name;
    EXPECT_EQ(chosen->identifier, c.expected) << c.name;
  }
  defaults.clear();
  EXPECT_FALSE(SystemVoices::voice("", "Hello there")) << "no system voice for the language";
}

TEST_F(SystemVoicesTest, APremiumBaseVoiceIsReturnedEvenWhenAnotherSortsBeforeIt) {
  defaults["en-US"] = "us-premium-z";
  EXPECT_EQ(SystemVoices::voice("", "Hello")->identifier, "us-premium-z");
  asked.clear();
  locale = "en";
  SystemVoices::voice("", "Hello");
  EXPECT_EQ(asked, std::vector<std::string>{"en"}) << "without a region only the bare language is asked";
}

TEST_F(SystemVoicesTest, LabelsNameQualityAndLanguage) {
  EXPECT_EQ(SystemVoices::label(voices[0]), "Samantha — English (United States)");
  EXPECT_EQ(SystemVoices::label(voices[1]), "Zoe (Premium) — English (United States)");
  EXPECT_EQ(SystemVoices::label(voices[3]), "Evan (Enhanced) — English (United States)");
  EXPECT_EQ(SystemVoices::label(makeVoice("x", "X", "qqq")), "X — qqq");
}

TEST_F(SystemVoicesTest, FindsTheUsersLanguagesThatLackANaturalVoice) {
  EXPECT_TRUE(SystemVoices::hasNaturalVoice("en"));
  EXPECT_TRUE(SystemVoices::hasNaturalVoice("fr"));
  EXPECT_FALSE(SystemVoices::hasNaturalVoice("de"));
  EXPECT_TRUE(SystemVoices::languagesNeedingBetterVoice("").empty()) << "English once, and it has one";
  preferred = {"de-CH", "en-GB", "de-DE"};
  EXPECT_EQ(SystemVoices::languagesNeedingBetterVoice("it_IT"), (std::vector<std::string>{"German", "Italian"}));
  voices.erase(voices.begin() + 1, voices.begin() + 4);
  preferred = {"en-US", "en-GB"};
  EXPECT_EQ(SystemVoices::languagesNeedingBetterVoice(""), std::vector<std::string>{"English"});
  EXPECT_FALSE(SystemVoices::downloadURL()) << "nothing to download from on Linux";
}

// This computer's own voices.
TEST(SystemVoicesOnThisComputer, PicksEspeakVoicesForTheTextsLanguage) {
  SystemVoices::Catalogue c = SystemVoices::systemCatalogue();
  c.currentLocale = [] { return std::string("en_US"); };
  SystemVoices::setCatalogue(c);
  EXPECT_EQ(SystemVoices::voice("", "The weather is lovely today, so we are going for a walk.")->identifier,
            "gmw/en-US");
  EXPECT_EQ(SystemVoices::voice("", "Das Wetter ist heute herrlich, wir gehen spazieren.")->identifier, "gmw/de");
  EXPECT_EQ(SystemVoices::voice("gmw/en-GB-scotland", "Hello")->identifier, "gmw/en-GB-scotland");
  for (const Voice& v : SystemVoices::all()) EXPECT_EQ(v.quality, Quality::standard);
  EXPECT_FALSE(SystemVoices::hasNaturalVoice("en"));
  SystemVoices::setCatalogue(std::nullopt);
}

}  // namespace
}  // namespace velmo
