#include "platform/speech_synthesizer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velmo {
namespace VELMO_UNITY_ID {

using SpeechSynthesizer::Gender;
using SpeechSynthesizer::Quality;
using SpeechSynthesizer::Voice;

TEST(SpeechSynthesizer, ListsTheInstalledVoicesWithTheirLanguages) {
  const std::vector<Voice> voices = SpeechSynthesizer::voices();
  ASSERT_GT(voices.size(), 50u);
  const auto american = std::find_if(voices.begin(), voices.end(), [](const Voice& v) { return v.identifier == "gmw/en-US"; });
  ASSERT_NE(american, voices.end());
  EXPECT_EQ(american->name, "English (America)");
  EXPECT_EQ(american->language, "en-US");
  EXPECT_EQ(american->gender, Gender::male);
  for (const Voice& v : voices) {
    EXPECT_EQ(v.quality, Quality::standard) << v.identifier;
    EXPECT_FALSE(v.isNovelty) << v.identifier;
    EXPECT_FALSE(v.language.empty()) << v.identifier;
    EXPECT_NE(v.identifier.rfind("mb/", 0), 0u) << "voices without their data are left out";
  }
  EXPECT_EQ(SpeechSynthesizer::voice("gmw/de")->language, "de");
  EXPECT_EQ(SpeechSynthesizer::voice("gmw/en-GB-scotland")->language, "en-GB-scotland");
  EXPECT_FALSE(SpeechSynthesizer::voice("no/such-voice"));
  EXPECT_FALSE(SpeechSynthesizer::voice(""));
}

TEST(SpeechSynthesizer, PicksTheBestRankedVoiceOfExactlyALanguage) {
  struct Case {
    const char* code;
    const char* voice;  // nullptr: none
  } cases[] = {
      {"en-US", "gmw/en-US"}, {"en_us", "gmw/en-US"}, {"en", "gmw/en"}, {"de", "gmw/de"},
      {"fr", "roa/fr"},       {"de-CH", nullptr},     {"xx", nullptr},  {"", nullptr},
  };
  for (const Case& c : cases) {
    const auto voice = SpeechSynthesizer::defaultVoice(c.code);
    if (c.voice) {
      ASSERT_TRUE(voice) << c.code;
      EXPECT_EQ(voice->identifier, c.voice) << c.code;
    } else {
      EXPECT_FALSE(voice) << c.code;
    }
  }
}

TEST(SpeechSynthesizer, SpeaksInPiecesWithTheMomentOfEveryWord) {
  const std::string text = "Hello there. This is Velmo reading an answer aloud.";
  std::size_t samples = 0;
  std::vector<SpeechSynthesizer::Word> words;
  SpeechSynthesizer::speak(text, "gmw/en-US",
                           [&](const std::int16_t*, std::size_t count, const std::vector<SpeechSynthesizer::Word>& w) {
                             samples += count;
                             words.insert(words.end(), w.begin(), w.end());
                             return true;
                           });
  const double seconds = double(samples) / SpeechSynthesizer::sampleRate();
  EXPECT_GT(seconds, 2.0);
  EXPECT_LT(seconds, 8.0);
  ASSERT_EQ(words.size(), 9u);
  for (std::size_t i = 1; i < words.size(); ++i) EXPECT_GT(words[i].sample, words[i - 1].sample);
  EXPECT_LE(words.back().sample, samples);
  EXPECT_EQ(text.substr(words[0].textOffset, words[0].length), "Hello");
  EXPECT_EQ(text.substr(words[4].textOffset, words[4].length), "Velmo");
}

TEST(SpeechSynthesizer, StopsWhenAskedAndRefusesAnUnknownVoice) {
  std::stop_source stop;
  int pieces = 0;
  SpeechSynthesizer::speak(std::string(400, 'a') + " and on and on and on.", "",
                           [&](const std::int16_t*, std::size_t, const std::vector<SpeechSynthesizer::Word>&) {
                             ++pieces;
                             stop.request_stop();
                             return true;
                           },
                           stop.get_token());
  EXPECT_EQ(pieces, 1);
  int refused = 0;
  SpeechSynthesizer::speak("Stop here.", "gmw/en", [&](auto&&...) { return ++refused > 1; });
  EXPECT_EQ(refused, 1);
  EXPECT_THROW(SpeechSynthesizer::speak("Hi", "no/such-voice", [](auto&&...) { return true; }),
               SpeechSynthesizer::Error);
}

}  // namespace
}  // namespace velmo
