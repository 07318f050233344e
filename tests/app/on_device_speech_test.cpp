#include "app/voice/on_device_speech.h"

#include <gtest/gtest.h>

#include <unicode/locid.h>

#include <future>
#include <map>

#include "core/cancellation.h"
#include "platform/audio_decoder.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using OnDeviceSpeech::Readiness;

// A speech module of our own: which locales it serves, whether their assets
// are installed, whether a download exists, and what an analysis hears.
struct Script {
  std::vector<OnDeviceSpeech::Result> results;
  std::optional<double> lastSample = 2.0;
  bool contextFails = false;
};

class FakeModule : public OnDeviceSpeech::Module {
 public:
  FakeModule(std::string name, std::map<std::string, std::string> locales) : name_(std::move(name)), locales_(std::move(locales)) {}

  std::string name() const override { return name_; }
  std::optional<std::string> supportedLocale(const std::string& locale) const override {
    const auto it = locales_.find(locale);
    if (it == locales_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> supportedLocales() const override {
    std::vector<std::string> out;
    for (const auto& [asked, locale] : locales_) out.push_back(locale);
    return out;
  }
  bool assetsInstalled(const std::string&) const override { return installed; }
  void reserve(const std::string& locale) override {
    reserved.push_back(locale);
    throw std::runtime_error("reserving failed");  // ignored
  }
  std::function<void(std::stop_token)> installRequest(const std::string&) override {
    if (!hasDownload) return {};
    return [this](std::stop_token) {
      ++downloads;
      installed = true;
    };
  }

  class FakeAnalyzer : public OnDeviceSpeech::Analyzer {
   public:
    FakeAnalyzer(FakeModule& module, std::string locale) : module_(module), locale_(std::move(locale)) {}
    void setContext(const std::vector<std::string>& strings) override {
      module_.context = strings;
      if (module_.script.contextFails) throw std::runtime_error("no context here");
    }
    std::optional<double> analyze(const std::string& file, const OnDeviceSpeech::OnResult& onResult,
                                  std::stop_token) override {
      module_.analyzedFile = file;
      module_.analyzedLocale = locale_;
      for (const auto& r : module_.script.results) onResult(r);
      return module_.script.lastSample;
    }
    void finalizeAndFinish(double, const OnDeviceSpeech::OnResult& onResult) override {
      module_.finished = "finalized";
      onResult({"  and the last words\n", true});
    }
    void cancelAndFinishNow() override { module_.finished = "cancelled"; }

   private:
    FakeModule& module_;
    std::string locale_;
  };
  std::unique_ptr<OnDeviceSpeech::Analyzer> analyzer(const std::string& locale) override {
    return std::make_unique<FakeAnalyzer>(*this, locale);
  }
  // Live audio, once `liveLoad` is given: the recognizer loads when it is
  // ready, and tells how many samples it got.
  std::unique_ptr<OnDeviceSpeech::LiveRecognizer> liveRecognizer(const std::string&) override {
    if (!liveLoad.valid()) return nullptr;
    liveLoad.wait();
    struct Counting final : OnDeviceSpeech::LiveRecognizer {
      std::size_t samples = 0;
      void process(const std::int16_t*, std::size_t count, const OnDeviceSpeech::OnResult&) override {
        samples += count;
      }
      void finish(const OnDeviceSpeech::OnResult& onResult) override {
        onResult({"heard " + std::to_string(samples) + " samples", true});
      }
    };
    return std::make_unique<Counting>();
  }
  std::shared_future<void> liveLoad;

  std::string name_;
  std::map<std::string, std::string> locales_;
  bool installed = true;
  bool hasDownload = false;
  int downloads = 0;
  std::vector<std::string> reserved;
  Script script;
  std::vector<std::string> context;
  std::string analyzedFile;
  std::string analyzedLocale;
  std::string finished;
};

class OnDeviceSpeechTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Language names in English, whatever the machine's language.
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    general = std::make_shared<FakeModule>("general", std::map<std::string, std::string>{{"en_US", "en_US"}, {"fr", "fr_FR"}});
    dictation = std::make_shared<FakeModule>("dictation", std::map<std::string, std::string>{{"fr", "fr_CA"}, {"de_CH", "de_CH"}});
    OnDeviceSpeech::setModules(std::vector<std::shared_ptr<OnDeviceSpeech::Module>>{general, dictation});
  }
  void TearDown() override { OnDeviceSpeech::setModules(std::nullopt); }

  std::shared_ptr<FakeModule> general;
  std::shared_ptr<FakeModule> dictation;
};

TEST_F(OnDeviceSpeechTest, PrefersTheGeneralModuleAndFallsBackToTheDictationOne) {
  EXPECT_EQ(OnDeviceSpeech::transcribe("a.m4a", "fr", {}, {}), "and the last words");
  EXPECT_EQ(general->analyzedLocale, "fr_FR") << "the general module serves French first";
  EXPECT_EQ(OnDeviceSpeech::transcribe("b.m4a", "de_CH", {}, {}), "and the last words");
  EXPECT_EQ(dictation->analyzedLocale, "de_CH");
  EXPECT_EQ(dictation->analyzedFile, "b.m4a");
}

