#include "app/voice/dictate_anywhere.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <filesystem>
#include <fstream>

#include "app/foundation/app_settings.h"
#include "app/foundation/assistant_status.h"
#include "app/voice/dictation_tidy.h"
#include "app/voice/voice_recorder.h"
#include "platform/accessibility_reader.h"
#include "qt/settings_kit.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using Phase = DictateAnywhere::Phase;
using Sound = SoundDesign::Sound;
using namespace std::chrono_literals;

constexpr unsigned long kAltR = 0xffea;
constexpr unsigned long kSuperR = 0xffec;
constexpr unsigned long kEscape = 0xff1b;
constexpr unsigned kRightAltCode = 108;

// A recorder without a microphone: the test says when a start is confirmed,
// and a stop hands over a real (tiny) file unless the take was "short".
class StubRecorder : public VoiceRecorder {
 public:
  void start(std::function<void(std::optional<std::string>)> done) override {
    ++starts;
    pending = std::move(done);
    if (autoConfirm) confirm();
  }
  void confirm(std::optional<std::string> error = std::nullopt) {
    auto done = std::move(pending);
    pending = nullptr;
    if (!error) recording = true;
    if (done) done(error);
  }
  std::optional<std::string> stop() override {
    recording = false;
    if (tooShort) return std::nullopt;
    const std::string file = testing::testHome() + "/take-" + std::to_string(starts) + ".m4a";
    std::ofstream(file) << "audio";
    files.push_back(file);
    return file;
  }
  void cancel() override {
    ++cancels;
    recording = false;
  }
  // The recording ends by itself, as the platform recorder tells it.
  void reachLimit() {
    if (onLimitReached) onLimitReached();
  }
  void loseInput() {
    if (onInputLost) onInputLost();
  }

  bool autoConfirm = true;
  bool tooShort = false;
  bool recording = false;
  int starts = 0;
  int cancels = 0;
  std::function<void(std::optional<std::string>)> pending;
  std::vector<std::string> files;
};

class DictateAnywhereTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string file = testing::testHome() + "/dictation.json";
    std::filesystem::remove(file);
    settings = std::make_unique<AppSettings>(UserDefaults(file), testing::testHome());
    settings->setDictateAnywhere(true);
    recorder = new StubRecorder;

    DictateAnywhere::Services s;
    s.accessibilityTrusted = [this] { return trusted; };
    s.listenKeys = [this](TypedKeys::KeyHandler) {
      ++subscriptions;
      // A real subscription needs an X display; the tests feed handle().
      return std::unique_ptr<TypedKeys::Subscription>();
    };
    s.currentTarget = [this] { return target; };
    s.transcribe = [this](const std::string& file, std::function<void(std::string)> onNote,
                          std::function<void(Transcription::Result)> done) {
      transcribed.push_back(file);
      note = std::move(onNote);
      finishTranscription = std::move(done);
    };
    s.providerReady = [this] { return providerReady; };
    s.refusal = [this] { return refusal; };
    s.complete = [this](std::string instructions, std::string prompt, std::function<void(AIText::Result)> done) {
      tidyInstructions = instructions;
      tidyPrompt = prompt;
      answer = std::move(done);
      return std::shared_ptr<AIText::Call>();
    };
    s.findFocus = [this](const CapturedContext&) { return focusLater; };
    s.refocus = [this](const CapturedContext&, std::function<void(bool)> done) { done(comesToFront); };
    s.paste = [this](std::string text, const CapturedContext&, std::function<void(bool)> done) {
      pasted.push_back(text);
      done(pasteSent);
    };
    s.copy = [this](const std::string& text, const CapturedContext&) { copied.push_back(text); };
    s.ownProcessID = kOwnProcess;
    s.typeHere = [this](const std::string& text) {
      typedHere.push_back(text);
      return widgetTakesText;
    };
    s.play = [this](Sound sound) { sounds.push_back(sound); };
    s.stopReadAloud = [this] { ++readAloudStops; };
    s.orbVisible = [] { return false; };
    s.showBar = [this] { ++barShows; };
    s.hideBar = [this] { ++barHides; };
    dictation = std::make_unique<DictateAnywhere>(*settings, s, recorder);
    recorder->setParent(dictation.get());
    dictation->setClock([this] { return now; });

    target.app = RunningApplication{};
    target.app->processIdentifier = 4242;
    target.app->bundleIdentifier = "org.velmo.fixture";
    target.focusedElement = InMemoryElement::make(AccessibleRole::textArea);
    dictation->update();
  }

  // The controller calls back into the members below while it goes.
  void TearDown() override { dictation.reset(); }

  static TypedKeys::Key key(bool down, unsigned long keysym, unsigned keycode, bool modifier) {
    TypedKeys::Key k;
    k.down = down;
    k.keysym = keysym;
    k.keycode = keycode;
    k.isModifier = modifier;
    return k;
  }
  void press(bool secure = false) {
    auto k = key(true, kAltR, kRightAltCode, true);
    k.secure = secure;
    dictation->handle(k);
  }
  void release() { dictation->handle(key(false, kAltR, kRightAltCode, true)); }
  void type(unsigned long keysym = 0x61, unsigned keycode = 38) {
    dictation->handle(key(true, keysym, keycode, false));
    dictation->handle(key(false, keysym, keycode, false));
  }
  void later(std::chrono::milliseconds step) { now += step; }
  bool waitPhase(const Phase& phase, int ms = 5000) {
    return testing::waitFor([&] { return dictation->phase() == phase; }, ms);
  }
  // Holds the key until hold mode records.
  void holdToRecord() {
    press();
    ASSERT_TRUE(waitPhase(Phase::listening(false)));
  }
  // Taps the key twice: hands-free recording.
  void tapTwice() {
    later(5s);
    press();
    later(100ms);
    release();
    later(100ms);
    press();
  }

  std::unique_ptr<AppSettings> settings;
  StubRecorder* recorder = nullptr;
  std::unique_ptr<DictateAnywhere> dictation;
  DictateAnywhere::Clock::time_point now = DictateAnywhere::Clock::time_point{} + 1000s;
  CapturedContext target;
  bool trusted = true;
  bool providerReady = false;
  std::optional<std::string> refusal;
  bool comesToFront = true;
  bool pasteSent = true;
  AccessibleElementRef focusLater;
  int subscriptions = 0;
  std::vector<std::string> transcribed;
  std::function<void(std::string)> note;
  std::function<void(Transcription::Result)> finishTranscription;
  std::string tidyInstructions, tidyPrompt;
  std::function<void(AIText::Result)> answer;
  static constexpr std::int64_t kOwnProcess = 777;
  bool widgetTakesText = true;
  std::vector<std::string> pasted, copied, typedHere;
  std::vector<Sound> sounds;
  int readAloudStops = 0, barShows = 0, barHides = 0;
};

