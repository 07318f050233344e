// VoiceSettings: the Voice page. Dictation in any app and its tidy-up, the
// dictionary, the transcription engine and language, reading aloud, a tip
// for a more natural voice, and the language translations go into. Every
// control writes its setting at once.
//
// What the page reads of the computer (trust, provider readiness, the OpenAI
// key, the voices, which languages lack a natural voice) is read when the page
// is built and again when the app becomes active; the dictation languages and
// the readiness of the chosen one load on worker threads.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/foundation/settings_choices.h"
#include "app/look/handheld_form.h"
#include "app/model/dictation_key.h"
#include "app/voice/on_device_speech.h"
#include "app/voice/writing_styles.h"

class QLabel;

namespace velmo {

class AppSettings;
class CaptionLabel;
class HandheldToggle;
class KeyButton;
class MenuPicker;
class SpeechPlayer;
class TextField;
class WordListEditor;

class VoiceSettings : public HandheldForm {
  Q_OBJECT

 public:
  static inline const QString sampleText = QStringLiteral("Hi! This is how I sound when I read answers aloud.");
  static inline const QString clickSentence =
      QStringLiteral("Click the microphone in Velmo (Ctrl+D), or hold your Velmo hotkey and speak, then let go.");

  // What the page reads of the rest of the app; standard() is the running
  // app's. The two slow ones are called on worker threads.
  struct Services {
    std::function<bool()> isTrusted;
    std::function<void()> requestTrust;
    // Follows the accessibility switch: calls back on each change while the
    // handle lives.
    std::function<std::shared_ptr<void>(std::function<void(bool)>)> watchTrust;
    std::function<bool()> providerReady;
    std::function<bool()> hasOpenAIKey;
    std::function<std::vector<std::string>()> supportedLocales;            // worker
    std::function<OnDeviceSpeech::Readiness(std::string)> readiness;       // worker
    // Identifier and label of each system voice, in list order.
    std::function<std::vector<std::pair<std::string, std::string>>()> voices;
    std::function<std::vector<std::string>(std::string)> languagesNeedingBetterVoice;
    static Services standard();
  };

  explicit VoiceSettings(QWidget* parent = nullptr);
  VoiceSettings(AppSettings* settings, SpeechPlayer* player, Services services, QWidget* parent = nullptr);
  ~VoiceSettings() override;

  static QString keyLabel(DictationKey key);
  static QString keyWord(DictationKey key);
  static QString engineLabel(VoiceEngine engine);
  static QString styleLabel(WritingStyle style);
  static QString categoryTitle(AppCategory category);
  static QString categoryExamples(AppCategory category);

  static QString anywhereFooter(bool dictateAnywhere, DictationKey key, bool cleanup);
  static QString dictationFooter(VoiceEngine engine, std::optional<OnDeviceSpeech::Readiness> readiness,
                                 bool hasOpenAIKey);
  // The tip's sentence naming the languages ("English and German").
  static QString betterVoiceText(const std::vector<std::string>& languages);

  // Reads what the page shows of the computer again (the app became active).
  void refresh();
  const std::string& testID() const { return testID_; }
  std::optional<OnDeviceSpeech::Readiness> readiness() const { return readiness_; }
  const std::vector<std::string>& languages() const { return languages_; }
  int refreshCount() const { return refreshCount_; }

  HandheldFormSection* anywhereSection() const { return anywhere_; }
  HandheldFormSection* dictionarySection() const { return dictionary_; }
  HandheldFormSection* dictationSection() const { return dictation_; }
  HandheldFormSection* readAloudSection() const { return readAloud_; }
  HandheldFormSection* tipSection() const { return tip_; }
  HandheldFormSection* translationSection() const { return translation_; }

