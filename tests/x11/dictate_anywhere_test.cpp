// Dictation into a real app in the headless X session: the dictation key
// pressed through XTest, a spoken recording on a private sound server's
// microphone, recognition on this computer, and the text typed into the Qt
// fixture.
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <algorithm>
#include <filesystem>

#include "app/foundation/app_settings.h"
#include "app/look/key_button.h"
#include "app/voice/dictate_anywhere.h"
#include "app/voice/dictation_bar.h"
#include "app/voice/dictation_tidy.h"
#include "app/voice/voice_recorder.h"
#include "desktop_helpers.h"
#include "hand_typing.h"
#include "platform/audio_recorder.h"
#include "process_setup.h"
#include "pulse/pulse_server.h"
#include "replay_server.h"
#include "typed_keys_helpers.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

using Phase = DictateAnywhere::Phase;
using namespace std::chrono_literals;
constexpr const char* kMicrophone = "velmo_mic";
// Recognition on this computer takes a few seconds of CPU: on a loaded
// machine that is many more seconds of wall time.
constexpr std::chrono::milliseconds kRecognised = 150s;
const std::string kGoForward = "/usr/share/pocketsphinx/test/data/goforward.raw";

PulseServer* gPulse = nullptr;

class PulseEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    AudioRecorder::shutdown();
    delete gPulse;
    gPulse = nullptr;
  }
};
VELMO_PROCESS_SETUP(startSoundServer) { ::testing::AddGlobalTestEnvironment(new PulseEnvironment); }

std::string answerStream(const std::string& text) {
  const std::string quoted = JSON(text).encodedOrThrow();
  return "event: response.created\ndata: {\"type\":\"response.created\",\"response\":{\"id\":\"resp_1\"}}\n\n"
         "event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\",\"delta\":" +
         quoted +
         "}\n\n"
         "event: response.output_item.done\ndata: {\"type\":\"response.output_item.done\",\"item\":{\"id\":\"m1\","
         "\"type\":\"message\",\"role\":\"assistant\",\"content\":[{\"type\":\"output_text\",\"text\":" +
         quoted +
         "}]}}\n\n"
         "event: response.completed\ndata: {\"type\":\"response.completed\",\"response\":{\"id\":\"resp_1\","
         "\"status\":\"completed\"}}\n\n";
}

class DesktopDictation : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gPulse) {
      gPulse = new PulseServer;
      ASSERT_TRUE(gPulse->isRunning()) << gPulse->log();
      gPulse->exportEnvironment();
      ASSERT_TRUE(gPulse->addSpeechSource(kMicrophone));
      ASSERT_TRUE(gPulse->setDefaultSource(kMicrophone));
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string file = std::string(std::getenv("HOME")) + "/dictation-" + info->name() + ".json";
    std::filesystem::remove(file);
    settings = std::make_unique<AppSettings>(UserDefaults(file), std::getenv("HOME"));
    settings->setDictateAnywhere(true);
    settings->setProvider(Provider::openAI);
    setenv("OPENAI_API_KEY", "sk-test", 1);

