#include "app/settings/voice_settings.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QTest>
#include <filesystem>

#include "app/foundation/app_settings.h"
#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/look/handheld_toggle.h"
#include "app/look/key_button.h"
#include "app/meetings/translator.h"
#include "app/voice/speech_player.h"
#include "platform/accessibility_reader.h"
#include "app/voice/word_list_editor.h"
#include "qt/settings_kit.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using Readiness = OnDeviceSpeech::Readiness;

// Reads aloud nothing; remembers what it was asked.
class FakePlayer : public SpeechPlayer {
 public:
  explicit FakePlayer(Services services) : SpeechPlayer(std::move(services)) {}
  void speak(const std::string& text, const std::string& id) override {
    spoken = text;
    setSpeakingID(id);
  }
  void stop() override { setSpeakingID(std::nullopt); }
  std::string spoken;
};

class VoiceSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fonts::installAppFont();
    std::filesystem::remove(file);
    settings = std::make_unique<AppSettings>(UserDefaults(file), testing::testHome());
    SpeechPlayer::Services ps;
    ps.settings = settings.get();
    ps.keys = [this] {
      ProviderSetup setup;
      if (key) setup.openAIKey = "sk-test";
      return setup;
    };
    player = std::make_unique<FakePlayer>(ps);
  }
  VoiceSettings::Services services() {
    VoiceSettings::Services s;
    s.isTrusted = [this] { return trusted; };
    s.requestTrust = [] {};
    s.providerReady = [this] { return providerReady; };
    s.hasOpenAIKey = [this] { return key; };
    s.supportedLocales = [] { return std::vector<std::string>{"en_US"}; };
    s.readiness = [](std::string) { return Readiness::installed; };
    s.voices = [this] { return voices; };
    s.languagesNeedingBetterVoice = [this](std::string) { return needing; };
    return s;
  }
  std::unique_ptr<VoiceSettings> page() {
    return std::make_unique<VoiceSettings>(settings.get(), player.get(), services());
  }

  const std::string file = testing::testHome() + "/voice-page.json";
  std::unique_ptr<AppSettings> settings;
  std::unique_ptr<FakePlayer> player;
  bool trusted = true;
  bool providerReady = true;
  bool key = false;
  std::vector<std::pair<std::string, std::string>> voices{{"en-us", "English (America) \u2014 English (United States)"},
                                                          {"de", "German \u2014 German"}};
  std::vector<std::string> needing{"English"};
};

TEST(VoiceSettingsTexts, TheAnywhereFooter) {
  const QString off =
      QStringLiteral("Hold a key in any app, speak, and let go: Velmo types what you said where your cursor is.");
  const QString base = QStringLiteral(
      " in any app and speak; let go to type it where your cursor is. Press it twice to keep listening hands-free, "
      "then once more to stop. Esc cancels.");
  const QString tidy = QStringLiteral(" Tidying removes filler words and fixes punctuation, using your AI provider.");
  const QString fn = QStringLiteral(" The fn key doesn't reach apps on Linux: choose Right Alt or Right Super.");
  struct Case {
    bool on;
    DictationKey key;
    bool cleanup;
    QString expected;
  };
  const Case cases[] = {
      {false, DictationKey::fn, true, off},
      {true, DictationKey::rightOption, false, "Hold right Alt" + base},
      {true, DictationKey::rightOption, true, "Hold right Alt" + base + tidy},
      {true, DictationKey::rightCommand, false, "Hold right Super" + base},
      {true, DictationKey::rightCommand, true, "Hold right Super" + base + tidy},
      {true, DictationKey::fn, false, "Hold fn" + base + fn},
      {true, DictationKey::fn, true, "Hold fn" + base + tidy + fn},
  };
  for (const Case& c : cases) EXPECT_EQ(VoiceSettings::anywhereFooter(c.on, c.key, c.cleanup), c.expected);
}