TEST_F(DictateAnywhereTest, HoldingTheKeyRecordsAndLettingGoPastesTheTranscript) {
  holdToRecord();
  EXPECT_EQ(recorder->starts, 1);
  EXPECT_EQ(readAloudStops, 1);
  EXPECT_EQ(barShows, 1);
  EXPECT_EQ(AssistantStatus::shared().phase(), AssistantStatus::Phase::recording);
  release();
  EXPECT_EQ(dictation->phase(), Phase::transcribing("Transcribing"));
  EXPECT_EQ(AssistantStatus::shared().phase(), AssistantStatus::Phase::transcribing);
  ASSERT_EQ(transcribed.size(), 1u);
  note("Downloading speech model…");
  EXPECT_EQ(dictation->phase(), Phase::transcribing("Downloading speech model…"));
  finishTranscription({std::string("hello there"), std::nullopt});
  EXPECT_EQ(dictation->phase(), Phase::inserted());
  EXPECT_EQ(pasted, std::vector<std::string>{"hello there"});
  EXPECT_TRUE(copied.empty());
  EXPECT_EQ(sounds, (std::vector<Sound>{Sound::send, Sound::insert}));
  EXPECT_FALSE(std::filesystem::exists(transcribed[0])) << "the recording is deleted after use";
  EXPECT_EQ(AssistantStatus::shared().phase(), AssistantStatus::Phase::ready);
  ASSERT_TRUE(waitPhase(Phase::idle()));
  EXPECT_EQ(AssistantStatus::shared().phase(), AssistantStatus::Phase::idle);
  EXPECT_GE(barHides, 1);
}