    auto s = DictateAnywhere::Services::standard();
    s.transcribe = [this](const std::string& file, std::function<void(std::string)> onNote,
                          std::function<void(Transcription::Result)> done) {
      ++fileTranscriptions;
      Transcription::transcribe(file, onDevice(), std::move(onNote), std::move(done));
    };
    s.startLive = [] { return Transcription::startLive(onDevice(), AudioRecorder::kCaptureRate); };
    s.providerReady = [] { return true; };
    s.complete = [this](std::string instructions, std::string prompt, std::function<void(AIText::Result)> done) {
      AIText::Request request = AIText::Request::current(*settings, std::move(instructions), std::move(prompt));
      request.setup.openAIBaseURL = server.baseURL() + "/v1";
      return AIText::complete(std::move(request), std::move(done));
    };
    s.play = [](SoundDesign::Sound) {};
    s.stopReadAloud = [] {};
    s.orbVisible = [] { return false; };
    s.showBar = [this] { bar->show(); };
    s.hideBar = [this] { bar->hide(); };
    dictation = std::make_unique<DictateAnywhere>(*settings, s);
    bar = std::make_unique<DictationBar>(*dictation);
    QObject::connect(dictation.get(), &DictateAnywhere::phaseChanged, [this] {
      const Phase& p = dictation->phase();
      phases += std::to_string(static_cast<int>(p.kind)) + (p.text.empty() ? "" : "(" + p.text + ")") + " ";
    });
  }
  void TearDown() override {
    OnDeviceSpeech::setModules(std::nullopt);
    if (dictation) dictation->cancel();
    bar.reset();
    dictation.reset();
    unsetenv("OPENAI_API_KEY");
    xdotool({"keyup", "Alt_R"});
  }

  // Starts watching once the fixture's field is focused as accessibility
  // sees it.
  void watch() {
    captureFocused(false);
    dictation->update();
    ASSERT_TRUE(dictation->isWatching());
  }
  bool waitPhase(const Phase& phase, std::chrono::milliseconds limit = 30s) {
    return waitUntil([&] { return dictation->phase() == phase; }, limit);
  }
  void speak() {
    const auto speech = gPulse->playIntoSource(kMicrophone, kGoForward);
    ASSERT_TRUE(speech->waitForEnd(60s));
  }
  void doubleTap() { xdotool({"key", "--delay", "60", "Alt_R", "Alt_R"}); }
  // Two taps as a hand makes them: each down 80-120 ms, 200 ms apart.
  void doubleTapByHand() {
    Pace pace;
    pace.gap = 200;
    ASSERT_TRUE(typeByHand("<Alt_R><Alt_R>", pace));
  }
  // Holds the key until the recording runs.
  void holdUntilRecording() {
    watch();
    xdotool({"keydown", "Alt_R"});
    ASSERT_TRUE(waitPhase(Phase::listening(false)));
    ASSERT_TRUE(waitUntil([&] { return dictation->recorder().startedAt().has_value(); }, 30s));
  }
  // Lets go of the key and waits until the words reached the fixture; its
  // text.
  void releaseUntilTyped(QtFixture& fixture, std::string& text) {
    xdotool({"keyup", "Alt_R"});
    ASSERT_TRUE(waitUntil([&] { return dictation->phase().is(Phase::Kind::inserted); }, kRecognised)) << phases;
    ASSERT_TRUE(waitUntil([] { return !ClipboardQueue::shared().busy(); }, 10s));
    ASSERT_TRUE(
        waitUntil([&] { return (text = fixture.state().stringOr("text")).find("forward") != std::string::npos; }, 10s))
        << text;
  }
  static Transcription::Setup onDevice() {
    Transcription::Setup setup;
    setup.engine = VoiceEngine::onDevice;
    setup.language = "en_US";
    return setup;
  }
  // Holds the key over the spoken words and lets go: the text the fixture
  // got, and how long after the release it was on the clipboard.
  void holdAndSpeak(QtFixture& fixture, std::string& text, std::chrono::milliseconds& took) {
    watch();
    // The hand goes on from a word to the key, before the word's last key
    // is up.
    ASSERT_TRUE(typeByHand("so <Alt_R:down>"));
    ASSERT_TRUE(waitPhase(Phase::listening(false)));
    ASSERT_TRUE(waitUntil([&] { return dictation->recorder().startedAt().has_value(); }, 30s));
    ASSERT_TRUE(bar->panel() && bar->panel()->isVisible());
    speak();
    // The text is on the clipboard a moment before Ctrl+V goes to the fixture.
    std::optional<std::chrono::steady_clock::time_point> onClipboard;
    const auto watchClipboard = QObject::connect(&Pasteboard::general(), &Pasteboard::changed, [&onClipboard] {
      if (!onClipboard && Pasteboard::general().string().value_or("").find("forward") != std::string::npos)
        onClipboard = std::chrono::steady_clock::now();
    });
    const auto released = std::chrono::steady_clock::now();
    xdotool({"keyup", "Alt_R"});
    // The fixture is asked (a blocking question) only once it has fetched
    // the text from this process's clipboard.
    const bool inserted = waitUntil([&] { return dictation->phase().is(Phase::Kind::inserted); }, kRecognised);
    QObject::disconnect(watchClipboard);
    ASSERT_TRUE(inserted) << phases;
    ASSERT_TRUE(onClipboard);
    took = std::chrono::duration_cast<std::chrono::milliseconds>(*onClipboard - released);
    ASSERT_TRUE(waitUntil([] { return !ClipboardQueue::shared().busy(); }, 10s));
    ASSERT_TRUE(waitUntil(
        [&] { return (text = fixture.state().stringOr("text")).find("forward") != std::string::npos; }, 10s))
        << text << " / phases " << phases;
  }

  ReplayServer server;
  std::unique_ptr<AppSettings> settings;
  std::unique_ptr<DictateAnywhere> dictation;
  std::unique_ptr<DictationBar> bar;
  std::string phases;  // every phase so far, for failure messages
  int fileTranscriptions = 0;
};