TEST(VoiceSettingsTexts, TheDictationFooter) {
  const QString click =
      QStringLiteral(" Click the microphone in Velmo (Ctrl+D), or hold your Velmo hotkey and speak, then let go.");
  struct Case {
    VoiceEngine engine;
    std::optional<Readiness> readiness;
    bool key;
    QString first;
  };
  const QString unsupportedYet =
      QStringLiteral("This language isn't available on this computer yet. Pick another one, or use OpenAI.");
  const Case cases[] = {
      {VoiceEngine::openAI, Readiness::unsupported, true, "Sent to OpenAI to transcribe."},
      {VoiceEngine::openAI, std::nullopt, false, "Needs an OpenAI API key (Settings \u2192 General)."},
      {VoiceEngine::automatic, std::nullopt, true, "Transcribed on this computer."},
      {VoiceEngine::onDevice, Readiness::installed, false,
       "Transcribed on this computer: private, free and works offline."},
      {VoiceEngine::automatic, Readiness::needsDownload, false,
       "Transcribed on this computer. Velmo downloads the language the first time you dictate."},
      {VoiceEngine::automatic, Readiness::unsupported, true,
       "This language isn't available on this computer, so it's sent to OpenAI to transcribe."},
      {VoiceEngine::automatic, Readiness::unsupported, false, unsupportedYet},
      {VoiceEngine::onDevice, Readiness::unsupported, true, unsupportedYet},
      {VoiceEngine::onDevice, Readiness::unsupported, false, unsupportedYet},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VoiceSettings::dictationFooter(c.engine, c.readiness, c.key), c.first + click);
  }
}

TEST(VoiceSettingsTexts, PickerLabelsAndTranslationTargets) {
  EXPECT_EQ(VoiceSettings::keyLabel(DictationKey::rightOption), QStringLiteral("Right Alt"));
  EXPECT_EQ(VoiceSettings::keyLabel(DictationKey::rightCommand), QStringLiteral("Right Super"));
  EXPECT_EQ(VoiceSettings::keyLabel(DictationKey::fn), QStringLiteral("fn"));
  EXPECT_EQ(VoiceSettings::engineLabel(VoiceEngine::onDevice), QStringLiteral("On this computer"));
  EXPECT_EQ(VoiceSettings::styleLabel(WritingStyle::literal), QStringLiteral("As spoken"));
  EXPECT_EQ(VoiceSettings::categoryTitle(AppCategory::code), QStringLiteral("Code & terminal"));

  const auto& choices = Translator::choices();
  ASSERT_EQ(choices.size(), 21u);
  for (std::size_t i = 1; i < choices.size(); ++i) EXPECT_LT(choices[i - 1].name, choices[i].name);
  // A code without a name keeps the code.
  const auto odd = Translator::choicesFor({"qqq", "en"});
  EXPECT_TRUE(std::any_of(odd.begin(), odd.end(), [](const auto& c) { return c.name == "qqq"; }));
}

TEST(VoiceSettingsTexts, TheBetterVoiceTipNamesOneOrTwoLanguages) {
  EXPECT_EQ(VoiceSettings::betterVoiceText({"German"}),
            QStringLiteral("Your computer only has basic voices for German. OpenAI's voices sound far more human and "
                           "speak every one of them."));
  EXPECT_TRUE(VoiceSettings::betterVoiceText({"German", "English"}).contains(QStringLiteral("German and English.")));
}

TEST_F(VoiceSettingsTest, TheFirstSectionFollowsItsSwitches) {
  settings->setDictateAnywhere(false);
  auto p = page();
  EXPECT_TRUE(p->keyRow()->isHidden());
  EXPECT_TRUE(p->cleanupToggle()->isHidden());
  EXPECT_TRUE(p->accessibilityRow()->isHidden());

  settings->setDictateAnywhere(true);
  settings->setDictationCleanup(false);
  EXPECT_FALSE(p->keyRow()->isHidden());
  EXPECT_TRUE(p->matchStyleToggle()->isHidden());
  EXPECT_TRUE(p->styleRows().front()->isHidden());
  EXPECT_TRUE(p->providerWarning()->isHidden());

  settings->setDictationCleanup(true);
  settings->setMatchAppStyle(true);
  settings->setDictationStyles({});
  const std::vector<QString> defaults{"Casual", "Polished", "As spoken", "Natural", "Natural"};
  for (std::size_t i = 0; i < defaults.size(); ++i) {
    EXPECT_FALSE(p->styleRows()[i]->isHidden());
    EXPECT_EQ(p->stylePickers()[i]->titles()[p->stylePickers()[i]->currentIndex()], defaults[i]);
  }
  emit p->stylePickers()[0]->activated(2);
  EXPECT_EQ(writing_styles::style(*settings, AppCategory::chat), WritingStyle::polished);
  settings->setMatchAppStyle(false);
  EXPECT_TRUE(p->styleRows()[0]->isHidden());
  EXPECT_EQ(writing_styles::style(*settings, AppCategory::chat), WritingStyle::polished);
}