TEST_F(OnDeviceSpeechTest, ReadinessFollowsTheChosenModulesAssets) {
  EXPECT_EQ(OnDeviceSpeech::readiness("en_US"), Readiness::installed);
  dictation->installed = false;
  EXPECT_EQ(OnDeviceSpeech::readiness("de_CH"), Readiness::needsDownload);
  EXPECT_EQ(OnDeviceSpeech::readiness("ja_JP"), Readiness::unsupported);
}

TEST_F(OnDeviceSpeechTest, AnUnsupportedLanguageNamesTheRequestedLanguage) {
  try {
    OnDeviceSpeech::transcribe("a.m4a", "de_DE", {}, {});
    FAIL() << "no module serves German (Germany)";
  } catch (const OnDeviceSpeech::Failure& failure) {
    EXPECT_EQ(failure.kind(), OnDeviceSpeech::Failure::Kind::unsupportedLanguage);
    EXPECT_EQ(failure.locale(), "de_DE");
    EXPECT_STREQ(failure.what(),
                 "On-device dictation doesn't support German (Germany) yet. Pick another language in Settings → "
                 "Voice, or use OpenAI.");
  }
  // A locale without a name is named by its identifier.
  EXPECT_STREQ(OnDeviceSpeech::Failure::unsupportedLanguage("qqq").what(),
               "On-device dictation doesn't support qqq yet. Pick another language in Settings → Voice, or use OpenAI.");
}

TEST_F(OnDeviceSpeechTest, DownloadsMissingAssetsOnlyWhenARequestExists) {
  int notes = 0;
  const auto onDownload = [&notes] { ++notes; };
  // Installed: nothing is downloaded.
  OnDeviceSpeech::transcribe("a.m4a", "en_US", {}, onDownload);
  EXPECT_EQ(notes, 0);
  EXPECT_TRUE(general->reserved.empty());
  // Missing and no request: analysis is attempted anyway.
  general->installed = false;
  EXPECT_EQ(OnDeviceSpeech::transcribe("a.m4a", "en_US", {}, onDownload), "and the last words");
  EXPECT_EQ(notes, 0);
  EXPECT_EQ(general->reserved, std::vector<std::string>{"en_US"}) << "a failed reservation changes nothing";
  // Missing with a request: one note, then the download.
  general->hasDownload = true;
  OnDeviceSpeech::transcribe("a.m4a", "en_US", {}, onDownload);
  EXPECT_EQ(notes, 1);
  EXPECT_EQ(general->downloads, 1);
  EXPECT_EQ(OnDeviceSpeech::readiness("en_US"), Readiness::installed);
}

TEST_F(OnDeviceSpeechTest, OnlyFinalTextsMakeTheTranscriptEachTrimmedAndJoinedByOneSpace) {
  general->script.results = {{"hello", false},       {" Hello there \n", true}, {"   \n", true},
                             {"how are", false},     {"\tHow are you?", true}, {"", true}};
  EXPECT_EQ(OnDeviceSpeech::transcribe("a.m4a", "en_US", {}, {}), "Hello there How are you? and the last words");
  EXPECT_EQ(general->finished, "finalized");
  // No last sample (no sound in the file): finished at once, nothing heard.
  general->script.results = {{"ignored", false}};
  general->script.lastSample = std::nullopt;
  EXPECT_EQ(OnDeviceSpeech::transcribe("a.m4a", "en_US", {}, {}), "");
  EXPECT_EQ(general->finished, "cancelled");
}

TEST_F(OnDeviceSpeechTest, FavouredWordsStartWithTheProductNameAndMayBeRefused) {
  EXPECT_EQ(OnDeviceSpeech::analysisContext({}), std::vector<std::string>{"Velmo"});
  EXPECT_EQ(OnDeviceSpeech::analysisContext({"Dashwood", "Velmo"}),
            (std::vector<std::string>{"Velmo", "Dashwood", "Velmo"}));
  general->script.contextFails = true;
  EXPECT_EQ(OnDeviceSpeech::transcribe("a.m4a", "en_US", {"Dashwood"}, {}), "and the last words");
  EXPECT_EQ(general->context, (std::vector<std::string>{"Velmo", "Dashwood"}));
}

TEST_F(OnDeviceSpeechTest, SupportedLocalesAreListedOnceByTheirNames) {
  dictation->locales_["en_US"] = "en_US";
  const auto locales = OnDeviceSpeech::supportedLocales();
  EXPECT_EQ(locales, (std::vector<std::string>{"en_US", "fr_CA", "fr_FR", "de_CH"}))
      << "English (United States), French (Canada), French (France), German (Switzerland)";
}

TEST_F(OnDeviceSpeechTest, AnEmptyLanguageMeansTheCurrentLocale) {
  EXPECT_FALSE(OnDeviceSpeech::localeOf("").empty());
  EXPECT_EQ(OnDeviceSpeech::localeOf("fr_CA"), "fr_CA");
  general->locales_[OnDeviceSpeech::localeOf("")] = "en_US";
  EXPECT_EQ(OnDeviceSpeech::readiness(""), Readiness::installed);
}