// The platform's module, except that live recognition breaks after the
// first piece of audio.
class BrokenLiveModule final : public OnDeviceSpeech::Module {
 public:
  explicit BrokenLiveModule(std::shared_ptr<OnDeviceSpeech::Module> real) : real_(std::move(real)) {}
  std::string name() const override { return "broken-live"; }
  std::optional<std::string> supportedLocale(const std::string& locale) const override {
    return real_->supportedLocale(locale);
  }
  std::vector<std::string> supportedLocales() const override { return real_->supportedLocales(); }
  bool assetsInstalled(const std::string& locale) const override { return real_->assetsInstalled(locale); }
  std::unique_ptr<OnDeviceSpeech::Analyzer> analyzer(const std::string& locale) override {
    return real_->analyzer(locale);
  }
  std::unique_ptr<OnDeviceSpeech::LiveRecognizer> liveRecognizer(const std::string&) override {
    struct Broken final : OnDeviceSpeech::LiveRecognizer {
      void process(const std::int16_t*, std::size_t, const OnDeviceSpeech::OnResult&) override {
        throw std::runtime_error("decoder lost");
      }
      void finish(const OnDeviceSpeech::OnResult&) override {}
    };
    return std::make_unique<Broken>();
  }

 private:
  std::shared_ptr<OnDeviceSpeech::Module> real_;
};

TEST_F(DesktopDictation, HoldingTheKeyTypesTheSpokenWordsIntoTheFixture) {
  settings->setDictationCleanup(false);
  QtFixture fixture;
  fixture.command("set text ");
  std::string text;
  std::chrono::milliseconds took{};
  ASSERT_NO_FATAL_FAILURE(holdAndSpeak(fixture, text, took));
  std::cout << "[ dictation ] key release to the paste (text on the clipboard, Ctrl+V next): " << took.count()
            << " ms\n";
  EXPECT_NE(text.find("ten"), std::string::npos) << text;
  // The words were recognised while they were spoken, not from the file.
  EXPECT_EQ(fileTranscriptions, 0);
  EXPECT_EQ(dictation->phase(), Phase::inserted());
  EXPECT_EQ(activeWindow(), fixture.window()) << "the bar never took the front";
  EXPECT_TRUE(waitPhase(Phase::idle()));
}

