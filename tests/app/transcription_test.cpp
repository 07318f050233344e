#include "app/voice/transcription.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <unicode/locid.h>

#include <QTest>
#include <filesystem>
#include <fstream>

#include "core/json.h"
#include "qt/test_home.h"
#include "replay_server.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using OnDeviceSpeech::Readiness;
using test::Reply;
using test::ReplayServer;

const std::string kSentence =
    "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0920.wav";

struct Part {
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> contentType;
  std::string bytes;
};

// The multipart body read back by Python's own MIME parser.
std::vector<Part> parts(const test::RecordedRequest& request) {
  const std::string base = testing::testHome() + "/multipart-" + std::to_string(::getpid());
  std::ofstream(base + ".bin", std::ios::binary) << request.body;
  const std::string command = "/usr/bin/python3 '" VELMO_TEST_DATA_DIR "/audio/read_multipart.py' '" + base +
                              ".bin' '" + request.header("Content-Type").value_or("") + "' > '" + base + ".json'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(base + ".json");
  const JSON json = JSON::parse(std::string((std::istreambuf_iterator<char>(in)), {}));
  EXPECT_EQ(json["defects"], JSON::emptyArray());
  std::vector<Part> out;
  for (const JSON& p : *json["parts"].array()) {
    Part part;
    part.name = p.stringOr("name");
    if (auto* f = p["filename"].string()) part.filename = *f;
    if (auto* c = p["content_type"].string()) part.contentType = *c;
    const std::string hex = p.stringOr("hex");
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) part.bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    out.push_back(std::move(part));
  }
  return out;
}

Transcription::Result waitFor(const std::string& file, Transcription::Setup setup,
                              std::vector<std::string>* notes = nullptr) {
  std::optional<Transcription::Result> result;
  Transcription::transcribe(
      file, std::move(setup), [notes](std::string note) { if (notes) notes->push_back(note); },
      [&result](Transcription::Result r) { result = std::move(r); });
  EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 30000));
  return result.value_or(Transcription::Result{});
}

class TranscriptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    setup.engine = VoiceEngine::openAI;
    setup.language = "en_US";
    setup.model = "gpt-4o-transcribe";
    setup.provider = Provider::openAI;
    setup.apiKey = "sk-test";
    setup.openAIBaseURL = server.baseURL() + "/v1";
  }
  ReplayServer server;
  Transcription::Setup setup;
};

TEST_F(TranscriptionTest, ChoosesTheEngineAsTheDictationSettingSays) {
  struct Case {
    const char* name;
    VoiceEngine engine;
    Provider provider;
    bool key;
    Readiness readiness;
    Transcription::Engine expected;
    bool readinessAsked;
  } cases[] = {
      {"OpenAI with a key, even for a language this computer knows", VoiceEngine::openAI, Provider::openAI, true,
       Readiness::installed, Transcription::Engine::openAI, false},
      {"on this computer", VoiceEngine::onDevice, Provider::openAI, true, Readiness::unsupported,
       Transcription::Engine::onDevice, false},
      {"automatic with the ChatGPT plan", VoiceEngine::automatic, Provider::chatGPT, true, Readiness::unsupported,
       Transcription::Engine::onDevice, false},
      {"automatic without a key", VoiceEngine::automatic, Provider::openAI, false, Readiness::unsupported,
       Transcription::Engine::onDevice, false},
      {"automatic, installed here", VoiceEngine::automatic, Provider::openAI, true, Readiness::installed,
       Transcription::Engine::onDevice, true},
      {"automatic, needs a download here", VoiceEngine::automatic, Provider::openAI, true, Readiness::needsDownload,
       Transcription::Engine::onDevice, true},
      {"automatic, unknown here", VoiceEngine::automatic, Provider::openAI, true, Readiness::unsupported,
       Transcription::Engine::openAI, true},
  };
  for (const Case& c : cases) {
    setup.engine = c.engine;
    setup.provider = c.provider;
    setup.apiKey = c.key ? std::optional<std::string>("sk-test") : std::nullopt;
    int asked = 0;
    const auto engine = Transcription::engineFor(setup, [&](std::string_view language) {
      ++asked;
      EXPECT_EQ(language, "en_US");
      return c.readiness;
    });
    EXPECT_EQ(engine, c.expected) << c.name;
    EXPECT_EQ(asked > 0, c.readinessAsked) << c.name;
  }
}

