// Voice in the orb on the desktop, end to end: the orb opens over the Qt
// fixture, its microphone key records what is spoken into the microphone of
// a private sound server, the words are recognised on this computer and land
// in the prompt; the talk key starts a spoken conversation whose question is
// sent when the speaker pauses, whose answer is read aloud on the sound
// server, after which the orb listens again until End.
#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>

#include "app/look/key_button.h"
#include "app/look/motion.h"
#include "app/orb/orb_controller.h"
#include "app/orb/orb_panel.h"
#include "app/orb/orb_session.h"
#include "app/orb/views/orb_view.h"
#include "app/orb/views/prompt_field.h"
#include "app/orb/voice_indicators.h"
#include "app/voice/speech_player.h"
#include "app/voice/transcription.h"
#include "core/text.h"
#include "desktop_helpers.h"
#include "orb_kit.h"
#include "pointer_helpers.h"
#include "platform/audio_recorder.h"
#include "pulse/pulse_server.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

using Phase = AssistantStatus::Phase;

constexpr const char* kMicrophone = "velmo_mic";
// "Go forward ten meters", 16 kHz mono, about 2.8 seconds; recorded quietly
// (peaks near -14 dB), so the tests speak it four times as loud, as someone
// talking into a headset would.
const std::string kGoForward = "/usr/share/pocketsphinx/test/data/goforward.raw";

std::string loudGoForward() {
  static const std::string path = [] {
    const std::string out = std::string(std::getenv("HOME")) + "/goforward-loud.raw";
    std::ifstream in(kGoForward, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      std::int16_t sample;
      std::memcpy(&sample, &bytes[i], 2);
      sample = std::int16_t(std::clamp(int(sample) * 4, -32768, 32767));
      std::memcpy(&bytes[i], &sample, 2);
    }
    std::ofstream(out, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return out;
  }();
  return path;
}

// A cough as the microphone hears it: a loud burst of noise of `seconds`,
// then half a second of quiet, as 16 kHz mono samples.
std::string cough(double seconds) {
  const std::string out = std::string(std::getenv("HOME")) + "/cough-" + std::to_string(int(seconds * 1000)) + ".raw";
  std::vector<std::int16_t> samples(std::size_t((seconds + 0.5) * 16000), 0);
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < std::size_t(seconds * 16000); ++i) {
    seed = seed * 1664525u + 1013904223u;
    samples[i] = std::int16_t(int(seed >> 16) % 24000 - 12000);
  }
  std::ofstream(out, std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * sizeof(std::int16_t)));
  return out;
}

