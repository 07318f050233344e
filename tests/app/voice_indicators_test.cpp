#include "app/orb/voice_indicators.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <filesystem>

#include "app/foundation/app_settings.h"
#include "app/look/fonts.h"
#include "app/look/key_button.h"
#include "app/look/motion.h"
#include "app/look/theme.h"
#include "app/voice/level_bars.h"
#include "app/voice/speech_player.h"
#include "app/voice/voice_recorder.h"
#include "qt/test_home.h"
#include "qt/wait_until.h"

namespace velmo {
namespace VELMO_UNITY_ID {

// The player's and the recorder's published state, set directly: the views
// only draw what those publish.
class ShownSpeech : public SpeechPlayer {
 public:
  explicit ShownSpeech(Services services) : SpeechPlayer(std::move(services)) {}
  void reading(std::optional<std::string> id, bool loading = false) {
    setSpeakingID(std::move(id));
    setLoading(loading);
  }
  void suggest(std::optional<std::string> language) { setBetterVoiceSuggestion(std::move(language)); }
  void loudness(double level) { setLevel(level); }
  void speak(const std::string&, const std::string&) override {}
  void stop() override { reading(std::nullopt); }
};

class ShownRecorder : public VoiceRecorder {
 public:
  void recording(std::optional<Clock::time_point> since) {
    setRecording(since.has_value());
    setStartedAt(since);
  }
  void loudness(double level) { setLevel(level); }
};

class VoiceIndicatorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Motion::setReduced(true);
    Fonts::installAppFont();
    const std::string file = testing::testHome() + "/indicators.json";
    std::filesystem::remove(file);
    settings = std::make_unique<AppSettings>(UserDefaults(file), testing::testHome());
    SpeechPlayer::Services services;
    services.settings = settings.get();
    services.keys = [] { return ProviderSetup(); };
    services.defaults = &settings->defaults();
    speech = std::make_unique<ShownSpeech>(services);
  }
  void TearDown() override { Motion::setReduced(false); }

  std::unique_ptr<AppSettings> settings;
  std::unique_ptr<ShownSpeech> speech;
};

TEST_F(VoiceIndicatorsTest, TheWorkingRuleRunsAFourDashCometThatLeavesBeforeItComesBack) {
  // 100 points: 16 cells, a cycle of 20 steps at 15 steps a second.
  EXPECT_EQ(ActivityRule::cometCells(100, 0), std::vector<int>{0});
  EXPECT_EQ(ActivityRule::cometCells(100, 3.0 / 15 + 0.01), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(ActivityRule::cometCells(100, 17.0 / 15 + 0.01), (std::vector<int>{14, 15}));
  EXPECT_TRUE(ActivityRule::cometCells(100, 19.0 / 15 + 0.01).empty());
  EXPECT_EQ(ActivityRule::cometCells(100, 20.0 / 15 + 0.01), std::vector<int>{0}) << "the cycle is 1.33 s";
  for (double t = 0; t < 3; t += 0.05) EXPECT_TRUE(ActivityRule::cometCells(5.9, t).empty());
}

// The rule repaints for a change it draws, and for none other: the prompt
// takes and loses the keyboard (idle and focused, both drawn as nothing)
// each time the orb is raised or left, and an orb at rest paints nothing
// for it.
TEST_F(VoiceIndicatorsTest, TheRuleRepaintsOnlyForAChangeItDraws) {
  using S = ActivityRule::State;
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* rule = new ActivityRule(S::idle);
  rule->setClock([] { return 0.0; });
  auto* marker = new QWidget;
  marker->setFixedHeight(4);
  column->addWidget(rule);
  column->addWidget(marker);
  struct Paints : QObject {
    QWidget* rule = nullptr;
    QWidget* marker = nullptr;
    int rulePaints = 0, markerPaints = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++(watched == rule ? rulePaints : markerPaints);
      return false;
    }
  } paints;
  paints.rule = rule;
  paints.marker = marker;
  window.show();
  ASSERT_TRUE(testing::waitUntil([&] { return window.isVisible() && rule->isVisible(); }));
  rule->installEventFilter(&paints);
  marker->installEventFilter(&paints);
  const struct Case {
    S from, to;
    bool paints;
  } cases[] = {
      {S::idle, S::focused, false}, {S::focused, S::idle, false},  {S::idle, S::listening, true},
      {S::listening, S::focused, true}, {S::focused, S::working, true}, {S::working, S::idle, true},
  };
  for (const Case& c : cases) {
    rule->setState(c.from);
    // A marker's paint comes in the window's next paint, with the rule's
    // when it asked for one.
    marker->update();
    ASSERT_TRUE(testing::waitUntil([&] { return paints.markerPaints > 0; }));
    paints.rulePaints = paints.markerPaints = 0;
    rule->setState(c.to);
    marker->update();
    ASSERT_TRUE(testing::waitUntil([&] { return paints.markerPaints > 0; }));
    EXPECT_EQ(paints.rulePaints > 0, c.paints) << int(c.from) << " to " << int(c.to);
    EXPECT_EQ(rule->state(), c.to);
  }
}