// Velmo's own window (the feature guide's practice field) is never pasted
// into through the bus: its focused widget takes the text in the process.
TEST_F(DictateAnywhereTest, InThisAppsOwnWindowTheFocusedWidgetTakesTheText) {
  for (const bool takes : {true, false}) {
    SCOPED_TRACE(takes);
    widgetTakesText = takes;
    typedHere.clear();
    pasted.clear();
    copied.clear();
    sounds.clear();
    target.app->processIdentifier = kOwnProcess;
    target.focusedElement = nullptr;
    holdToRecord();
    release();
    finishTranscription({std::string("hello there"), std::nullopt});
    EXPECT_EQ(typedHere, std::vector<std::string>{"hello there"});
    EXPECT_TRUE(pasted.empty());
    EXPECT_EQ(dictation->phase(), takes ? Phase::inserted() : Phase::copied());
    EXPECT_EQ(copied.empty(), takes);
    EXPECT_EQ(sounds.back(), takes ? Sound::insert : Sound::copy);
    ASSERT_TRUE(waitPhase(Phase::idle()));
    later(5s);
  }
}

TEST_F(DictateAnywhereTest, ADoubleTapDictatesHandsFreeUntilTheNextPress) {
  press();
  later(100ms);
  release();
  later(300ms);
  press();
  EXPECT_EQ(dictation->phase(), Phase::listening(true));
  later(100ms);
  release();
  EXPECT_EQ(dictation->phase(), Phase::listening(true)) << "letting go of the second press keeps recording";
  type();
  EXPECT_EQ(dictation->phase(), Phase::listening(true)) << "typing does not stop hands-free dictation";
  later(2s);
  press();
  EXPECT_EQ(dictation->phase(), Phase::transcribing("Transcribing"));
  release();
}

TEST_F(DictateAnywhereTest, TapsTooFarApartOrHeldTooLongAreNoDoubleTap) {
  struct Case {
    const char* what;
    std::chrono::milliseconds down, gap;
  };
  for (const Case& c : {Case{"second press 0.5 s after the tap", 100ms, 500ms},
                        Case{"first press held 0.3 s", 300ms, 100ms}}) {
    SCOPED_TRACE(c.what);
    dictation->cancel();
    later(5s);
    press();
    later(c.down);
    release();  // stops the real hold timer before it fires
    dictation->cancel();
    later(c.gap);
    press();
    EXPECT_EQ(dictation->phase(), Phase::idle());
    release();
  }
}

TEST_F(DictateAnywhereTest, AnotherKeyWhileHeldStartsNothingAndCancelsHoldMode) {
  press();
  type();
  EXPECT_FALSE(testing::waitFor([&] { return recorder->starts > 0; }, 600)) << "no recording after Alt plus a letter";
  release();

  holdToRecord();
  type();
  EXPECT_EQ(dictation->phase(), Phase::idle());
  EXPECT_EQ(recorder->cancels, 1);
  release();
  EXPECT_TRUE(transcribed.empty());
  EXPECT_EQ(sounds, std::vector<Sound>{Sound::send});
}

TEST_F(DictateAnywhereTest, EscapeDropsTheDictationAndNothingIsTyped) {
  for (const char* stage : {"listening", "transcribing", "polishing"}) {
    SCOPED_TRACE(stage);
    providerReady = true;
    settings->setDictationCleanup(true);
    later(5s);
    holdToRecord();
    if (std::string(stage) != "listening") {
      release();
      if (std::string(stage) == "polishing") finishTranscription({std::string("draft"), std::nullopt});
    }
    dictation->handle(key(true, kEscape, 9, false));
    EXPECT_EQ(dictation->phase(), Phase::idle());
    if (std::string(stage) == "listening") release();
    if (finishTranscription) finishTranscription({std::string("late"), std::nullopt});
    if (answer) answer({std::string("late answer"), std::nullopt});
    finishTranscription = nullptr;
    answer = nullptr;
  }
  EXPECT_TRUE(pasted.empty());
  EXPECT_TRUE(copied.empty());
}

TEST_F(DictateAnywhereTest, APasteThatSentNoKeySaysCopied) {
  struct Case {
    const char* what;
    bool element, front, sent;
  };
  for (const Case& c : {Case{"no focused element", false, true, true}, Case{"the app stays behind", true, false, true},
                        Case{"the app lost the front before Ctrl+V", true, true, false}}) {
    SCOPED_TRACE(c.what);
    if (!c.element) target.focusedElement = nullptr;
    comesToFront = c.front;
    pasteSent = c.sent;
    sounds.clear();
    copied.clear();
    later(5s);
    holdToRecord();
    release();
    finishTranscription({std::string("to the clipboard"), std::nullopt});
    EXPECT_EQ(dictation->phase(), Phase::copied());
    EXPECT_EQ(sounds.back(), Sound::copy);
    // Ctrl+V that never went leaves the text on the clipboard already.
    EXPECT_EQ(copied.size(), c.sent ? 1u : 0u);
    target.focusedElement = InMemoryElement::make(AccessibleRole::textArea);
  }
}