std::string lowered(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

class DesktopOrbVoice : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pulse_ = new PulseServer;
    if (!pulse_->isRunning()) return;
    pulse_->exportEnvironment();
    pulse_->addSpeechSource(kMicrophone);
    pulse_->setDefaultSource(kMicrophone);
  }
  static void TearDownTestSuite() {
    // Sound ends before its server does.
    AudioRecorder::shutdown();
    SpeechPlayer::shutdownOutput(std::chrono::seconds(60));
    delete pulse_;
    pulse_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(pulse_ && pulse_->isRunning()) << (pulse_ ? pulse_->log() : "");
    Motion::setReduced(true);
    kit_ = std::make_unique<OrbKit>(std::string(std::getenv("HOME")) + "/orb-voice");
    kit_->settings.setSendAfterDictation(false);
    kit_->settings.setReadAloudEngine(VoiceEngine::onDevice);
    kit_->settings.setDictationEngine(VoiceEngine::onDevice);
    backend_ = std::make_shared<ScriptedBackend>(
        std::vector<ScriptedBackend::Script>{ScriptedBackend::answer({"Ten meters ", "it is."})});
    kit_->backend = backend_;
    OrbControllerServices s = OrbControllerServices::standard();
    s.settings = &kit_->settings;
    s.status = &kit_->status;
    s.avatarStage = &kit_->avatar;
    s.playCue = [](SoundDesign::Sound) {};
    s.reduceMotion = [] { return true; };
    s.makeSession = [this](CapturedContext context) {
      OrbServices services = kit_->services();
      services.accessibilityTrusted = [] { return true; };
      // Recognised on this computer, in US English: while spoken, else from
      // the recording.
      services.transcribe = [this](const std::string& file, std::function<void(std::string)> onNote,
                                   std::function<void(std::optional<std::string>, std::optional<std::string>)> done) {
        ++fileTranscriptions_;
        Transcription::transcribe(file, onDevice(), std::move(onNote),
                                  [done = std::move(done)](Transcription::Result result) {
                                    done(std::move(result.text), std::move(result.error));
                                  });
      };
      services.prepareTranscription = [] {};
      services.startLive = [] { return Transcription::startLive(onDevice(), AudioRecorder::kCaptureRate); };
      services.finishLive = [](std::shared_ptr<Transcription::Live> live,
                               std::function<void(std::optional<std::string>, std::optional<std::string>)> done) {
        Transcription::finishLive(std::move(live), [done = std::move(done)](Transcription::Result result) {
          done(std::move(result.text), std::move(result.error));
        });
      };
      return std::make_unique<OrbSession>(std::move(context), services);
    };
    s.makeView = [this](OrbSession& session, std::function<void()> onClose, std::function<void()> onMoved) -> QWidget* {
      return new OrbView(session, kit_->settings, std::move(onClose), std::move(onMoved));
    };
    controller_ = std::make_unique<OrbController>(std::move(s));
  }
  void TearDown() override {
    controller_.reset();
    Motion::setReduced(false);
  }

  OrbPanel& panel() const { return *dynamic_cast<OrbPanel*>(controller_->panel()); }
  OrbView& view() const { return *qobject_cast<OrbView*>(panel().contentView()); }
  OrbSession& session() const { return *controller_->session(); }

  // Clicks the middle of a key of the orb with the real pointer, once Qt
  // has seen the pointer over it: a click aimed while the orb was still on
  // its way into place landed on the app beneath, which closes the orb.
  void click(QWidget* widget) {
    ASSERT_TRUE(pointAt(widget));
    run({"xdotool", "click", "1"});
  }

  void openOrb(const CapturedContext& context) {
    controller_->show(context);
    ASSERT_TRUE(waitUntil([&] { return activeWindow() == static_cast<Window>(panel().winId()); }, 20s));
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == view().promptField()->edit(); }, 10s));
  }

  // Speaks the sentence into the microphone once the recording runs, and
  // waits (with the event loop running) until it was all heard; the loudest
  // recorder level meanwhile.
  double speak() {
    EXPECT_TRUE(waitUntil([&] { return session().recorder().startedAt().has_value(); }, 20s)) << "recording began";
    double loudest = 0;
    auto playback = pulse_->playIntoSource(kMicrophone, loudGoForward());
    // The player ends once the server has played all of it.
    waitUntil(
        [&] {
          loudest = std::max(loudest, session().recorder().level());
          return playback->poll().has_value();
        },
        30s);
    EXPECT_TRUE(playback->poll().value_or(false)) << "the sentence was played into the microphone";
    return loudest;
  }

  static Transcription::Setup onDevice() {
    Transcription::Setup setup;
    setup.engine = VoiceEngine::onDevice;
    setup.language = "en_US";
    return setup;
  }

  static PulseServer* pulse_;
  int fileTranscriptions_ = 0;
  std::unique_ptr<OrbKit> kit_;
  std::shared_ptr<ScriptedBackend> backend_;
  std::unique_ptr<OrbController> controller_;
};

PulseServer* DesktopOrbVoice::pulse_ = nullptr;

