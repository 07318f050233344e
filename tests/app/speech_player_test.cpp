#include "app/voice/speech_player.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <QSignalSpy>
#include <QTest>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "app/foundation/app_settings.h"
#include "app/voice/voice_tasks.h"
#include "core/json.h"
#include "core/openai_audio.h"
#include "core/text.h"
#include "platform/audio_decoder.h"
#include "platform/audio_stream_player.h"
#include "process_setup.h"
#include "pulse/pulse_server.h"
#include "qt/test_home.h"
#include "replay_server.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using namespace std::chrono_literals;
using Phase = AssistantStatus::Phase;
using test::Reply;
using test::ReplayServer;

test::PulseServer* gPulse = nullptr;

class PulseEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    gPulse = new test::PulseServer;
    if (gPulse->isRunning()) gPulse->exportEnvironment();
  }
  void TearDown() override {
    VoiceTasks::stopAll();
    // The output may still be connecting to the server: that finishes
    // before the server goes, so no test's end waits out a connection's
    // time limit.
    SpeechPlayer::shutdownOutput(60s);
    delete gPulse;
    gPulse = nullptr;
  }
};
VELMO_PROCESS_SETUP(startSoundServer) { ::testing::AddGlobalTestEnvironment(new PulseEnvironment); }

const std::string kAnswer = "Hello there. This is **Velmo** reading an answer aloud.";

class SpeechPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gPulse && gPulse->isRunning()) << (gPulse ? gPulse->log() : "");
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string file = testing::testHome() + "/speech-" + info->name() + ".json";
    std::filesystem::remove(file);
    settings = std::make_unique<AppSettings>(UserDefaults(file), testing::testHome());
    settings->setReadAloudEngine(VoiceEngine::onDevice);
    services.settings = settings.get();
    services.keys = [this] {
      ProviderSetup setup;
      setup.openAIKey = key;
      setup.openAIBaseURL = server.baseURL() + "/v1";
      return setup;
    };
    services.defaults = &settings->defaults();
    services.status = &status_;
    services.playCue = [this](SoundDesign::Sound sound) { cues.push_back(sound); };
  }
  void TearDown() override {
    player.reset();
    ASSERT_TRUE(QTest::qWaitFor([] { return VoiceTasks::running() == 0; }, 10000));
  }
  SpeechPlayer& makePlayer() {
    player = std::make_unique<SpeechPlayer>(services);
    return *player;
  }

  ReplayServer server;
  std::unique_ptr<AppSettings> settings;
  SpeechPlayer::Services services;
  AssistantStatus status_;
  std::optional<std::string> key;
  std::vector<SoundDesign::Sound> cues;
  std::unique_ptr<SpeechPlayer> player;
};

TEST_F(SpeechPlayerTest, ReadsWithOpenAIOnlyWithAKeyAndWhenTheSettingsSaySo) {
  struct Case {
    VoiceEngine engine;
    Provider provider;
    bool key;
    bool openAI;
  } cases[] = {
      {VoiceEngine::automatic, Provider::chatGPT, true, false}, {VoiceEngine::automatic, Provider::openAI, true, true},
      {VoiceEngine::openAI, Provider::chatGPT, false, false},   {VoiceEngine::openAI, Provider::local, true, true},
      {VoiceEngine::onDevice, Provider::openAI, true, false},
  };
  SpeechPlayer& speech = makePlayer();
  for (const Case& c : cases) {
    settings->setReadAloudEngine(c.engine);
    settings->setProvider(c.provider);
    key = c.key ? std::optional<std::string>("sk-test") : std::nullopt;
    EXPECT_EQ(speech.usesOpenAI(), c.openAI) << int(c.engine) << " " << int(c.provider) << " " << c.key;
  }
}