TEST_F(DictateAnywhereTest, TheFocusHiddenByTheKeysGrabIsLookedUpAgainAtDelivery) {
  target.focusedElement = nullptr;
  focusLater = InMemoryElement::make(AccessibleRole::textArea);
  holdToRecord();
  release();
  finishTranscription({std::string("found it"), std::nullopt});
  EXPECT_EQ(dictation->phase(), Phase::inserted());
  EXPECT_EQ(pasted, std::vector<std::string>{"found it"});
}

TEST_F(DictateAnywhereTest, TurningTheFeatureOffWhileListeningStopsTheMicrophone) {
  for (const char* how : {"feature off", "permission lost"}) {
    SCOPED_TRACE(how);
    settings->setDictateAnywhere(true);
    trusted = true;
    dictation->update();
    tapTwice();
    ASSERT_EQ(dictation->phase(), Phase::listening(true));
    const int cancels = recorder->cancels;
    if (std::string(how) == "feature off")
      settings->setDictateAnywhere(false);
    else
      trusted = false;
    dictation->update();
    EXPECT_EQ(dictation->phase(), Phase::idle());
    EXPECT_EQ(recorder->cancels, cancels + 1);
    EXPECT_FALSE(recorder->recording);
    EXPECT_FALSE(dictation->monitoredKey());
    release();
  }
}

TEST_F(DictateAnywhereTest, KeysInAPasswordFieldAreNotLookedAt) {
  press(/*secure=*/true);
  EXPECT_FALSE(testing::waitFor([&] { return recorder->starts > 0; }, 600));
  // A hold that a password field interrupts ends without a recording.
  holdToRecord();
  press(/*secure=*/true);
  EXPECT_EQ(dictation->phase(), Phase::idle());
  release();
}

TEST_F(DictateAnywhereTest, AStopDuringTheStartIsKeptAndAShortTakeIsDroppedSilently) {
  recorder->autoConfirm = false;
  recorder->tooShort = true;
  holdToRecord();
  release();
  EXPECT_EQ(dictation->phase(), Phase::listening(false)) << "the stop waits for the start";
  recorder->confirm();
  EXPECT_EQ(dictation->phase(), Phase::idle());
  EXPECT_EQ(sounds, std::vector<Sound>{Sound::send});
  EXPECT_TRUE(transcribed.empty());
}

TEST_F(DictateAnywhereTest, FailuresShowTheirSentenceWithTheErrorCue) {
  recorder->autoConfirm = false;
  holdToRecord();
  recorder->confirm(std::string(VoiceRecorder::startFailed));
  EXPECT_EQ(dictation->phase(), Phase::failed("Couldn't start recording."));
  EXPECT_EQ(sounds.back(), Sound::error);
  EXPECT_EQ(AssistantStatus::shared().phase(), AssistantStatus::Phase::error);
  release();

  recorder->autoConfirm = true;
  later(5s);
  holdToRecord();
  release();
  finishTranscription({std::nullopt, std::string("The transcription failed.")});
  EXPECT_EQ(dictation->phase(), Phase::failed("The transcription failed."));
  ASSERT_TRUE(waitPhase(Phase::idle(), 8000)) << "a failure stays 3.5 s";
}