TEST_F(TranscriptionTest, OpenAIWithoutAKeySaysSoAndReadsNothing) {
  setup.apiKey.reset();
  const auto result = waitFor(testing::testHome() + "/no-such-recording.m4a", setup);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(*result.error,
            "Dictation is set to OpenAI, which needs an OpenAI API key. Add one in Settings → General, or switch "
            "dictation to On this computer in Settings → Voice.");
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(TranscriptionTest, SendsTheRecordingToOpenAIWithTheVocabularyAsItsPrompt) {
  const std::string file = testing::testHome() + "/velmo-dictation-TEST.m4a";
  const std::string audio = std::string("\0\x01 recording bytes \xff", 21);
  std::ofstream(file, std::ios::binary) << audio;
  server.route("POST", "/v1/audio/transcriptions", Reply::json(R"({"text":"  Hello Dashwod.\n"})"));
  setup.dictionary = {"Dashwood", "Velmo"};
  // The service's own spelling stands: no correction on this path.
  setup.correct = [](const std::string& text, const std::vector<std::string>&) { return text + " (corrected)"; };
  auto result = waitFor(file, setup);
  ASSERT_TRUE(result.text) << result.error.value_or("");
  EXPECT_EQ(*result.text, "Hello Dashwod.");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-test");
  const auto sent = parts(requests[0]);
  std::map<std::string, Part> byName;
  for (const Part& p : sent) byName[p.name] = p;
  EXPECT_EQ(byName["model"].bytes, "gpt-4o-transcribe");
  EXPECT_EQ(byName["response_format"].bytes, "json");
  EXPECT_EQ(byName["prompt"].bytes, "Vocabulary: Dashwood, Velmo.");
  EXPECT_EQ(byName["file"].filename, "velmo-dictation-TEST.m4a");
  EXPECT_EQ(byName["file"].contentType, "audio/mp4");
  EXPECT_EQ(byName["file"].bytes, audio);

  // Without a dictionary there is no prompt at all.
  setup.dictionary.clear();
  result = waitFor(file, setup);
  ASSERT_EQ(server.requestCount(), 2u);
  for (const Part& p : parts(server.requests()[1])) EXPECT_NE(p.name, "prompt");

  // The service's failure is the error shown.
  server.route("POST", "/v1/audio/transcriptions",
               Reply::json(R"({"error":{"message":"Invalid API key."}})", 401));
  result = waitFor(file, setup);
  ASSERT_TRUE(result.error);
  EXPECT_NE(result.error->find("Invalid API key."), std::string::npos) << *result.error;
}

TEST_F(TranscriptionTest, OnThisComputerTheTextIsRecognisedHereAndCorrected) {
  setup.engine = VoiceEngine::onDevice;
  setup.correct = [](const std::string& text, const std::vector<std::string>& words) {
    return text + " [" + std::to_string(words.size()) + "]";
  };
  setup.dictionary = {"Dashwood"};
  std::vector<std::string> notes;
  const auto result = waitFor(kSentence, setup, &notes);
  ASSERT_TRUE(result.text) << result.error.value_or("");
  for (const char* word : {"married", "amiable", "respectable"}) {
    EXPECT_NE(result.text->find(word), std::string::npos) << *result.text;
  }
  EXPECT_TRUE(result.text->ends_with(" [1]"));
  EXPECT_TRUE(notes.empty()) << "the model is installed: nothing to download";
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(TranscriptionTest, ALanguageThisComputerCannotDoIsSaidPlainly) {
  setup.engine = VoiceEngine::onDevice;
  setup.language = "de_DE";
  const auto result = waitFor(kSentence, setup);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(*result.error,
            "On-device dictation doesn't support German (Germany) yet. Pick another language in Settings → Voice, or "
            "use OpenAI.");
}

// Owners ask before they record whether the words could become text at all,
// and say the same sentence the transcription would end with.
TEST_F(TranscriptionTest, ARefusalIsKnownBeforeAnythingIsRecorded) {
  struct Case {
    const char* name;
    VoiceEngine engine;
    const char* language;
    bool key;
    std::optional<std::string> refusal;
  } cases[] = {
      {"German on this computer", VoiceEngine::onDevice, "de_DE", true,
       "On-device dictation doesn't support German (Germany) yet. Pick another language in Settings → Voice, or use "
       "OpenAI."},
      {"British English on this computer", VoiceEngine::onDevice, "en_GB", false, std::nullopt},
      {"German, automatic, for a user of OpenAI", VoiceEngine::automatic, "de_DE", true, std::nullopt},
      {"German, automatic, without a key", VoiceEngine::automatic, "de_DE", false,
       "On-device dictation doesn't support German (Germany) yet. Pick another language in Settings → Voice, or use "
       "OpenAI."},
      {"OpenAI without a key", VoiceEngine::openAI, "en_US", false,
       "Dictation is set to OpenAI, which needs an OpenAI API key. Add one in Settings → General, or switch "
       "dictation to On this computer in Settings → Voice."},
  };
  for (const Case& c : cases) {
    setup.engine = c.engine;
    setup.language = c.language;
    setup.apiKey = c.key ? std::optional<std::string>("sk-test") : std::nullopt;
    EXPECT_EQ(Transcription::refusal(setup), c.refusal) << c.name;
  }
  // The language of the desktop when none is chosen: a desktop in C (no
  // language set) is English.
  struct Desktop {
    const char* locale;
    bool refused;
  } desktops[] = {{"de_DE", true}, {"ru_RU", true}, {"en_US_POSIX", false}, {"en_IN", false}};
  setup.engine = VoiceEngine::onDevice;
  setup.language.clear();
  const icu::Locale before = icu::Locale::getDefault();
  for (const Desktop& d : desktops) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(d.locale), status);
    EXPECT_EQ(Transcription::refusal(setup).has_value(), d.refused) << d.locale;
  }
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(before, status);
}