TEST_F(SpeechPlayerTest, ReadsAloudWithAVoiceOfThisComputerWordByWord) {
  SpeechPlayer& speech = makePlayer();
  QSignalSpy words(&speech, &SpeechPlayer::wordStarted);
  const auto recording = gPulse->record();
  double loudest = 0;
  QObject::connect(&speech, &SpeechPlayer::levelChanged, [&loudest](double l) { loudest = std::max(loudest, l); });
  speech.speak(kAnswer, "turn-1");
  EXPECT_EQ(speech.speakingID(), "turn-1");
  EXPECT_FALSE(speech.isLoading());
  EXPECT_EQ(status_.phase(), Phase::speaking);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !speech.speakingID(); }, 20000)) << "the reading ends by itself";
  EXPECT_TRUE(recording->waitForPeak(0.05f, 5s)) << "the voice reached the sound server";
  ASSERT_EQ(words.size(), 9) << "every word was heard";
  for (int i = 1; i < words.size(); ++i) EXPECT_GT(words[i][0].toInt(), words[i - 1][0].toInt());
  EXPECT_EQ(words[4][0].toInt(), 21) << "\"Velmo\" in the speakable text, its emphasis marks gone";
  EXPECT_GE(loudest, 0.55 * 0.8) << "each word gives the level a beat";
  EXPECT_EQ(status_.phase(), Phase::idle) << "the orb is closed";
  EXPECT_EQ(speech.level(), 0);

  // With the orb open the status rests at "ready".
  speech.setOrbVisibility([] { return true; });
  speech.speak("One more.", "turn-2");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !speech.speakingID(); }, 20000));
  EXPECT_EQ(status_.phase(), Phase::ready);
}

TEST_F(SpeechPlayerTest, SuggestsABetterVoiceUntilTheTipWasShown) {
  SpeechPlayer& speech = makePlayer();
  QSignalSpy suggested(&speech, &SpeechPlayer::betterVoiceSuggestionChanged);
  speech.speak("Hello there, how are you today?", "a");
  EXPECT_EQ(speech.betterVoiceSuggestion(), "English (United States)");
  // Nothing has shown the suggestion yet: it is not used up.
  EXPECT_FALSE(settings->defaults().boolValue(SpeechPlayer::kTipShownKey));
  speech.clearBetterVoiceSuggestion();
  speech.speak("Hello again.", "b");
  EXPECT_EQ(speech.betterVoiceSuggestion(), "English (United States)");
  speech.markBetterVoiceTipShown();
  EXPECT_TRUE(settings->defaults().boolValue(SpeechPlayer::kTipShownKey));
  speech.clearBetterVoiceSuggestion();
  speech.speak("Hello once more.", "c");
  EXPECT_FALSE(speech.betterVoiceSuggestion());
  EXPECT_EQ(suggested.size(), 4);  // shown, cleared, shown, cleared
  // Another player on the same settings (the next run) says nothing either.
  SpeechPlayer later(services);
  later.speak("Hello at last.", "d");
  EXPECT_FALSE(later.betterVoiceSuggestion());
  later.stop();
  speech.stop();
}

TEST_F(SpeechPlayerTest, ANewReadingStopsTheOldOneAndStopLeavesOtherStatusesAlone) {
  SpeechPlayer& speech = makePlayer();
  QSignalSpy changes(&speech, &SpeechPlayer::speakingIDChanged);
  speech.speak(std::string(20, 'x') + " and a long answer that goes on and on for quite a while.", "A");
  ASSERT_TRUE(QTest::qWaitFor([&] { return speech.output().heardFrames() > 0; }, 15000));
  speech.speak("Short.", "B");
  EXPECT_EQ(speech.speakingID(), "B");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !speech.speakingID(); }, 20000));
  EXPECT_EQ(changes.size(), 4) << "A, none, B, none";

  status_.setPhase(Phase::recording);
  speech.speak("Quiet, please.", "C");
  status_.setPhase(Phase::recording);  // a recording began meanwhile
  speech.stop();
  EXPECT_EQ(status_.phase(), Phase::recording);
  EXPECT_FALSE(speech.speakingID());
  // Text with nothing to say stops earlier reading and says nothing.
  speech.speak("Quiet, please.", "D");
  speech.speak("**  **", "E");
  EXPECT_FALSE(speech.speakingID());
}