TEST_F(VoiceSettingsTest, WarningsAndTheAccessibilityRowReadAtBuildAndRefresh) {
  settings->setDictateAnywhere(true);
  settings->setDictationCleanup(true);
  providerReady = false;
  trusted = false;
  auto p = page();
  EXPECT_FALSE(p->providerWarning()->isHidden());
  EXPECT_FALSE(p->accessibilityRow()->isHidden());
  providerReady = true;
  trusted = true;
  p->refresh();
  EXPECT_TRUE(p->providerWarning()->isHidden());
  EXPECT_TRUE(p->accessibilityRow()->isHidden());
}

// Allowing Accessibility while the page is open hides the row at once, and
// withdrawing it brings the row back, without leaving the page.
TEST_F(VoiceSettingsTest, TheAccessibilityRowFollowsTheSwitch) {
  auto reader = std::make_shared<InMemoryAccessibilityReader>();
  reader->trusted = false;
  const auto previous = AccessibilityReader::use(reader);
  settings->setDictateAnywhere(true);
  VoiceSettings::Services s = VoiceSettings::Services::standard();
  s.providerReady = [] { return true; };
  s.hasOpenAIKey = [] { return false; };
  s.supportedLocales = [] { return std::vector<std::string>{"en_US"}; };
  s.readiness = [](std::string) { return Readiness::installed; };
  s.voices = [this] { return voices; };
  s.languagesNeedingBetterVoice = [](std::string) { return std::vector<std::string>{}; };
  auto p = std::make_unique<VoiceSettings>(settings.get(), player.get(), s);
  EXPECT_FALSE(p->accessibilityRow()->isHidden());
  reader->setTrusted(true);
  EXPECT_TRUE(p->accessibilityRow()->isHidden());
  reader->setTrusted(false);
  EXPECT_FALSE(p->accessibilityRow()->isHidden());
  p.reset();
  AccessibilityReader::use(previous);
}

TEST_F(VoiceSettingsTest, TheDictationSectionFollowsTheEngine) {
  auto p = page();
  EXPECT_EQ(p->languageLabel()->text(), QStringLiteral("Language"));
  EXPECT_TRUE(p->transcriptionModelRow()->isHidden());
  // The languages arrive from a worker; the system entry is first.
  ASSERT_TRUE(QTest::qWaitFor([&] { return p->languagePicker()->titles().size() == 2; }, 10000));
  EXPECT_TRUE(p->languagePicker()->titles()[0].startsWith(QStringLiteral("System (")));
  EXPECT_EQ(p->languagePicker()->dividerBefore(), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return p->readiness().has_value(); }, 10000));
  settings->setDictationEngine(VoiceEngine::openAI);
  EXPECT_EQ(p->languageLabel()->text(), QStringLiteral("Language (meeting notes)"));
  EXPECT_FALSE(p->transcriptionModelRow()->isHidden());
  EXPECT_EQ(p->dictationSection()->footer()->text(), VoiceSettings::dictationFooter(VoiceEngine::openAI, {}, false));
}

TEST_F(VoiceSettingsTest, ReadAloudWithOpenAIOrThisComputersVoices) {
  auto p = page();
  EXPECT_FALSE(p->systemVoiceRow()->isHidden());
  EXPECT_TRUE(p->openAIVoiceRow()->isHidden());
  EXPECT_EQ(p->systemVoicePicker()->titles().size(), 3);
  EXPECT_EQ(p->systemVoicePicker()->titles()[0], QStringLiteral("Match each answer's language"));
  EXPECT_FALSE(p->tipSection()->isHidden());

  key = true;
  settings->setReadAloudEngine(VoiceEngine::openAI);
  p->refresh();
  EXPECT_TRUE(p->systemVoiceRow()->isHidden());
  EXPECT_FALSE(p->openAIVoiceRow()->isHidden());
  EXPECT_FALSE(p->speechModelRow()->isHidden());
  EXPECT_TRUE(p->tipSection()->isHidden());
  const QStringList names = p->openAIVoicePicker()->titles();
  ASSERT_EQ(names.size(), 10);
  EXPECT_EQ(names[0], QStringLiteral("Alloy"));
  EXPECT_EQ(names[1], QStringLiteral("Ash"));
  emit p->openAIVoicePicker()->activated(1);
  EXPECT_EQ(settings->voice(), "ash");
  EXPECT_EQ(p->readAloudNote()->text(), QStringLiteral("Uses OpenAI's voices. Each answer also has a Read aloud button."));
}

