#include "platform/text_language.h"

#include <gtest/gtest.h>

namespace velmo {
namespace VELMO_UNITY_ID {

TEST(TextLanguage, NamesTheLanguageMostOfATextIsIn) {
  struct Case {
    const char* text;
    const char* code;  // nullptr: none
  } cases[] = {
      {"The weather is lovely today, so we are going for a long walk in the park.", "en"},
      {"Das Wetter ist heute herrlich, deshalb machen wir einen langen Spaziergang im Park.", "de"},
      {"Il fait très beau aujourd'hui, alors nous allons faire une longue promenade dans le parc.", "fr"},
      {"今日はとても良い天気なので、公園を長い時間散歩します。", "ja"},
      {"שלום לכולם, היום מזג האוויר נעים מאוד ואנחנו יוצאים לטיול ארוך בפארק.", "he"},
      {"", nullptr},
      {"12345 67890 !!! ???", nullptr},
  };
  for (const Case& c : cases) {
    const auto code = TextLanguage::dominant(c.text);
    if (c.code) {
      EXPECT_EQ(code.value_or("none"), c.code) << c.text;
    } else {
      EXPECT_FALSE(code) << c.text << " -> " << code.value_or("");
    }
  }
}

TEST(TextLanguage, JudgesTheValidTextBeforeInvalidUtf8) {
  const std::string text = "The weather is lovely today and we walk in the park. \xff\xfe Mehr Text hier.";
  EXPECT_EQ(TextLanguage::dominant(text).value_or("none"), "en");
}

}  // namespace
}  // namespace velmo