TEST_F(DesktopOrbVoice, DictatesIntoThePromptAndHoldsASpokenConversation) {
  QtFixture::Options options;
  options.title = "Orb Voice";
  options.text = "Some text";
  QtFixture fixture(options);
  openOrb(captureFocused(false));
  PromptField& prompt = *view().promptField();

  // The microphone key: listening, the voice activity in place of the text.
  ASSERT_NO_FATAL_FAILURE(click(prompt.micButton()));
  ASSERT_TRUE(waitUntil([&] { return session().isListening(); }, 10s)) << session().voiceError().value_or("");
  EXPECT_EQ(kit_->status.phase(), Phase::recording);
  EXPECT_GT(speak(), 0.45) << "the microphone heard speech";
  ASSERT_NO_FATAL_FAILURE(click(prompt.micButton()));
  ASSERT_TRUE(waitUntil([&] { return !session().isListening() && !session().isTranscribing(); }, 30s));
  EXPECT_FALSE(session().voiceError()) << *session().voiceError();
  const std::string dictated = lowered(session().draft());
  EXPECT_NE(dictated.find("forward"), std::string::npos) << dictated;
  EXPECT_EQ(fileTranscriptions_, 0) << "the words were recognised while spoken";
  EXPECT_EQ(backend_->requestCount(), 0u) << "sending after dictation is off";
  EXPECT_EQ(kit_->status.phase(), Phase::listening);

  // The talk key: a spoken conversation. A pause after the sentence sends it,
  // the answer is read aloud, and the orb listens again.
  session().setDraft("");
  const auto heard = pulse_->record();
  ASSERT_NO_FATAL_FAILURE(click(prompt.talkButton()));
  ASSERT_TRUE(waitUntil([&] { return session().isConversing() && session().isListening(); }, 10s));
  ConversationStrip* strip = view().conversationStrip();
  ASSERT_TRUE(strip);
  EXPECT_TRUE(waitUntil([&] { return strip->isVisible(); }, 5s));
  EXPECT_EQ(strip->status(), "Listening… pause when you're done");
  const double loudest = speak();
  ASSERT_TRUE(waitUntil([&] { return backend_->requestCount() == 1; }, 30s))
      << "the pause sent the question; conversing " << session().isConversing() << ", listening "
      << session().isListening() << ", transcribing " << session().isTranscribing() << ", notice "
      << session().voiceError().value_or("none") << ", draft \"" << session().draft() << "\", loudest " << loudest;
  ASSERT_TRUE(waitUntil([&] { return !session().turns().empty() && !session().isRunning(); }, 20s));
  EXPECT_NE(lowered(session().turns().back().prompt).find("forward"), std::string::npos)
      << session().turns().back().prompt;
  EXPECT_EQ(session().turns().back().response, "Ten meters it is.");
  EXPECT_TRUE(heard->waitForPeak(0.05f, 20s)) << "the answer was read aloud";
  ASSERT_TRUE(waitUntil([&] { return !kit_->speech.speakingID() && session().isListening(); }, 30s))
      << "listening again after the reading";
  EXPECT_EQ(strip->status(), "Listening… pause when you're done");

  ASSERT_NO_FATAL_FAILURE(click(&strip->endButton()));
  ASSERT_TRUE(waitUntil([&] { return !session().isConversing(); }, 10s));
  EXPECT_FALSE(session().isListening());
  EXPECT_EQ(backend_->requestCount(), 1u);
}

// The sound server restarts while a spoken question is under way: the half
// question is not sent, the orb says the microphone went away and ends the
// conversation, and once the server is back the microphone key records
// again.
TEST_F(DesktopOrbVoice, ASoundServerRestartMidQuestionLeavesItUnsentAndTheNextQuestionIsHeard) {
  kit_->settings.setSendAfterDictation(true);
  QtFixture fixture;
  openOrb(captureFocused(false));
  PromptField& prompt = *view().promptField();
  ASSERT_NO_FATAL_FAILURE(click(prompt.talkButton()));
  ASSERT_TRUE(waitUntil([&] { return session().isConversing() && session().isListening(); }, 10s));
  ASSERT_TRUE(waitUntil([&] { return session().recorder().startedAt().has_value(); }, 20s));
  auto playback = pulse_->playIntoSource(kMicrophone, loudGoForward());
  ASSERT_TRUE(waitUntil([&] { return session().recorder().level() > 0.45; }, 20s)) << "the words are heard";
  ASSERT_TRUE(pulse_->restart()) << pulse_->log();
  ASSERT_TRUE(waitUntil([&] { return !session().isConversing() && !session().isTranscribing(); }, 60s))
      << "conversing " << session().isConversing() << ", listening " << session().isListening();
  EXPECT_EQ(session().voiceError(), "The microphone went away.");
  EXPECT_FALSE(session().isListening());
  EXPECT_TRUE(session().turns().empty()) << session().turns().front().prompt;
  EXPECT_EQ(backend_->requestCount(), 0u) << "the half question was sent";
  std::cout << "[ orb voice ] heard before the restart: \"" << session().draft() << "\"\n";

  ASSERT_TRUE(pulse_->addSpeechSource(kMicrophone));
  ASSERT_TRUE(pulse_->setDefaultSource(kMicrophone));
  session().setDraft("");
  ASSERT_NO_FATAL_FAILURE(click(prompt.micButton()));
  ASSERT_TRUE(waitUntil([&] { return session().recorder().startedAt().has_value(); }, 20s))
      << session().voiceError().value_or("");
  EXPECT_GT(speak(), 0.45) << "the new server's microphone is heard";
  session().finishRecording(false);
  ASSERT_TRUE(waitUntil([&] { return !session().isListening() && !session().isTranscribing(); }, 60s));
  EXPECT_NE(lowered(session().draft()).find("forward"), std::string::npos) << session().draft();
}