TEST_F(VoiceSettingsTest, TestVoiceReadsTheSampleAndStopStopsIt) {
  auto p = page();
  player->speak("Another answer", "turn-1");
  EXPECT_EQ(p->testButton()->text(), QStringLiteral("Test Voice"));
  p->testButton()->click();
  EXPECT_EQ(player->spoken, VoiceSettings::sampleText.toStdString());
  EXPECT_EQ(player->speakingID(), p->testID());
  EXPECT_EQ(p->testButton()->text(), QStringLiteral("Stop"));
  p->testButton()->click();
  EXPECT_FALSE(player->speakingID());
  EXPECT_EQ(p->testButton()->text(), QStringLiteral("Test Voice"));
}

TEST_F(VoiceSettingsTest, BecomingActiveReadsTheComputerAgain) {
  auto p = page();
  EXPECT_FALSE(p->tipSection()->isHidden());
  needing.clear();  // a natural voice was installed meanwhile
  const int before = p->refreshCount();
  emit qApp->applicationStateChanged(Qt::ApplicationInactive);
  EXPECT_EQ(p->refreshCount(), before);
  emit qApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_EQ(p->refreshCount(), before + 1);
  EXPECT_TRUE(p->tipSection()->isHidden());
}

// The page as the settings window shows it: at the window's first size
// (820 x 640, less the sidebar and the heading) and at its smallest (820 x
// 480), with a voice name as long as espeak-ng's longest chosen. Nothing is
// cut off at the right (pickers shorten what they show, texts wrap, the page
// scrolls down), the cards lie on the paper, and the rows the state calls
// for are the ones that show.
TEST_F(VoiceSettingsTest, PicturesLightAndDark) {
  voices.push_back({"en-gb-x-rp", "English (Received Pronunciation) \u2014 English (United Kingdom of Great Britain)"});
  for (bool full : {false, true}) {
    settings->setDictateAnywhere(full);
    settings->setDictationCleanup(full);
    settings->setMatchAppStyle(full);
    settings->setSystemVoice(full ? "en-gb-x-rp" : "");
    settings->setDictionary(full ? std::vector<std::string>{"Velmo", "Kubernetes"} : std::vector<std::string>{});
    for (Appearance a : {Appearance::light, Appearance::dark}) {
      for (const QSize size : {QSize(618, 550), QSize(618, 390)}) {
        auto p = page();
        const QString name = QStringLiteral("voice-%1-%2-%3.png")
                                 .arg(full ? "full" : "empty", a == Appearance::dark ? "dark" : "light")
                                 .arg(size.height());
        SCOPED_TRACE(name.toStdString());
        const QImage picture = testing::shoot(*p, size, a, name);
        ASSERT_EQ(picture.size(), size);
        const QStringList problems = testing::cutOff(*p);
        EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
        // The paper behind the form, the first card's border at its left.
        EXPECT_EQ(picture.pixelColor(4, 4).rgb(), Theme::paper.resolved(a).rgb());
        const QWidget* card = p->anywhereSection()->card();
        ASSERT_NE(card, nullptr);
        const QPoint border = card->mapTo(p.get(), QPoint(0, 20));
        EXPECT_EQ(picture.pixelColor(border).rgb(), Theme::edge.resolved(a).rgb());
        EXPECT_EQ(picture.pixelColor(border + QPoint(8, 0)).rgb(), Theme::paper.resolved(a).rgb());
        // The rows of this state.
        int styles = 0;
        for (QWidget* row : p->styleRows()) styles += row->isVisibleTo(p.get()) ? 1 : 0;
        EXPECT_EQ(styles, full ? 5 : 0);
        EXPECT_EQ(p->cleanupToggle()->isVisibleTo(p.get()), full);
        EXPECT_EQ(p->dictionaryEditor()->words().size(), full ? 2u : 0u);
        // The long voice name is the chosen one, shortened inside the row.
        MenuPicker* voice = p->systemVoicePicker();
        EXPECT_EQ(voice->currentIndex(), full ? 3 : 0);
        EXPECT_LE(voice->mapTo(p->viewport(), QPoint(voice->width(), 0)).x(), p->viewport()->width());
      }
    }
  }
}

}  // namespace
}  // namespace velmo