// The wait after the audio ends gives up on a recognizer that stopped
// moving, not on one still loading its model: the recording would wait for
// the same load and start the work over.
TEST_F(OnDeviceSpeechTest, TheLiveWaitOutlastsTheModelsLoadButNotAStandstill) {
  std::promise<void> load;
  general->liveLoad = load.get_future().share();
  auto live = OnDeviceSpeech::LiveTranscript::start("en_US", 16000);
  ASSERT_TRUE(live);
  const std::vector<std::int16_t> audio(16000, 0);
  live->feed(audio.data(), audio.size());
  live->feed(nullptr, 0);
  auto text = std::async(std::launch::async, [&] { return live->finish({}, std::chrono::milliseconds(20)); });
  // Many limits pass while the model loads.
  EXPECT_EQ(text.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  load.set_value();
  EXPECT_EQ(text.get(), "heard 16000 samples");

  // Loaded, and the audio never ends: the limit ends the wait.
  auto endless = OnDeviceSpeech::LiveTranscript::start("en_US", 16000);
  ASSERT_TRUE(endless);
  EXPECT_THROW(endless->finish({}, std::chrono::milliseconds(20)), std::runtime_error);
}

// The real engine of this computer.
TEST(OnDeviceSpeechOnThisComputer, TranscribesEnglishAndNothingElse) {
  const std::string wav =
      "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0920.wav";
  const std::string text = OnDeviceSpeech::transcribe(wav, "en_US", {}, {});
  // "had he married a more amiable woman he might have been made still more respectable than he was"
  for (const char* word : {"married", "amiable", "woman", "respectable"}) {
    EXPECT_NE(text.find(word), std::string::npos) << word << " in: " << text;
  }
  EXPECT_EQ(OnDeviceSpeech::readiness("en-US"), Readiness::installed);
  // The other Englishes are heard with the same model.
  for (const char* english : {"en_GB", "en_AU", "en_CA", "en_IN"}) {
    EXPECT_EQ(OnDeviceSpeech::readiness(english), Readiness::installed) << english;
  }
  const std::string british = OnDeviceSpeech::transcribe(wav, "en_GB", {}, {});
  for (const char* word : {"married", "amiable", "respectable"}) {
    EXPECT_NE(british.find(word), std::string::npos) << word << " in: " << british;
  }
  EXPECT_EQ(OnDeviceSpeech::readiness("fr_FR"), Readiness::unsupported);
  EXPECT_THROW(OnDeviceSpeech::transcribe(wav, "fr_FR", {}, {}), OnDeviceSpeech::Failure);
  EXPECT_EQ(OnDeviceSpeech::supportedLocales(), std::vector<std::string>{"en_US"});
  EXPECT_THROW(OnDeviceSpeech::transcribe("/nonexistent/recording.m4a", "en_US", {}, {}), AudioDecoder::Error);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(OnDeviceSpeech::transcribe(wav, "en_US", {}, {}, stop.get_token()), CancellationError);
}

// Audio captured at the microphone's rate, recognised as it comes, gives the
// same words as the file; what the live path cannot serve gives nothing, so
// callers transcribe the file.
TEST(OnDeviceSpeechOnThisComputer, RecognisesCapturedAudioAsItComes) {
  const std::string wav =
      "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0920.wav";
  constexpr int kCaptureRate = 48000;
  const AudioDecoder::PCM pcm = AudioDecoder::decodeFile(wav, kCaptureRate, 1);
  ASSERT_FALSE(pcm.samples.empty());
  auto live = OnDeviceSpeech::LiveTranscript::start("en_US", kCaptureRate);
  ASSERT_TRUE(live);
  // Deliveries of about 50 ms, not aligned to the rate conversion.
  constexpr std::size_t kDelivery = 2401;
  for (std::size_t offset = 0; offset < pcm.samples.size(); offset += kDelivery)
    live->feed(pcm.samples.data() + offset, std::min(kDelivery, pcm.samples.size() - offset));
  live->feed(nullptr, 0);
  // All of it came at once: the wait is for the whole recognition, which on
  // a loaded machine takes far longer than the usual wait after the audio.
  const std::string text = live->finish({}, std::chrono::minutes(5));
  for (const char* word : {"married", "amiable", "woman", "respectable"}) {
    EXPECT_NE(text.find(word), std::string::npos) << word << " in: " << text;
  }

  EXPECT_FALSE(OnDeviceSpeech::LiveTranscript::start("fr_FR", kCaptureRate));
  EXPECT_FALSE(OnDeviceSpeech::LiveTranscript::start("en_US", 44100));

  // Audio that never ends: the limit, or the caller's stop, ends the wait.
  auto endless = OnDeviceSpeech::LiveTranscript::start("en_US", kCaptureRate);
  ASSERT_TRUE(endless);
  EXPECT_THROW(endless->finish({}, std::chrono::milliseconds(50)), std::runtime_error);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(endless->finish(stop.get_token()), CancellationError);
}

}  // namespace
}  // namespace velmo
