// The orb while voice is at work: listening to a dictation, writing it down,
// in a spoken conversation and reading an answer aloud. What the prompt well,
// the strip and the footer show in each, and pictures of the whole orb in
// both appearances.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <fstream>
#include <memory>
#include <string>

#include "app/look/key_button.h"
#include "app/look/motion.h"
#include "app/look/theme.h"
#include "app/orb/views/orb_view.h"
#include "app/orb/views/prompt_field.h"
#include "app/orb/voice_indicators.h"
#include "app/voice/level_bars.h"
#include "orb_kit.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using test::OrbKit;
using test::waitUntil;

QString outputPath(const QString& name) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/look");
  QDir().mkpath(dir);
  return dir + QLatin1Char('/') + name;
}

// A recorder that "records" at once, seven seconds ago, at the levels fed,
// and hands over a small file when stopped.
class StillRecorder : public VoiceRecorder {
 public:
  explicit StillRecorder(std::string file) : file_(std::move(file)) {}
  void start(std::function<void(std::optional<std::string>)> done) override {
    setRecording(true);
    setStartedAt(Clock::now() - std::chrono::seconds(7));
    done(std::nullopt);
  }
  std::optional<std::string> stop() override {
    end();
    std::ofstream(file_) << "audio";
    return file_;
  }
  void cancel() override { end(); }
  void feed(double level) { setLevel(level); }

 private:
  void end() {
    setRecording(false);
    setStartedAt(std::nullopt);
    setLevel(0);
  }
  std::string file_;
};

// A read-aloud player that says it reads, without sound.
class StillSpeech : public SpeechPlayer {
 public:
  explicit StillSpeech(Services services) : SpeechPlayer(std::move(services)) {}
  void speak(const std::string&, const std::string& id) override { setSpeakingID(id); }
  void stop() override {
    setLoading(false);
    setSpeakingID(std::nullopt);
  }
  void loading(bool on) { setLoading(on); }
  void feed(double level) { setLevel(level); }
};

CapturedContext editorContext() {
  CapturedContext context;
  RunningApplication app;
  app.processIdentifier = 777;
  app.localizedName = "Text Editor";
  context.app = app;
  context.appName = "Text Editor";
  context.windowTitle = "notes.txt";
  context.isEditable = true;
  return context;
}

// A voice-like level for step i.
double wave(int i) { return 0.25 + 0.7 * std::abs(std::sin(i * 0.7)) * (i % 5 == 0 ? 0.4 : 1.0); }

class OrbVoiceViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Motion::setReduced(true);
    static int counter = 0;
    kit_ = std::make_unique<OrbKit>(testing::testHome() + "/orb-voice-" + std::to_string(++counter));
    SpeechPlayer::Services speechServices;
    speechServices.settings = &kit_->settings;
    speechServices.status = &kit_->status;
    speech_ = std::make_unique<StillSpeech>(speechServices);
    OrbServices services = kit_->services();
    services.speech = speech_.get();
    services.makeRecorder = [this] {
      auto recorder = std::make_unique<StillRecorder>(kit_->root() + "/recording.m4a");
      recorder_ = recorder.get();
      return recorder;
    };
    // Without a transcript to give, a transcription never ends here: the
    // view stays "writing down".
    services.transcribe = [this](const std::string&, std::function<void(std::string)> onNote,
                                 std::function<void(std::optional<std::string>, std::optional<std::string>)> done) {
      note_ = std::move(onNote);
      if (transcript_) done(*transcript_, std::nullopt);
    };
    session_ = std::make_unique<OrbSession>(editorContext(), services);
    view_ = std::make_unique<OrbView>(*session_, kit_->settings, [] {}, [] {});
    view_->show();
    settle();
  }
  void TearDown() override {
    view_.reset();
    session_.reset();
    Motion::setReduced(false);
  }

  void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    view_->resize(view_->sizeHint());
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  void speakLevels() {
    for (int i = 0; i < VoiceActivity::kBars; ++i) recorder_->feed(wave(i));
  }
  void picture(const std::string& name, bool dark) {
    settle();
    const QImage image = view_->grab().toImage();
    ASSERT_TRUE(image.save(outputPath(QString::fromStdString("orb-voice-" + name + (dark ? "-dark.png" : "-light.png")))));
  }
  PromptField& prompt() const { return *view_->promptField(); }

  std::unique_ptr<OrbKit> kit_;
  std::unique_ptr<StillSpeech> speech_;
  StillRecorder* recorder_ = nullptr;
  std::function<void(std::string)> note_;
  std::optional<std::string> transcript_;
  std::unique_ptr<OrbSession> session_;
  std::unique_ptr<OrbView> view_;
};