// Into a VTE terminal and into xterm, which the accessibility bus does not
// show at all: each takes the words by its own paste.
TEST_F(DesktopDictation, HoldingTheKeyTypesTheSpokenWordsIntoATerminal) {
  settings->setDictationCleanup(false);
  for (const auto program : {TerminalWindow::Program::xfce4Terminal, TerminalWindow::Program::xterm}) {
    SCOPED_TRACE(TerminalWindow::name(program));
    TerminalWindow terminal({program, TerminalWindow::Input::raw, "Dictation Terminal", {}});
    if (program == TerminalWindow::Program::xterm) {
      dictation->update();
      ASSERT_TRUE(dictation->isWatching());
    } else {
      watch();
    }
    xdotool({"keydown", "Alt_R"});
    ASSERT_TRUE(waitPhase(Phase::listening(false)));
    ASSERT_TRUE(waitUntil([&] { return dictation->recorder().startedAt().has_value(); }, 30s));
    speak();
    xdotool({"keyup", "Alt_R"});
    ASSERT_TRUE(waitUntil([&] { return dictation->phase().is(Phase::Kind::inserted); }, kRecognised)) << phases;
    EXPECT_TRUE(waitUntil([&] { return terminal.received().find("forward") != std::string::npos; }, 10s))
        << terminal.received();
    EXPECT_EQ(terminal.received().find('\x16'), std::string::npos) << "a Ctrl+V reached the program";
    ASSERT_TRUE(waitPhase(Phase::idle()));
  }
}

TEST_F(DesktopDictation, LiveRecognitionThatBreaksFallsBackToTheRecording) {
  settings->setDictationCleanup(false);
  const auto platform = OnDeviceSpeech::modules();
  ASSERT_FALSE(platform.empty());
  OnDeviceSpeech::setModules(std::vector<std::shared_ptr<OnDeviceSpeech::Module>>{
      std::make_shared<BrokenLiveModule>(platform.front())});
  QtFixture fixture;
  fixture.command("set text ");
  std::string text;
  std::chrono::milliseconds took{};
  ASSERT_NO_FATAL_FAILURE(holdAndSpeak(fixture, text, took));
  EXPECT_NE(text.find("ten"), std::string::npos) << text;
  EXPECT_EQ(fileTranscriptions, 1);
}

TEST_F(DesktopDictation, TapTwiceThenStopFromTheBarDeliversTheTidiedText) {
  server.route("POST", "/v1/responses", Reply::eventStream(answerStream("<dictation>\nGo forward ten metres.\n</dictation>")));
  settings->setDictationCleanup(true);
  // The fixture is no app of the list: its window title picks the style.
  QtFixture::Options options;
  options.title = "general – Slack";
  QtFixture fixture(options);
  fixture.command("set text ");
  watch();
  ASSERT_NO_FATAL_FAILURE(doubleTapByHand());
  ASSERT_TRUE(waitPhase(Phase::listening(true)));
  ASSERT_TRUE(waitUntil([&] { return dictation->recorder().startedAt().has_value(); }, 30s));
  speak();
  auto* view = bar->panel()->findChild<DictationBarView*>();
  ASSERT_TRUE(view && view->stopButton()->isVisible());
  view->stopButton()->click();
  ASSERT_TRUE(waitUntil([&] { return dictation->phase().is(Phase::Kind::inserted); }, kRecognised)) << phases;
  ASSERT_TRUE(waitUntil([] { return !ClipboardQueue::shared().busy(); }, 10s));
  ASSERT_TRUE(waitUntil([&] { return fixture.state().stringOr("text") == "Go forward ten metres."; }, 10s))
      << fixture.state().stringOr("text") << " / phases " << phases;
  ASSERT_EQ(server.requestCount(), 1u) << server.requests().size();
  const JSON body = JSON::parse(server.requests()[0].body);
  EXPECT_TRUE(body.stringOr("instructions").ends_with(std::string(DictationTidy::styleLine(WritingStyle::casual))))
      << body.stringOr("instructions");
  ASSERT_TRUE(dictation->target().app);
  EXPECT_EQ(dictation->target().windowTitle, "general – Slack");
  EXPECT_EQ(app_category::of(dictation->target().app->bundleIdentifier, std::nullopt), AppCategory::other)
      << dictation->target().app->bundleIdentifier;
}