// A recording that ends by itself while its key is still held (the time
// limit, a microphone gone): the bar says why at once, the text waits until
// the key is up (a paste while it is held would reach the app as the key's
// own shortcut), and the delivery still says why it was cut short.
TEST_F(DictateAnywhereTest, ARecordingCutWhileTheKeyIsHeldSaysWhyAndPastesOnceTheKeyIsUp) {
  struct Case {
    const char* name;
    bool lost;
    std::string note;
  };
  for (const Case& c : {Case{"the time limit", false, "Recording stopped at its 2:00 limit."},
                        Case{"the microphone gone", true, "The microphone went away."}}) {
    SCOPED_TRACE(c.name);
    pasted.clear();
    later(5s);
    holdToRecord();
    c.lost ? recorder->loseInput() : recorder->reachLimit();
    EXPECT_EQ(dictation->phase(), Phase::transcribing(c.note));
    finishTranscription({std::string("hello there"), std::nullopt});
    EXPECT_TRUE(pasted.empty()) << "nothing while the key is held";
    EXPECT_EQ(dictation->phase(), Phase::transcribing(c.note));
    release();
    EXPECT_EQ(pasted, std::vector<std::string>{"hello there"});
    Phase inserted = Phase::inserted();
    inserted.text = "Inserted. " + c.note;
    EXPECT_EQ(dictation->phase(), inserted);
    EXPECT_EQ(sounds.back(), Sound::insert);
    dictation->cancel();
  }

  // Hands-free, nothing is held: the text goes at once, and the clipboard's
  // hint says what happened too.
  pasteSent = false;
  tapTwice();
  release();
  ASSERT_EQ(dictation->phase(), Phase::listening(true));
  recorder->loseInput();
  finishTranscription({std::string("hello there"), std::nullopt});
  Phase copiedPhase = Phase::copied();
  copiedPhase.text = "Copied. The microphone went away. Press Ctrl+V to paste";
  EXPECT_EQ(dictation->phase(), copiedPhase);

  // Words waiting for a key-up that can no longer be seen (the feature
  // turned off meanwhile) are not held back.
  pasteSent = true;
  pasted.clear();
  dictation->cancel();
  later(5s);
  holdToRecord();
  recorder->reachLimit();
  finishTranscription({std::string("still mine"), std::nullopt});
  EXPECT_TRUE(pasted.empty());
  settings->setDictateAnywhere(false);
  dictation->update();
  EXPECT_EQ(pasted, std::vector<std::string>{"still mine"});
}

TEST_F(DictateAnywhereTest, AMicrophoneGoneBeforeAnyWordsIsAFailureNotSilence) {
  for (const bool shortTake : {false, true}) {
    SCOPED_TRACE(shortTake ? "under 0.4 s" : "nothing recognised");
    recorder->tooShort = shortTake;
    sounds.clear();
    later(5s);
    holdToRecord();
    recorder->loseInput();
    if (!shortTake) finishTranscription({std::string(), std::nullopt});
    EXPECT_EQ(dictation->phase(), Phase::failed("The microphone went away."));
    EXPECT_EQ(sounds.back(), Sound::error);
    release();
    dictation->cancel();
  }
}

// Words that could not become text (another language than this computer
// recognises) are not asked for: the key press says why, whole, and nothing
// is recorded.
TEST_F(DictateAnywhereTest, ARefusalIsSaidAtTheKeyPressAndNothingIsRecorded) {
  refusal = "On-device dictation doesn't support German (Germany) yet. Pick another language in Settings → Voice, or "
            "use OpenAI.";
  press();
  ASSERT_TRUE(waitPhase(Phase::failed(*refusal)));
  EXPECT_EQ(recorder->starts, 0);
  EXPECT_EQ(sounds, std::vector<Sound>{Sound::error});
  EXPECT_EQ(barShows, 1);
  release();
  EXPECT_EQ(dictation->phase(), Phase::failed(*refusal)) << "letting go changes nothing";
}

// A terminal is told by its own paste keys (its Ctrl+V reaches the
// program): Shift+Insert in xterm and in a terminal known only as one,
// Ctrl+Shift+V in the desktops' terminals. It takes the literal style
// whatever its id.
TEST_F(DictateAnywhereTest, ATerminalGetsItsOwnPasteKeysAndTheLiteralStyle) {
  target.app->bundleIdentifier = "debian-xterm";
  EXPECT_EQ(dictation->styleFor(target), WritingStyle::literal);
  struct Case {
    std::string windowClass, categories, keys;
  };
  for (const Case& c : {Case{"XTerm", "System;TerminalEmulator;", "Shift+Insert"},
                        Case{"UnknownTerm", "System;TerminalEmulator;", "Shift+Insert"},
                        Case{"Xfce4-terminal", "", "Ctrl+Shift+V"}}) {
    SCOPED_TRACE(c.windowClass);
    target.app->bundleIdentifier = "org.example." + c.windowClass;
    target.app->windowClass = c.windowClass;
    target.app->categories = c.categories;
    EXPECT_EQ(dictation->styleFor(target), WritingStyle::literal);
    pasteSent = false;
    later(5s);
    holdToRecord();
    release();
    finishTranscription({std::string("ls -la"), std::nullopt});
    Phase copiedPhase = Phase::copied();
    copiedPhase.text = "Copied. Press " + c.keys + " to paste";
    EXPECT_EQ(dictation->phase(), copiedPhase);
  }
}