  HandheldToggle* anywhereToggle() const { return anywhereToggle_; }
  QWidget* keyRow() const { return keyRow_; }
  MenuPicker* keyPicker() const { return keyPicker_; }
  HandheldToggle* cleanupToggle() const { return cleanupToggle_; }
  HandheldToggle* matchStyleToggle() const { return matchStyleToggle_; }
  const std::vector<QWidget*>& styleRows() const { return styleRows_; }
  const std::vector<MenuPicker*>& stylePickers() const { return stylePickers_; }
  CaptionLabel* providerWarning() const { return providerWarning_; }
  QWidget* accessibilityRow() const { return accessibilityRow_; }
  WordListEditor* dictionaryEditor() const { return dictionaryEditor_; }
  MenuPicker* enginePicker() const { return enginePicker_; }
  QLabel* languageLabel() const { return languageLabel_; }
  MenuPicker* languagePicker() const { return languagePicker_; }
  QWidget* transcriptionModelRow() const { return transcriptionModelRow_; }
  MenuPicker* readWithPicker() const { return readWithPicker_; }
  QWidget* openAIVoiceRow() const { return openAIVoiceRow_; }
  MenuPicker* openAIVoicePicker() const { return openAIVoicePicker_; }
  QWidget* speechModelRow() const { return speechModelRow_; }
  QWidget* systemVoiceRow() const { return systemVoiceRow_; }
  MenuPicker* systemVoicePicker() const { return systemVoicePicker_; }
  CaptionLabel* readAloudNote() const { return readAloudNote_; }
  KeyButton* testButton() const { return testButton_; }
  QLabel* tipLanguages() const { return tipLanguages_; }
  CaptionLabel* tipHow() const { return tipHow_; }
  MenuPicker* translatePicker() const { return translatePicker_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void build();
  // Shows and hides rows and sets texts from the settings and what was read.
  void sync();
  void loadLanguages();
  void checkReadiness();
  void fillLanguagePicker();
  void fillSystemVoices();

  AppSettings& settings_;
  SpeechPlayer& player_;
  Services services_;
  std::string testID_;
  std::vector<std::string> languages_;
  std::optional<OnDeviceSpeech::Readiness> readiness_;
  std::uint64_t readinessGeneration_ = 0;
  std::stop_source languagesStop_;
  std::stop_source readinessStop_;
  int refreshCount_ = 0;
  // Read at build and refresh.
  bool trusted_ = true;
  std::shared_ptr<void> trustWatch_;
  bool providerReady_ = true;
  bool hasOpenAIKey_ = false;
  std::vector<std::pair<std::string, std::string>> voices_;
  std::vector<std::string> needingBetterVoice_;

  HandheldFormSection* anywhere_ = nullptr;
  HandheldFormSection* dictionary_ = nullptr;
  HandheldFormSection* dictation_ = nullptr;
  HandheldFormSection* readAloud_ = nullptr;
  HandheldFormSection* tip_ = nullptr;
  HandheldFormSection* translation_ = nullptr;
  HandheldToggle* anywhereToggle_ = nullptr;
  QWidget* keyRow_ = nullptr;
  MenuPicker* keyPicker_ = nullptr;
  HandheldToggle* cleanupToggle_ = nullptr;
  HandheldToggle* matchStyleToggle_ = nullptr;
  std::vector<QWidget*> styleRows_;
  std::vector<MenuPicker*> stylePickers_;
  CaptionLabel* providerWarning_ = nullptr;
  QWidget* accessibilityRow_ = nullptr;
  WordListEditor* dictionaryEditor_ = nullptr;
  MenuPicker* enginePicker_ = nullptr;
  QLabel* languageLabel_ = nullptr;
  MenuPicker* languagePicker_ = nullptr;
  QWidget* transcriptionModelRow_ = nullptr;
  TextField* transcriptionModel_ = nullptr;
  HandheldToggle* sendToggle_ = nullptr;
  MenuPicker* readWithPicker_ = nullptr;
  QWidget* openAIVoiceRow_ = nullptr;
  MenuPicker* openAIVoicePicker_ = nullptr;
  QWidget* speechModelRow_ = nullptr;
  TextField* speechModel_ = nullptr;
  QWidget* systemVoiceRow_ = nullptr;
  MenuPicker* systemVoicePicker_ = nullptr;
  HandheldToggle* speakToggle_ = nullptr;
  CaptionLabel* readAloudNote_ = nullptr;
  KeyButton* testButton_ = nullptr;
  QLabel* tipSymbol_ = nullptr;
  QLabel* tipLanguages_ = nullptr;
  CaptionLabel* tipHow_ = nullptr;
  MenuPicker* translatePicker_ = nullptr;
};

}  // namespace velmo