// A module whose model must first be downloaded.
class DownloadingModule : public OnDeviceSpeech::Module {
 public:
  std::string name() const override { return "downloading"; }
  std::optional<std::string> supportedLocale(const std::string&) const override { return "en_US"; }
  std::vector<std::string> supportedLocales() const override { return {"en_US"}; }
  bool assetsInstalled(const std::string&) const override { return installed; }
  std::function<void(std::stop_token)> installRequest(const std::string&) override {
    return [this](std::stop_token) { installed = true; };
  }
  std::unique_ptr<OnDeviceSpeech::Analyzer> analyzer(const std::string&) override {
    struct Silent : OnDeviceSpeech::Analyzer {
      void setContext(const std::vector<std::string>&) override {}
      std::optional<double> analyze(const std::string&, const OnDeviceSpeech::OnResult& r, std::stop_token) override {
        r({"heard after the download", true});
        return 1.0;
      }
      void finalizeAndFinish(double, const OnDeviceSpeech::OnResult&) override {}
      void cancelAndFinishNow() override {}
    };
    return std::make_unique<Silent>();
  }
  std::atomic<bool> installed{false};
};

TEST_F(TranscriptionTest, SaysThatTheSpeechModelIsDownloadingBeforeTheDownload) {
  OnDeviceSpeech::setModules(std::vector<std::shared_ptr<OnDeviceSpeech::Module>>{std::make_shared<DownloadingModule>()});
  setup.engine = VoiceEngine::automatic;
  std::vector<std::string> notes;
  const auto result = waitFor("any.m4a", setup, &notes);
  OnDeviceSpeech::setModules(std::nullopt);
  EXPECT_EQ(result.text.value_or(""), "heard after the download");
  EXPECT_EQ(notes, std::vector<std::string>{"Downloading speech model…"});
}

}  // namespace
}  // namespace velmo