TEST_F(DesktopDictation, EscapeCancelsAndNothingIsTyped) {
  QtFixture fixture;
  fixture.command("set text untouched");
  watch();
  doubleTap();
  ASSERT_TRUE(waitPhase(Phase::listening(true)));
  speak();
  xdotool({"key", "Escape"});
  ASSERT_TRUE(waitPhase(Phase::idle()));
  EXPECT_FALSE(dictation->recorder().isRecording());
  waitUntil([] { return false; }, 1500ms);
  EXPECT_EQ(fixture.state().stringOr("text"), "untouched");
}

TEST_F(DesktopDictation, TheTargetAppClosedMidDictationGetsTheTextOnTheClipboard) {
  auto fixture = std::make_unique<QtFixture>();
  watch();
  doubleTap();
  ASSERT_TRUE(waitPhase(Phase::listening(true)));
  ASSERT_TRUE(waitUntil([&] { return dictation->recorder().startedAt().has_value(); }, 30s));
  speak();
  fixture.reset();
  ASSERT_TRUE(dictation->recorder().isRecording()) << phases;
  dictation->finish(true);
  ASSERT_TRUE(waitPhase(Phase::copied(), kRecognised)) << phases;
  // The copy waits its turn behind any paste still borrowing the clipboard.
  ASSERT_TRUE(waitUntil([] { return !ClipboardQueue::shared().busy(); }, 10s));
  const std::string copied = Pasteboard::general().string().value_or("");
  EXPECT_NE(copied.find("forward"), std::string::npos) << copied;
}

TEST_F(DesktopDictation, AltWithAnotherKeyStartsNothingAndNothingIsWatchedInPasswordFields) {
  QtFixture fixture;
  watch();
  xdotool({"keydown", "Alt_R"});
  xdotool({"key", "a"});
  EXPECT_FALSE(waitUntil([&] { return !dictation->phase().is(Phase::Kind::idle); }, 800ms));
  xdotool({"keyup", "Alt_R"});
  // The watch only listens: the app got its Alt+A.
  EXPECT_TRUE(waitUntil([&] { return fixture.state()["keys"].encodedString() == R"(["Alt+A"])"; }, 10s))
      << fixture.state()["keys"].encodedString();

  ASSERT_TRUE(focusPasswordField(fixture));
  xdotool({"keydown", "Alt_R"});
  EXPECT_FALSE(waitUntil([&] { return !dictation->phase().is(Phase::Kind::idle); }, 800ms));
  xdotool({"keyup", "Alt_R"});
}