TEST_F(VoiceIndicatorsTest, ThinkingDotsFillUpOneByOne) {
  const std::pair<double, int> cases[] = {{0.0, 0}, {0.34, 1}, {0.67, 2}, {1.01, 3}, {1.34, 0}, {2.7, 0}};
  for (const auto& [time, step] : cases) EXPECT_EQ(ThinkingDots::step(time), step) << time;
  ThinkingDots dots;
  dots.setClock([] { return 0.0; });
  EXPECT_EQ(dots.sizeHint(), QSize(18, 4));
}

TEST_F(VoiceIndicatorsTest, TheStripSaysWhereTheConversationIsAndAClickInterruptsTheReading) {
  struct Case {
    bool listening, transcribing, running, speaking;
    const char* text;
  } cases[] = {
      {true, false, false, true, "Listening… pause when you're done"},
      {false, true, false, false, "Writing down what you said…"},
      {false, false, true, true, "Thinking…"},
      {false, false, false, false, "Your turn"},
      {false, false, false, true, "Speaking · click to interrupt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConversationStrip::statusText(c.listening, c.transcribing, c.running, c.speaking), c.text);
  }
  ConversationStrip strip(*speech);
  strip.resize(strip.sizeHint());
  EXPECT_EQ(strip.status(), "Your turn");
  QTest::mouseClick(&strip, Qt::LeftButton, {}, QPoint(5, strip.height() / 2));
  EXPECT_FALSE(speech->speakingID()) << "nothing read: nothing happens";
  speech->reading("turn");
  EXPECT_EQ(strip.status(), "Speaking · click to interrupt");
  QTest::mouseClick(&strip, Qt::LeftButton, {}, QPoint(5, strip.height() / 2));
  EXPECT_FALSE(speech->speakingID());
  QSignalSpy ended(&strip, &ConversationStrip::endRequested);
  strip.endButton().click();
  EXPECT_EQ(ended.size(), 1);
}

TEST_F(VoiceIndicatorsTest, TheSpeakButtonBecomesAPillWhileItsTurnIsRead) {
  int clicks = 0;
  SpeakButton button("turn-1", [&clicks] { ++clicks; }, *speech);
  EXPECT_EQ(button.sizeHint(), QSize(28, 31));
  EXPECT_EQ(button.toolTip(), "Read aloud");
  speech->reading("turn-2");
  EXPECT_FALSE(button.isSpeaking()) << "another turn is read";
  EXPECT_EQ(button.sizeHint(), QSize(28, 31));
  speech->reading("turn-1", true);
  EXPECT_EQ(button.label(), "Preparing voice");
  EXPECT_EQ(button.toolTip(), "Stop reading");
  ASSERT_TRUE(button.bars());
  EXPECT_FALSE(button.bars()->isLive()) << "grey idle bars while fetching";
  speech->reading("turn-1", false);
  EXPECT_EQ(button.label(), "Reading aloud");
  EXPECT_TRUE(button.bars()->isLive());
  EXPECT_EQ(button.bars()->count(), 12);
  EXPECT_EQ(button.sizeHint().height(), 28);
  button.click();
  EXPECT_EQ(clicks, 1);
}

TEST_F(VoiceIndicatorsTest, TheBetterVoiceTipShowsOnlyWithASuggestionAndSomewhereToGo) {
  BetterVoiceTip tip(*speech);
  EXPECT_TRUE(tip.isHidden());
  speech->suggest("English (United States)");
  EXPECT_TRUE(tip.isHidden()) << "nowhere to lead: nothing shown";
  int opened = 0;
  tip.setOpenVoiceSettings([&opened] { ++opened; });
  EXPECT_FALSE(tip.isHidden());
  EXPECT_EQ(tip.text(), "Sound more natural: read English (United States) aloud with an OpenAI voice.");
  tip.settingsButton().click();
  EXPECT_EQ(opened, 1);
  EXPECT_FALSE(speech->betterVoiceSuggestion());
  EXPECT_TRUE(tip.isHidden());
  speech->suggest("German");
  tip.dismissButton().click();
  EXPECT_EQ(opened, 1);
  EXPECT_FALSE(speech->betterVoiceSuggestion());
}

// The tip's suggestion is used up only once a tip really showed it, and a
// tip made without an opener of its own leads where the app says.
TEST_F(VoiceIndicatorsTest, TheBetterVoiceTipIsUsedUpOnlyWhenShownAndOpensTheDefaultPlace) {
  speech->suggest("German");
  {
    BetterVoiceTip hidden(*speech);
    EXPECT_TRUE(hidden.isHidden());
  }
  EXPECT_FALSE(settings->defaults().boolValue(SpeechPlayer::kTipShownKey));

  int opened = 0;
  BetterVoiceTip::setDefaultOpener([&opened] { ++opened; });
  BetterVoiceTip tip(*speech);
  BetterVoiceTip::setDefaultOpener({});
  EXPECT_FALSE(tip.isHidden());
  EXPECT_TRUE(settings->defaults().boolValue(SpeechPlayer::kTipShownKey));
  tip.settingsButton().click();
  EXPECT_EQ(opened, 1);
}

TEST_F(VoiceIndicatorsTest, VoiceActivityListensWithATimerAndTranscribesWithANote) {
  ShownRecorder recorder;
  VoiceActivity activity(recorder);
  EXPECT_EQ(activity.text(), "Listening");
  EXPECT_TRUE(activity.bars().isLive());
  const auto start = VoiceRecorder::Clock::now();
  activity.setNow([start] { return start + std::chrono::milliseconds(83400); });
  recorder.recording(start);
  EXPECT_EQ(activity.elapsedShown(), "1:23");
  recorder.loudness(0.5);
  EXPECT_DOUBLE_EQ(activity.bars().levels().back(), 0.5);
  activity.setTranscribingNote("Downloading speech model…");
  EXPECT_EQ(activity.text(), "Downloading speech model…");
  EXPECT_FALSE(activity.bars().isLive()) << "the idle wave";
  const std::pair<double, const char*> times[] = {{0, "0:00"}, {7.9, "0:07"}, {83, "1:23"}, {-3, "0:00"}, {600, "10:00"}};
  for (const auto& [seconds, text] : times) EXPECT_EQ(VoiceActivity::elapsedText(seconds), text);
}

// Every view in both appearances, empty and full, as pictures in the build
// folder (look/ beside the test) to look at; a few key pixels are checked.
QString outputPath(const QString& name) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/look");
  QDir().mkpath(dir);
  return dir + QLatin1Char('/') + name;
}