// A cough (a short loud sound that is no words) during a conversation: the
// turn it ended gives no question, and the orb listens again, so the words
// spoken after it are heard and sent.
TEST_F(DesktopOrbVoice, ACoughHandsTheTurnBackAndTheWordsAfterItAreSent) {
  QtFixture fixture;
  openOrb(captureFocused(false));
  ASSERT_NO_FATAL_FAILURE(click(view().promptField()->talkButton()));
  ASSERT_TRUE(waitUntil([&] { return session().isConversing() && session().isListening(); }, 10s));
  ASSERT_TRUE(waitUntil([&] { return session().recorder().startedAt().has_value(); }, 20s));
  const auto firstStart = *session().recorder().startedAt();
  {
    auto coughing = pulse_->playIntoSource(kMicrophone, cough(0.5));
    double loudest = 0;
    waitUntil(
        [&] {
          loudest = std::max(loudest, session().recorder().level());
          return coughing->poll().has_value();
        },
        20s);
    std::cout << "[ orb voice ] the cough's loudest level " << loudest << "\n";
  }
  ASSERT_TRUE(waitUntil(
      [&] {
        const auto started = session().recorder().startedAt();
        return started && *started != firstStart;
      },
      60s))
      << "listening again; conversing " << session().isConversing() << ", transcribing "
      << session().isTranscribing() << ", draft \"" << session().draft() << "\", notice "
      << session().voiceError().value_or("none") << ", file transcriptions " << fileTranscriptions_;
  EXPECT_TRUE(session().isConversing());
  EXPECT_EQ(backend_->requestCount(), 0u) << "the cough was sent: \"" << session().draft() << "\"";
  EXPECT_FALSE(session().voiceError());
  speak();
  ASSERT_TRUE(waitUntil([&] { return backend_->requestCount() == 1; }, 60s)) << "the words after the cough were sent";
  ASSERT_TRUE(waitUntil([&] { return !session().turns().empty() && !session().isRunning(); }, 20s));
  // On-device recognition of a fresh turn is rough; some of the sentence's
  // words are there.
  const std::string prompt = lowered(session().turns().back().prompt);
  const std::vector<std::string> words = {"forward", "ten", "meters"};
  EXPECT_TRUE(std::any_of(words.begin(), words.end(),
                          [&](const std::string& word) { return prompt.find(word) != std::string::npos; }))
      << prompt;
  session().endConversation();
}

// A microphone that stops delivering sound mid-turn (its source suspended,
// as a hung device or sound server leaves it): nobody is heard, and the
// conversation ends after the usual time without speech rather than
// listening on for ever.
TEST_F(DesktopOrbVoice, AMicrophoneThatDeliversNothingEndsTheConversationInTime) {
  QtFixture fixture;
  openOrb(captureFocused(false));
  ASSERT_NO_FATAL_FAILURE(click(view().promptField()->talkButton()));
  ASSERT_TRUE(waitUntil([&] { return session().isConversing() && session().isListening(); }, 10s));
  ASSERT_TRUE(waitUntil([&] { return session().recorder().startedAt().has_value(); }, 20s));
  ASSERT_TRUE(pulse_->pactl({"suspend-source", kMicrophone, "1"})) << pulse_->log();
  const double heard = session().recorder().recordedSeconds();
  double heardSince = 0;
  const bool ended = waitUntil(
      [&] {
        if (!session().isConversing()) return true;
        heardSince = session().recorder().recordedSeconds() - heard;
        return false;
      },
      60s);
  pulse_->pactl({"suspend-source", kMicrophone, "0"});
  EXPECT_TRUE(ended) << "still listening; sound heard since the microphone was suspended: " << heardSince << " s";
  EXPECT_EQ(backend_->requestCount(), 0u);
}

}  // namespace
}  // namespace velmo::test::x11