TEST_F(OrbVoiceViewTest, DictationListensThenWritesDown) {
  for (const bool dark : {false, true}) {
    Theme::setAppearance(view_.get(), dark ? Appearance::dark : Appearance::light);
    session_->startRecording();
    ASSERT_TRUE(waitUntil([&] { return session_->isListening(); }));
    speakLevels();
    settle();
    VoiceActivity& voice = *prompt().voiceActivity();
    EXPECT_TRUE(voice.isVisible());
    EXPECT_FALSE(prompt().edit()->isVisible());
    EXPECT_EQ(voice.text(), "Listening");
    EXPECT_EQ(voice.elapsedShown(), "0:07");
    EXPECT_TRUE(voice.bars().isLive());
    EXPECT_EQ(voice.bars().levels().back(), wave(VoiceActivity::kBars - 1)) << "the newest level on the right";
    EXPECT_EQ(prompt().activityRule()->state(), ActivityRule::State::listening);
    EXPECT_TRUE(prompt().talkButton()->isVisible());
    EXPECT_TRUE(prompt().micButton()->isVisible());
    picture("listening", dark);

    session_->finishRecording(false);
    ASSERT_TRUE(session_->isTranscribing());
    settle();
    EXPECT_EQ(voice.text(), "Transcribing") << "no note from the service yet";
    EXPECT_EQ(voice.elapsedShown(), "") << "no timer while writing down";
    EXPECT_FALSE(voice.bars().isLive()) << "the idle wave";
    EXPECT_FALSE(prompt().talkButton()->isVisible());
    EXPECT_FALSE(prompt().micButton()->isVisible());
    EXPECT_EQ(prompt().activityRule()->state(), ActivityRule::State::working);
    picture("transcribing", dark);
    note_("Downloading speech model…");
    QCoreApplication::processEvents();
    EXPECT_EQ(voice.text(), "Downloading speech model…");

    session_->stop();
    settle();
    EXPECT_FALSE(voice.isVisible());
    EXPECT_TRUE(prompt().edit()->isVisible());
  }
}

TEST_F(OrbVoiceViewTest, ASpokenConversationListensAndReadsTheAnswerAloud) {
  kit_->backend = std::make_shared<test::ScriptedBackend>(std::vector<test::ScriptedBackend::Script>{
      test::ScriptedBackend::answer({"It's a quarter past one. ", "Anything else?"})});
  transcript_ = "what time is it";
  for (const bool dark : {false, true}) {
    Theme::setAppearance(view_.get(), dark ? Appearance::dark : Appearance::light);
    session_->beginConversation();
    ASSERT_TRUE(waitUntil([&] { return session_->isListening(); }));
    speakLevels();
    settle();
    ConversationStrip* strip = view_->conversationStrip();
    ASSERT_TRUE(strip);
    EXPECT_TRUE(strip->isVisible());
    EXPECT_EQ(strip->status(), "Listening… pause when you're done");
    EXPECT_FALSE(prompt().talkButton()->isVisible()) << "the strip ends the conversation";
    picture("conversation", dark);

    // The pause sends the question; the answer is read aloud.
    session_->finishRecording(true);
    ASSERT_TRUE(waitUntil([&] { return !session_->isRunning() && speech_->speakingID(); }));
    for (int i = 0; i < SpeakButton::kBars; ++i) speech_->feed(wave(i + 3));
    settle();
    EXPECT_EQ(strip->status(), "Speaking · click to interrupt");
    EXPECT_EQ(speech_->speakingID(), session_->turns().back().id);
    // The footer's button (others may be on their way out).
    SpeakButton* speak = nullptr;
    for (SpeakButton* button : view_->findChildren<SpeakButton*>()) {
      if (button->isVisible()) speak = button;
    }
    ASSERT_TRUE(speak);
    EXPECT_EQ(speak->label(), "Reading aloud");
    EXPECT_EQ(speak->toolTip(), "Stop reading");
    ASSERT_TRUE(speak->bars());
    EXPECT_TRUE(speak->bars()->isLive());
    picture("reading", dark);
    speech_->loading(true);
    settle();
    EXPECT_EQ(speak->label(), "Preparing voice");
    EXPECT_FALSE(speak->bars()->isLive());
    picture("preparing", dark);

    session_->endConversation();
    settle();
    EXPECT_FALSE(strip->isVisible());
    EXPECT_FALSE(speech_->speakingID()) << "ending the conversation stops the reading";
    EXPECT_EQ(speak->label(), "");
    EXPECT_EQ(speak->toolTip(), "Read aloud");
    session_->startNewChat();
    settle();
  }
}

}  // namespace
}  // namespace velmo