TEST_F(SpeechPlayerTest, ReadsWithAnOpenAIVoiceOnceTheAudioIsFetched) {
  settings->setReadAloudEngine(VoiceEngine::openAI);
  key = "sk-test";
  Reply reply = Reply::bytes(test::readTestData("audio/speech.mp3"), "audio/mpeg");
  reply.headDelay = 300ms;
  server.route("POST", "/v1/audio/speech", reply);
  SpeechPlayer& speech = makePlayer();
  const auto recording = gPulse->record();
  speech.speak(kAnswer, "turn-1");
  EXPECT_TRUE(speech.isLoading());
  EXPECT_EQ(speech.speakingID(), "turn-1");
  EXPECT_NE(status_.phase(), Phase::speaking) << "not before the audio is there";
  ASSERT_TRUE(QTest::qWaitFor([&] { return !speech.isLoading(); }, 10000));
  EXPECT_EQ(speech.speakingID(), "turn-1");
  EXPECT_EQ(status_.phase(), Phase::speaking);
  double loudest = 0;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        loudest = std::max(loudest, speech.level());
        return !speech.speakingID();
      },
      20000));
  EXPECT_GT(loudest, 0.3) << "the level follows the audio";
  EXPECT_TRUE(recording->waitForPeak(0.05f, 5s));
  EXPECT_TRUE(cues.empty());

  ASSERT_EQ(server.requestCount(), 1u);
  const auto request = server.requests()[0];
  EXPECT_EQ(request.header("Authorization"), "Bearer sk-test");
  const JSON body = JSON::parse(request.body);
  EXPECT_EQ(body["model"], JSON("gpt-4o-mini-tts"));
  EXPECT_EQ(body["voice"], JSON("coral"));
  EXPECT_EQ(body["response_format"], JSON("mp3"));
  EXPECT_EQ(body["input"], JSON("Hello there. This is Velmo reading an answer aloud."));
}

// All white space as single spaces.
std::string squeezed(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t';
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : c;
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The MP3 cut to its first `count` frames of sound, after its tag (its
// "Info" frame, which gives the whole file's length, left out): a short
// reply that still decodes and plays as the service's do.
std::string firstFrames(const std::string& mp3, int count) {
  std::size_t at = 0;
  if (mp3.size() >= 10 && mp3.compare(0, 3, "ID3") == 0) {
    const auto byte = [&](std::size_t i) { return std::size_t(static_cast<unsigned char>(mp3[i])); };
    at = 10 + (byte(6) << 21 | byte(7) << 14 | byte(8) << 7 | byte(9));
  }
  std::string out = mp3.substr(0, at);
  for (int frame = -1; frame < count && at + 4 <= mp3.size(); ++frame) {
    std::uint32_t header = 0;
    for (std::size_t i = 0; i < 4; ++i) header = header << 8 | static_cast<unsigned char>(mp3[at + i]);
    if ((header >> 21) != 0x7ff) break;
    const int version = (header >> 19) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    static constexpr int kRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    static constexpr int kBitRates[2][16] = {{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
                                             {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}};
    const int bitRate = kBitRates[version == 3][(header >> 12) & 15] * 1000;
    const int rate = kRates[version][(header >> 10) & 3];
    if (bitRate == 0 || rate == 0) break;
    const std::size_t size = std::size_t((version == 3 ? 144 : 72) * bitRate / rate + ((header >> 9) & 1));
    // The first frame is the "Info" frame: not sound.
    if (frame >= 0) out += mp3.substr(at, size);
    at += size;
  }
  return out;
}

// A long answer is read whole with an OpenAI voice: in pieces cut at
// sentence ends, each asked for while the one before plays; its address is
// read as its host and its table's rule not at all. Each piece comes back
// as a second and a half of speech: what matters is when the next is asked
// for, not how long each plays.
TEST_F(SpeechPlayerTest, AnOpenAIVoiceReadsALongAnswerWholeInPiecesFetchedWhileTheOneBeforePlays) {
  settings->setReadAloudEngine(VoiceEngine::openAI);
  key = "sk-test";
  std::string answer = "| Site | Note |\n|---|---|\n| https://docs.example.org/guide?x=1 | the guide |\n\n";
  for (int i = 0; answer.size() < 17872; ++i)
    answer += "Paragraph " + std::to_string(i) + " tells more about the weather in the hills and by the sea. ";
  const std::string mp3 = firstFrames(test::readTestData("audio/speech.mp3"), 62);
  const AudioDecoder::PCM piece = AudioDecoder::decodeBytes(mp3, AudioDecoder::kOwnRate, 1);
  ASSERT_GT(piece.seconds(), 1.4) << "a piece plays for a second and a half";
  const std::size_t pieceFrames = piece.samples.size();
  SpeechPlayer& speech = makePlayer();
  struct Asked {
    std::uint64_t stream;
    std::size_t heard;
  };
  std::mutex mutex;
  std::vector<Asked> asked;
  server.route("POST", "/v1/audio/speech", [&](const test::RecordedRequest&) {
    {
      std::lock_guard lock(mutex);
      asked.push_back({speech.output().currentStream(), speech.output().heardFrames()});
    }
    Reply reply = Reply::bytes(mp3, "audio/mpeg");
    reply.headDelay = 200ms;
    return reply;
  });
  speech.speak(answer, "long");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !speech.speakingID(); }, 120000));
  EXPECT_TRUE(cues.empty());

  const auto requests = server.requests();
  ASSERT_GE(requests.size(), 5u);
  std::string spoken;
  for (const auto& request : requests) {
    const std::string input = JSON::parse(request.body).stringOr("input");
    EXPECT_LE(text::graphemeCount(input), 4000u);
    EXPECT_TRUE(input.ends_with(".")) << "…" << input.substr(input.size() - std::min<std::size_t>(input.size(), 30));
    spoken += input + " ";
  }
  EXPECT_EQ(squeezed(spoken), squeezed(SpeechText::plain(answer))) << "nothing left out";
  EXPECT_TRUE(spoken.starts_with("Site, Note\ndocs.example.org, the guide\n")) << spoken.substr(0, 80);
  EXPECT_EQ(spoken.find("https"), std::string::npos);
  EXPECT_EQ(spoken.find("---"), std::string::npos);
  EXPECT_EQ(spoken.find('|'), std::string::npos);
  std::lock_guard lock(mutex);
  ASSERT_EQ(asked.size(), requests.size());
  for (std::size_t i = 1; i < asked.size(); ++i) {
    EXPECT_NE(asked[i].stream, 0u) << "piece " << i << " was asked for before any sound";
    EXPECT_LT(asked[i].heard, i * pieceFrames) << "piece " << i << " was asked for only after the one before ended";
  }
}