// The occurrences of `word` in `text`.
int count(const std::string& text, const std::string& word) {
  int n = 0;
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// A USB headset, the default input, is unplugged with the key still held.
// The sound server would carry the recording over to the speakers' monitor:
// the dictation ends there instead, says so, and types what the headset
// heard, but nothing the speakers play afterwards (the same sentence again).
TEST_F(DesktopDictation, AnUnpluggedHeadsetEndsTheDictationAndWhatTheSpeakersPlayIsNotTyped) {
  settings->setDictationCleanup(false);
  ASSERT_TRUE(gPulse->addHeadset("headset"));
  ASSERT_TRUE(gPulse->setDefaultSource("headset"));
  QtFixture fixture;
  fixture.command("set text ");
  ASSERT_NO_FATAL_FAILURE(holdUntilRecording());
  ASSERT_TRUE(gPulse->playIntoSource("headset", kGoForward)->waitForEnd(60s));
  ASSERT_TRUE(gPulse->unplug("headset"));
  ASSERT_TRUE(waitPhase(Phase::transcribing("The microphone went away."))) << phases;
  ASSERT_TRUE(gPulse->play(kGoForward, {"--format=s16le", "--rate=16000", "--channels=1"})->waitForEnd(60s));
  std::string text;
  ASSERT_NO_FATAL_FAILURE(releaseUntilTyped(fixture, text));
  EXPECT_EQ(dictation->phase().text, "Inserted. The microphone went away.");
  EXPECT_EQ(count(text, "forward"), 1) << text;
  ASSERT_TRUE(gPulse->setDefaultSource(kMicrophone));
}

// The sound server restarts mid-dictation (an update, a crash): the words
// heard so far are typed once the key is up, the bar says the microphone
// went away, and the next dictation records on the new server.
TEST_F(DesktopDictation, ASoundServerRestartKeepsTheWordsAndTheNextDictationWorks) {
  settings->setDictationCleanup(false);
  QtFixture fixture;
  fixture.command("set text ");
  ASSERT_NO_FATAL_FAILURE(holdUntilRecording());
  speak();
  ASSERT_TRUE(gPulse->restart()) << gPulse->log();
  ASSERT_TRUE(waitPhase(Phase::transcribing("The microphone went away."))) << phases;
  std::string text;
  ASSERT_NO_FATAL_FAILURE(releaseUntilTyped(fixture, text));
  ASSERT_TRUE(waitPhase(Phase::idle()));

  ASSERT_TRUE(gPulse->addSpeechSource(kMicrophone));
  ASSERT_TRUE(gPulse->setDefaultSource(kMicrophone));
  fixture.command("set text ");
  std::chrono::milliseconds took{};
  ASSERT_NO_FATAL_FAILURE(holdAndSpeak(fixture, text, took));
  EXPECT_EQ(count(text, "forward"), 1) << text;
}

// The key held past the time limit: the bar counts down the last seconds,
// then says the limit was reached; the words come once the key is up (a
// paste while Right Alt is held would reach the app as Alt+V), and the bar
// says again where the recording stopped. The limit is a few seconds, room
// for the words (2.8 s) and a slow start of the recording.
TEST_F(DesktopDictation, HoldingPastTheLimitSaysSoAndTypesOnceTheKeyIsUp) {
  settings->setDictationCleanup(false);
  dictation->recorder().setMaxDurationForTesting(6);
  QtFixture fixture;
  fixture.command("set text ");
  ASSERT_NO_FATAL_FAILURE(holdUntilRecording());
  auto* view = bar->panel()->findChild<DictationBarView*>();
  ASSERT_TRUE(view);
  // Within the last ten seconds from the start.
  ASSERT_TRUE(waitUntil([&] { return view->elapsedText().endsWith(QStringLiteral(" left")); }, 30s))
      << view->elapsedText().toStdString();
  EXPECT_TRUE(view->nearLimit());
  speak();
  ASSERT_TRUE(waitPhase(Phase::transcribing("Recording stopped at its 0:06 limit."), 30s)) << phases;
  EXPECT_EQ(view->lines(), QStringList{QStringLiteral("Recording stopped at its 0:06 limit.")});
  // The words are recognised and wait for the key; nothing reached the app
  // while it is down.
  ASSERT_TRUE(waitUntil([&] { return dictation->waitsForKeyUp(); }, kRecognised)) << phases;
  EXPECT_FALSE(ClipboardQueue::shared().busy());
  EXPECT_EQ(fixture.state().stringOr("text").find("forward"), std::string::npos);
  EXPECT_EQ(dictation->phase(), Phase::transcribing("Recording stopped at its 0:06 limit."));
  std::string text;
  ASSERT_NO_FATAL_FAILURE(releaseUntilTyped(fixture, text));
  EXPECT_EQ(dictation->phase().text, "Inserted. Recording stopped at its 0:06 limit.");
  EXPECT_EQ(fixture.state()["keys"].encodedString(), R"(["Ctrl+V"])") << "the paste went without the held Alt";
}

}  // namespace
}  // namespace velmo::test::x11

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

