#include "platform/speech_recognizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "platform/audio_decoder.h"
#include "platform/media_layer.h"
#include "threads_refused.h"

namespace velmo {
namespace VELMO_UNITY_ID {

std::vector<std::int16_t> rawSamples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

const std::string kGoForward = "/usr/share/pocketsphinx/test/data/goforward.raw";

struct Heard {
  std::vector<std::string> interim;
  std::vector<std::string> finals;
  SpeechRecognizer::OnResult callback() {
    return [this](const SpeechRecognizer::Result& r) { (r.isFinal ? finals : interim).push_back(r.text); };
  }
  std::string all() const {
    std::string text;
    for (const auto& f : finals) text += f + " ";
    return text;
  }
};

// What a new recognizer hears of the recording, given at once.
std::string heardByANewRecognizer(const std::vector<std::int16_t>& samples) {
  SpeechRecognizer recognizer;
  Heard heard;
  recognizer.process(samples.data(), samples.size(), heard.callback());
  recognizer.finish(heard.callback());
  return heard.all();
}

bool threadStarts() {
  try {
    std::thread([] {}).join();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

TEST(SpeechRecognizer, HearsASpokenCommandWithInterimTextsBeforeTheFinalOne) {
  ASSERT_TRUE(SpeechRecognizer::modelInstalled());
  const auto samples = rawSamples(kGoForward);
  SpeechRecognizer recognizer;
  Heard heard;
  // Fed as a recorder would deliver it.
  for (std::size_t offset = 0; offset < samples.size(); offset += 800) {
    recognizer.process(samples.data() + offset, std::min<std::size_t>(800, samples.size() - offset), heard.callback());
  }
  recognizer.finish(heard.callback());
  EXPECT_NEAR(recognizer.seconds(), samples.size() / 16000.0, 1e-9);
  ASSERT_FALSE(heard.finals.empty());
  std::string all;
  for (const auto& f : heard.finals) all += f + " ";
  EXPECT_NE(all.find("go forward ten meters"), std::string::npos) << all;
  EXPECT_FALSE(heard.interim.empty());
  for (const auto& text : heard.interim) EXPECT_FALSE(text.empty());
}

TEST(SpeechRecognizer, APauseEndsAnUtteranceAndSilenceAloneIsHeardAsNothing) {
  auto samples = rawSamples(kGoForward);
  const std::vector<std::int16_t> pause(16000 * 2, 0);
  std::vector<std::int16_t> twice = samples;
  twice.insert(twice.end(), pause.begin(), pause.end());
  twice.insert(twice.end(), samples.begin(), samples.end());
  {
    SpeechRecognizer recognizer;
    Heard heard;
    recognizer.process(twice.data(), twice.size(), heard.callback());
    recognizer.finish(heard.callback());
    std::size_t said = 0;
    for (const auto& f : heard.finals) said += f.find("forward") != std::string::npos;
    EXPECT_EQ(said, 2u) << ::testing::PrintToString(heard.finals);
  }
  SpeechRecognizer recognizer;
  Heard heard;
  recognizer.process(pause.data(), pause.size(), heard.callback());
  recognizer.finish(heard.callback());
  EXPECT_TRUE(heard.interim.empty());
  for (const auto& f : heard.finals) EXPECT_EQ(f, "");
}

TEST(SpeechRecognizer, ServesEveryEnglishWithTheUsModelAndNothingElse) {
  struct Case {
    const char* locale;
    bool supported;
  } cases[] = {
      {"en_US", true},       {"en-US", true},    {"en", true},          {"en_US.UTF-8", true}, {"en_US_POSIX", true},
      {"EN-us", true},       {"en-Latn-US", true}, {"en_GB", true},     {"en-AU", true},       {"en_CA", true},
      {"en_IN.UTF-8", true}, {"en-150", true},   {"de_DE", false},      {"fr", false},         {"", false},
      {"english", false},    {"eng", false},     {"es_US", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SpeechRecognizer::supportedLocale(c.locale).has_value(), c.supported) << c.locale;
  }
  EXPECT_EQ(SpeechRecognizer::supportedLocale("en-US"), std::string(SpeechRecognizer::kLocale));
  EXPECT_EQ(SpeechRecognizer::supportedLocale("en_GB"), std::string(SpeechRecognizer::kLocale));
  EXPECT_EQ(SpeechRecognizer::supportedLocales(), std::vector<std::string>{"en_US"});
}

TEST(SpeechRecognizer, CannotFavourWordsOfAList) {
  SpeechRecognizer recognizer;
  EXPECT_FALSE(recognizer.setContext({"Velmo", "Dashwood"}));
}

TEST(SpeechRecognizer, APreparedModelIsTakenByTheNextRecognizer) {
  SpeechRecognizer::releaseCache();
  SpeechRecognizer::prepare();
  SpeechRecognizer::prepare();  // one load at a time
  SpeechRecognizer recognizer;  // waits for the load under way, then takes it
  const auto samples = rawSamples(kGoForward);
  Heard heard;
  recognizer.process(samples.data(), samples.size(), heard.callback());
  recognizer.finish(heard.callback());
  EXPECT_FALSE(heard.finals.empty());
}

// A load made ready ahead is waited for by the recognizer that comes next:
// that wait must end however the load does, also when the system refuses
// the load a thread of its own (its thread limit reached under load).
TEST(SpeechRecognizer, APrepareThatGetsNoThreadLeavesNoRecognizerWaiting) {
  MediaLayer& media = MediaLayer::get();
  ASSERT_TRUE(test::refuseNewThreads());
  ASSERT_FALSE(threadStarts());
  EXPECT_NO_THROW(media.prepareRecognition(SpeechRecognizer::model()));
  EXPECT_NE(heardByANewRecognizer(rawSamples(kGoForward)).find("go forward ten meters"), std::string::npos);
}

}  // namespace
}  // namespace velmo