// xterm shows nothing on the accessibility bus, yet takes a paste by its
// own key; a read-only field takes none, and the text is copied at once.
TEST_F(DictateAnywhereTest, WhereTheTextCanGoWithoutAFieldToTypeInto) {
  struct Case {
    const char* name;
    std::string windowClass;
    std::shared_ptr<InMemoryElement> element;
    bool pastes;
  };
  auto readOnly = InMemoryElement::make(AccessibleRole::textArea);
  readOnly->stateSet.add(AccessibleState::focused).add(AccessibleState::readOnly).add(AccessibleState::editable);
  auto gtkReadOnly = InMemoryElement::make(AccessibleRole::textField);
  gtkReadOnly->stateSet.add(AccessibleState::focused).add(AccessibleState::focusable);
  const Case cases[] = {
      {"xterm, nothing on the bus", "XTerm", nullptr, true},
      {"an editor, nothing on the bus", "Editor", nullptr, false},
      {"a read-only Qt field", "Editor", readOnly, false},
      {"a read-only GTK field", "Editor", gtkReadOnly, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    target.app->windowClass = c.windowClass;
    target.focusedElement = c.element;
    pasted.clear();
    copied.clear();
    later(5s);
    holdToRecord();
    release();
    finishTranscription({std::string("spoken"), std::nullopt});
    EXPECT_EQ(pasted.size(), c.pastes ? 1u : 0u);
    EXPECT_EQ(copied.size(), c.pastes ? 0u : 1u);
    EXPECT_EQ(dictation->phase().kind, c.pastes ? Phase::Kind::inserted : Phase::Kind::copied);
  }
}

TEST_F(DictateAnywhereTest, AnEmptyTranscriptEndsQuietly) {
  holdToRecord();
  release();
  finishTranscription({std::string(), std::nullopt});
  EXPECT_EQ(dictation->phase(), Phase::idle());
  EXPECT_EQ(sounds, std::vector<Sound>{Sound::send});
  EXPECT_TRUE(pasted.empty());
  EXPECT_TRUE(copied.empty());
}

TEST_F(DictateAnywhereTest, TheTidyUpWritesInTheTargetAppsStyle) {
  settings->setDictationCleanup(true);
  settings->setDictionary({"Velmo", "QA"});
  writing_styles::setStyle(*settings, WritingStyle::polished, AppCategory::code);
  target.app->bundleIdentifier = "org.gnome.Terminal";

  providerReady = false;
  holdToRecord();
  release();
  finishTranscription({std::string("raw words"), std::nullopt});
  EXPECT_TRUE(tidyInstructions.empty()) << "no provider: no tidy-up";
  EXPECT_EQ(pasted.back(), "raw words");

  providerReady = true;
  later(5s);
  holdToRecord();
  release();
  finishTranscription({std::string("um so the build broke"), std::nullopt});
  EXPECT_EQ(dictation->phase(), Phase::polishing());
  EXPECT_EQ(tidyInstructions, DictationTidy::instructions(WritingStyle::polished, {"Velmo", "QA"}));
  EXPECT_EQ(tidyPrompt, "<dictation>\num so the build broke\n</dictation>");
  answer({std::string("<dictation>\nSo the build broke.\n</dictation>"), std::nullopt});
  EXPECT_EQ(pasted.back(), "So the build broke.");

  settings->setMatchAppStyle(false);
  later(5s);
  holdToRecord();
  release();
  finishTranscription({std::string("again"), std::nullopt});
  EXPECT_EQ(tidyInstructions, DictationTidy::instructions(WritingStyle::natural, {"Velmo", "QA"}));
  answer({std::nullopt, std::string("The model failed.")});
  EXPECT_EQ(pasted.back(), "again") << "a failed tidy-up delivers the transcript";
}

TEST_F(DictateAnywhereTest, TheWatchFollowsTheChosenKey) {
  EXPECT_EQ(dictation->monitoredKey(), DictationKey::rightOption);
  EXPECT_EQ(subscriptions, 1);
  dictation->update();
  EXPECT_EQ(subscriptions, 1) << "nothing changes when nothing changed";

  settings->setDictationKey(DictationKey::rightCommand);
  dictation->update();
  press();
  EXPECT_FALSE(testing::waitFor([&] { return recorder->starts > 0; }, 600)) << "Right Alt does nothing now";
  release();

  settings->setDictationKey(DictationKey::fn);
  dictation->update();
  EXPECT_EQ(dictation->monitoredKey(), DictationKey::fn);
  EXPECT_EQ(subscriptions, 2) << "fn never reaches Linux: nothing is watched";
}

}  // namespace
}  // namespace velmo