// On a German desktop, with only this computer's English recogniser, the
// key press says at once, whole, that German cannot be dictated here and
// where to change it; nothing is recorded.
TEST(DesktopDictationLanguage, AnotherLanguageIsRefusedAtTheKeyPress) {
  const std::string file = std::string(std::getenv("HOME")) + "/dictation-german.json";
  std::filesystem::remove(file);
  AppSettings settings(UserDefaults(file), std::getenv("HOME"));
  settings.setDictateAnywhere(true);
  unsetenv("OPENAI_API_KEY");
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale english = icu::Locale::getDefault();
  icu::Locale::setDefault(icu::Locale("de_DE"), status);
  DictateAnywhere::Services s = DictateAnywhere::Services::standard();
  std::unique_ptr<DictationBar> bar;
  s.play = [](SoundDesign::Sound) {};
  s.stopReadAloud = [] {};
  s.orbVisible = [] { return false; };
  s.showBar = [&bar] { bar->show(); };
  s.hideBar = [&bar] { bar->hide(); };
  DictateAnywhere dictation(settings, s);
  bar = std::make_unique<DictationBar>(dictation);
  QtFixture fixture;
  captureFocused(false);
  dictation.update();
  ASSERT_TRUE(dictation.isWatching());
  // The language is named as the desktop names it.
  const std::string refusal =
      "On-device dictation doesn't support Deutsch (Deutschland) yet. Pick another language in Settings → Voice, or "
      "use OpenAI.";
  xdotool({"keydown", "Alt_R"});
  EXPECT_TRUE(waitUntil([&] { return dictation.phase() == DictateAnywhere::Phase::failed(refusal); }, 10s))
      << dictation.phase().text;
  EXPECT_FALSE(dictation.recorder().startedAt()) << "nothing was recorded";
  ASSERT_TRUE(bar->panel() && bar->panel()->isVisible());
  auto* view = bar->panel()->findChild<DictationBarView*>();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->lines().join(QLatin1Char(' ')).toStdString(), refusal);
  xdotool({"keyup", "Alt_R"});
  dictation.cancel();
  icu::Locale::setDefault(english, status);
}

// The style follows the app's own id: a GTK application's id when its
// window names one, else its window class.
TEST(DesktopDictationStyle, TheTargetAppsIDPicksItsWritingStyle) {
  const std::string file = std::string(std::getenv("HOME")) + "/dictation-style.json";
  std::filesystem::remove(file);
  AppSettings settings(UserDefaults(file), std::getenv("HOME"));
  DictateAnywhere dictation(settings, DictateAnywhere::Services{});
  QtFixture fixture;

  CapturedContext target = DictateAnywhere::currentTarget();
  ASSERT_TRUE(target.app);
  EXPECT_EQ(target.windowTitle, "Velmo Fixture");
  EXPECT_EQ(dictation.styleFor(target), WritingStyle::natural) << target.app->bundleIdentifier;

  const auto set = run({"xprop", "-id", std::to_string(fixture.window()), "-f", "_GTK_APPLICATION_ID", "8u", "-set",
                        "_GTK_APPLICATION_ID", "org.gnome.Terminal"});
  ASSERT_EQ(set.status, 0) << set.output.bytes();
  target = DictateAnywhere::currentTarget();
  ASSERT_TRUE(target.app);
  EXPECT_EQ(target.app->bundleIdentifier, "org.gnome.Terminal");
  EXPECT_EQ(dictation.styleFor(target), WritingStyle::literal);
  writing_styles::setStyle(settings, WritingStyle::casual, AppCategory::code);
  EXPECT_EQ(dictation.styleFor(target), WritingStyle::casual);
  settings.setMatchAppStyle(false);
  EXPECT_EQ(dictation.styleFor(target), WritingStyle::natural);
}

}  // namespace
}  // namespace velmo::test::x11