TEST_F(VoiceIndicatorsTest, RendersEveryViewLightAndDark) {
  ShownRecorder recorder;
  const auto start = VoiceRecorder::Clock::now();
  for (const bool dark : {false, true}) {
    const Appearance appearance = dark ? Appearance::dark : Appearance::light;
    QWidget column;
    Theme::setAppearance(&column, appearance);
    column.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&column);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(14);
    const auto caption = [&](const QString& text) {
      auto* label = new QLabel(text, &column);
      label->setTextFormat(Qt::PlainText);
      label->setFont(Fonts::monospaced(10));
      layout->addWidget(label);
    };
    caption("ActivityRule idle / listening / working");
    for (auto state : {ActivityRule::State::idle, ActivityRule::State::listening, ActivityRule::State::working}) {
      auto* rule = new ActivityRule(state, &column);
      rule->setClock([] { return 5.0 / 15 + 0.01; });
      rule->setObjectName(QStringLiteral("rule%1").arg(int(state)));
      layout->addWidget(rule);
    }
    caption("ThinkingDots step 0 / 2 / 3");
    auto* dotsRow = new QHBoxLayout;
    for (double t : {0.0, 0.67, 1.01}) {
      auto* dots = new ThinkingDots(&column);
      dots->setClock([t] { return t; });
      dotsRow->addWidget(dots);
    }
    dotsRow->addStretch();
    layout->addLayout(dotsRow);
    caption("VoiceActivity listening / transcribing");
    auto* listening = new VoiceActivity(recorder, std::nullopt,
                                        std::vector<double>{0, .1, .3, .6, .9, .7, .4, .2, .1, 0, .2, .5, .8, 1, .8, .5,
                                                            .3, .2, .4, .6, .5, .3, .1, 0, .2, .4, .3, .1},
                                        &column);
    listening->setNow([start] { return start + std::chrono::seconds(7); });
    layout->addWidget(listening);
    auto* transcribing = new VoiceActivity(recorder, "Writing down what you said…", std::nullopt, &column);
    transcribing->bars().setClock([] { return 1.0; });
    layout->addWidget(transcribing);
    caption("ConversationStrip");
    auto* strip = new ConversationStrip(*speech, &column);
    strip->setSessionState(true, false, false);
    layout->addWidget(strip);
    caption("SpeakButton face / preparing / reading");
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    auto* face = new SpeakButton("other", {}, *speech, &column);
    buttons->addWidget(face);
    // A second player, fetching, so that both pills show in one picture.
    SpeechPlayer::Services services;
    services.settings = settings.get();
    services.keys = [] { return ProviderSetup(); };
    ShownSpeech fetching(services);
    fetching.reading("loading", true);
    auto* preparing = new SpeakButton("loading", {}, fetching, &column);
    preparing->bars()->setClock([] { return 2.0; });
    buttons->addWidget(preparing);
    auto* reading = new SpeakButton("reading", {}, *speech, &column);
    buttons->addWidget(reading);
    buttons->addStretch();
    layout->addLayout(buttons);
    caption("BetterVoiceTip");
    auto* tip = new BetterVoiceTip(*speech, &column);
    tip->setOpenVoiceSettings([] {});
    layout->addWidget(tip);

    recorder.recording(start);
    speech->suggest("English (United States)");
    speech->reading("reading", false);
    for (double level : {0.2, 0.5, 0.9, 0.6, 0.3, 0.8, 1.0, 0.4}) speech->loudness(level);
    // The tip's text wraps: the column is as tall as its width needs.
    column.resize(560, layout->totalHeightForWidth(560));
    column.show();
    const QImage image = column.grab().toImage();
    ASSERT_TRUE(image.save(outputPath(dark ? "voice-indicators-dark.png" : "voice-indicators-light.png")));

    const auto center = [&](QWidget* w) { return w->mapTo(&column, w->rect().center()); };
    EXPECT_EQ(image.pixel(center(column.findChild<ActivityRule*>("rule2"))), Theme::signal.resolved(appearance).rgb())
        << "the listening rule is orange";
    EXPECT_EQ(image.pixel(center(column.findChild<ActivityRule*>("rule0"))), Theme::paper.resolved(appearance).rgb())
        << "the idle rule draws nothing";
    const QPoint faceCenter = center(face);
    EXPECT_EQ(image.pixel(faceCenter + QPoint(-10, -10)), Theme::paper.resolved(appearance).rgb())
        << "the speaker key's paper face";
    column.hide();
    speech->reading(std::nullopt);
    speech->suggest(std::nullopt);
    recorder.recording(std::nullopt);
  }
}

}  // namespace
}  // namespace velmo