// The service fails for a later piece: what was fetched is still heard to
// its end, then the reading ends with the error cue.
TEST_F(SpeechPlayerTest, ALaterPieceThatFailsEndsTheReadingWhereTheSoundRunsOut) {
  settings->setReadAloudEngine(VoiceEngine::openAI);
  key = "sk-test";
  std::string answer;
  for (int i = 0; answer.size() < 3000; ++i) answer += "Sentence " + std::to_string(i) + " of a longer answer. ";
  server.route("POST", "/v1/audio/speech",
               std::vector<Reply>{Reply::bytes(test::readTestData("audio/speech.mp3"), "audio/mpeg"),
                                  Reply::json(R"({"error":{"message":"Server error."}})", 500)});
  SpeechPlayer& speech = makePlayer();
  const auto recording = gPulse->record();
  speech.speak(answer, "failing");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !speech.speakingID(); }, 30000));
  EXPECT_TRUE(recording->waitForPeak(0.05f, 5s)) << "the first piece was heard";
  EXPECT_EQ(cues, std::vector<SoundDesign::Sound>{SoundDesign::Sound::error});
  EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(SpeechPlayerTest, StoppingWhileFetchingPlaysNothingAndAFailedFetchPlaysTheErrorCue) {
  settings->setReadAloudEngine(VoiceEngine::openAI);
  key = "sk-test";
  Reply slow = Reply::bytes(test::readTestData("audio/speech.mp3"), "audio/mpeg");
  slow.headDelay = 500ms;
  server.route("POST", "/v1/audio/speech", slow);
  SpeechPlayer& speech = makePlayer();
  speech.speak(kAnswer, "turn-1");
  ASSERT_TRUE(speech.isLoading());
  speech.stop();
  EXPECT_FALSE(speech.isLoading());
  EXPECT_FALSE(speech.speakingID());
  ASSERT_TRUE(QTest::qWaitFor([] { return VoiceTasks::running() == 0; }, 10000));
  QCoreApplication::processEvents();
  EXPECT_EQ(speech.output().currentStream(), 0u) << "no audio plays later";
  EXPECT_TRUE(cues.empty());

  server.route("POST", "/v1/audio/speech", Reply::json(R"({"error":{"message":"Rate limit reached."}})", 429));
  status_.setPhase(Phase::ready);
  speech.speak(kAnswer, "turn-2");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !speech.speakingID(); }, 10000));
  EXPECT_FALSE(speech.isLoading());
  EXPECT_EQ(cues, std::vector<SoundDesign::Sound>{SoundDesign::Sound::error});
  EXPECT_EQ(status_.phase(), Phase::ready) << "never set to speaking, so left alone";
}

}  // namespace
}  // namespace velmo
