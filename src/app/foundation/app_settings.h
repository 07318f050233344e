// AppSettings: the app's one settings model. Every setting lives in the user
// defaults under its own key (the OpenAI model under "model"), is read once
// when the model is made, is written at every assignment (also of an unchanged
// value) and is announced by its own signal, <name>Changed. An assignment
// returns once memory is updated and subscribers are told: the file is written
// by the user defaults' background writer (flushed at quit). Each setting is
// one line of the table in the .cpp: key, default, reading rule.
#pragma once

#include <QColor>
#include <QObject>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/avatar_character.h"
#include "app/model/avatar_effect.h"
#include "app/foundation/settings_choices.h"
#include "app/model/snippet.h"
#include "app/model/shortcut.h"
#include "app/model/dictation_key.h"
#include "core/backends.h"
#include "core/mcp_config.h"
#include "core/prompts.h"
#include "core/spaces.h"
#include "platform/user_defaults.h"

namespace velmo {

using TextMap = std::map<std::string, std::string>;
using FlagMap = std::map<std::string, bool>;

class AppSettings : public QObject {
  Q_OBJECT

 public:
  // The one model of the running app, on the standard user defaults; made on
  // first use (whichever thread asks first) and kept for the whole run.
  static AppSettings& shared();

  // A model on the given store: registers the defaults, reads every setting
  // and runs the start-up migrations. The app uses shared(); tests make their
  // own on a store of their own.
  explicit AppSettings(UserDefaults defaults, std::string homeDirectory, QObject* parent = nullptr);

  // The keys of the settings, in declaration order.
  static const std::vector<std::string_view>& keys();
  // The registered defaults (never written to the file).
  const DefaultsValue::Dictionary& registeredDefaults() const { return registered_; }
  UserDefaults& defaults() { return defaults_; }
  // Record lists encoded on the calling thread so far: an assignment leaves
  // the encoding to the store's writer.
  static std::uint64_t recordListsEncodedHere();

  Provider provider() const { return provider_; }
  void setProvider(Provider value);
  const std::string& openAIModel() const { return openAIModel_; }
  void setOpenAIModel(std::string value);
  const std::string& chatGPTModel() const { return chatGPTModel_; }
  void setChatGPTModel(std::string value);
  const std::string& openRouterModel() const { return openRouterModel_; }
  void setOpenRouterModel(std::string value);
  const std::string& appleModel() const { return appleModel_; }
  void setAppleModel(std::string value);
  const std::string& localModel() const { return localModel_; }
  void setLocalModel(std::string value);
  const std::string& localServerURL() const { return localServerURL_; }
  void setLocalServerURL(std::string value);
  const std::string& reasoningEffort() const { return reasoningEffort_; }
  void setReasoningEffort(std::string value);
  const std::vector<Shortcut>& shortcuts() const { return shortcuts_; }
  void setShortcuts(std::vector<Shortcut> value);
  bool atAtTrigger() const { return atAtTrigger_; }
  void setAtAtTrigger(bool value);
  const std::vector<std::string>& triggers() const { return triggers_; }
  void setTriggers(std::vector<std::string> value);
  bool copyFallback() const { return copyFallback_; }
  void setCopyFallback(bool value);
  bool screenshotByDefault() const { return screenshotByDefault_; }
  void setScreenshotByDefault(bool value);
  bool toolsEnabled() const { return toolsEnabled_; }
  void setToolsEnabled(bool value);
  bool autoApproveTools() const { return autoApproveTools_; }
  void setAutoApproveTools(bool value);
  const std::string& workingDirectory() const { return workingDirectory_; }
  void setWorkingDirectory(std::string value);
  bool showAvatar() const { return showAvatar_; }
  void setShowAvatar(bool value);
  bool soundsEnabled() const { return soundsEnabled_; }
  void setSoundsEnabled(bool value);
  double soundVolume() const { return soundVolume_; }
  void setSoundVolume(double value);
  std::int64_t sleepAfterMinutes() const { return sleepAfterMinutes_; }
  void setSleepAfterMinutes(std::int64_t value);
  bool webSearch() const { return webSearch_; }
  void setWebSearch(bool value);
  bool saveHistory() const { return saveHistory_; }
  void setSaveHistory(bool value);
  bool speakAnswers() const { return speakAnswers_; }
  void setSpeakAnswers(bool value);
  const std::string& voice() const { return voice_; }
  void setVoice(std::string value);
  const std::string& speechModel() const { return speechModel_; }
  void setSpeechModel(std::string value);
  const std::string& transcriptionModel() const { return transcriptionModel_; }
  void setTranscriptionModel(std::string value);
  VoiceEngine dictationEngine() const { return dictationEngine_; }
  void setDictationEngine(VoiceEngine value);
  const std::string& dictationLanguage() const { return dictationLanguage_; }
  void setDictationLanguage(std::string value);
  VoiceEngine readAloudEngine() const { return readAloudEngine_; }
  void setReadAloudEngine(VoiceEngine value);
  const std::string& systemVoice() const { return systemVoice_; }
  void setSystemVoice(std::string value);
  bool dictateAnywhere() const { return dictateAnywhere_; }
  void setDictateAnywhere(bool value);
  DictationKey dictationKey() const { return dictationKey_; }
  void setDictationKey(DictationKey value);
  bool dictationCleanup() const { return dictationCleanup_; }
  void setDictationCleanup(bool value);
  bool matchAppStyle() const { return matchAppStyle_; }
  void setMatchAppStyle(bool value);
  const TextMap& dictationStyles() const { return dictationStyles_; }
  void setDictationStyles(TextMap value);
  const std::vector<std::string>& dictionary() const { return dictionary_; }
  void setDictionary(std::vector<std::string> value);
  bool meetingDetection() const { return meetingDetection_; }
  void setMeetingDetection(bool value);
  bool memoryEnabled() const { return memoryEnabled_; }
  void setMemoryEnabled(bool value);
  bool macActionsEnabled() const { return macActionsEnabled_; }
  void setMacActionsEnabled(bool value);
  bool clipboardHistory() const { return clipboardHistory_; }
  void setClipboardHistory(bool value);
  bool notesEnabled() const { return notesEnabled_; }
  void setNotesEnabled(bool value);
  bool mailEnabled() const { return mailEnabled_; }
  void setMailEnabled(bool value);
  bool fileActionsEnabled() const { return fileActionsEnabled_; }
  void setFileActionsEnabled(bool value);
  bool autoPlaceAnswers() const { return autoPlaceAnswers_; }
  void setAutoPlaceAnswers(bool value);
  bool calculationsEnabled() const { return calculationsEnabled_; }
  void setCalculationsEnabled(bool value);
  bool imagesEnabled() const { return imagesEnabled_; }
  void setImagesEnabled(bool value);
  const FlagMap& skillChoices() const { return skillChoices_; }
  void setSkillChoices(FlagMap value);
  bool guideSeen() const { return guideSeen_; }
  void setGuideSeen(bool value);
  bool useCalendar() const { return useCalendar_; }
  void setUseCalendar(bool value);
  bool meetingBriefs() const { return meetingBriefs_; }
  void setMeetingBriefs(bool value);
  bool meetingAutoSummary() const { return meetingAutoSummary_; }
  void setMeetingAutoSummary(bool value);
  bool sendAfterDictation() const { return sendAfterDictation_; }
  void setSendAfterDictation(bool value);
  ThemeMode theme() const { return theme_; }
  void setTheme(ThemeMode value);
  bool useCustomAccent() const { return useCustomAccent_; }
  void setUseCustomAccent(bool value);
  const std::string& accentHex() const { return accentHex_; }
  void setAccentHex(std::string value);
  OrbPlacement orbPlacement() const { return orbPlacement_; }
  void setOrbPlacement(OrbPlacement value);
  AvatarHalo avatarHalo() const { return avatarHalo_; }
  void setAvatarHalo(AvatarHalo value);
  AvatarCharacter avatarCharacter() const { return avatarCharacter_; }
  void setAvatarCharacter(AvatarCharacter value);
  AvatarEffect avatarEffect() const { return avatarEffect_; }
  void setAvatarEffect(AvatarEffect value);
  bool liquidMorph() const { return liquidMorph_; }
  void setLiquidMorph(bool value);
  AvatarIdleBehavior avatarIdleBehavior() const { return avatarIdleBehavior_; }
  void setAvatarIdleBehavior(AvatarIdleBehavior value);
  ScreenCorner avatarHomeCorner() const { return avatarHomeCorner_; }
  void setAvatarHomeCorner(ScreenCorner value);
  std::int64_t avatarReturnDelay() const { return avatarReturnDelay_; }
  void setAvatarReturnDelay(std::int64_t value);
  bool onboardingCompleted() const { return onboardingCompleted_; }
  void setOnboardingCompleted(bool value);
  bool snippetsEnabled() const { return snippetsEnabled_; }
  void setSnippetsEnabled(bool value);
  const std::vector<Snippet>& snippets() const { return snippets_; }
  void setSnippets(std::vector<Snippet> value);
  const std::vector<SelectionAction>& actions() const { return actions_; }
  void setActions(std::vector<SelectionAction> value);
  const std::vector<Assistant>& assistants() const { return assistants_; }
  void setAssistants(std::vector<Assistant> value);
  const std::vector<Project>& projects() const { return projects_; }
  void setProjects(std::vector<Project> value);
  const std::string& activeProjectID() const { return activeProjectID_; }
  void setActiveProjectID(std::string value);
  const std::string& translationLanguage() const { return translationLanguage_; }
  void setTranslationLanguage(std::string value);
  bool aiTranslation() const { return aiTranslation_; }
  void setAiTranslation(bool value);
  const std::vector<MCPServerConfig>& mcpServers() const { return mcpServers_; }
  void setMcpServers(std::vector<MCPServerConfig> value);
  const std::vector<std::string>& watchedFolders() const { return watchedFolders_; }
  void setWatchedFolders(std::vector<std::string> value);
  const std::vector<Routine>& routines() const { return routines_; }
  void setRoutines(std::vector<Routine> value);
  const std::vector<ModelChoice>& compareModels() const { return compareModels_; }
  void setCompareModels(std::vector<ModelChoice> value);

  // The model name of the current provider; assigning sets that provider's
  // own model setting.
  const std::string& model() const { return model(provider_); }
  void setModel(std::string value);
  const std::string& model(Provider provider) const;
  // The reasoning effort to send: nothing for exactly "auto", else the text
  // unchanged (also when empty).
  std::optional<std::string> reasoningEffortValue() const;
  // The custom accent colour when it is on and `accentHex` is a colour code;
  // nothing means the theme's ink colour.
  std::optional<QColor> accentColor() const;
  // The first trigger that is not empty; "**" when there is none.
  std::string triggerText() const;
  // The first shortcut that opens the orb.
  std::optional<Shortcut> openShortcut() const;
  // The project whose upper-case id equals `activeProjectID` exactly.
  std::optional<Project> activeProject() const;

  // Puts the thirteen appearance settings back to their defaults, one
  // assignment each; the sound settings stay.
  void resetAppearance();

  // Re-binds shortcuts whose text action is gone to the current action with
  // the same title, or drops them; runs after every assignment to `actions`.
  void rebindQuickActionShortcuts(const std::vector<SelectionAction>& previous);

 signals:
  void providerChanged(Provider value);
  void openAIModelChanged(const std::string& value);
  void chatGPTModelChanged(const std::string& value);
  void openRouterModelChanged(const std::string& value);
  void appleModelChanged(const std::string& value);
  void localModelChanged(const std::string& value);
  void localServerURLChanged(const std::string& value);
  void reasoningEffortChanged(const std::string& value);
  void shortcutsChanged(const std::vector<Shortcut>& value);
  void atAtTriggerChanged(bool value);
  void triggersChanged(const std::vector<std::string>& value);
  void copyFallbackChanged(bool value);
  void screenshotByDefaultChanged(bool value);
  void toolsEnabledChanged(bool value);
  void autoApproveToolsChanged(bool value);
  void workingDirectoryChanged(const std::string& value);
  void showAvatarChanged(bool value);
  void soundsEnabledChanged(bool value);
  void soundVolumeChanged(double value);
  void sleepAfterMinutesChanged(std::int64_t value);
  void webSearchChanged(bool value);
  void saveHistoryChanged(bool value);
  void speakAnswersChanged(bool value);
  void voiceChanged(const std::string& value);
  void speechModelChanged(const std::string& value);
  void transcriptionModelChanged(const std::string& value);
  void dictationEngineChanged(VoiceEngine value);
  void dictationLanguageChanged(const std::string& value);
  void readAloudEngineChanged(VoiceEngine value);
  void systemVoiceChanged(const std::string& value);
  void dictateAnywhereChanged(bool value);
  void dictationKeyChanged(DictationKey value);
  void dictationCleanupChanged(bool value);
  void matchAppStyleChanged(bool value);
  void dictationStylesChanged(const TextMap& value);
  void dictionaryChanged(const std::vector<std::string>& value);
  void meetingDetectionChanged(bool value);
  void memoryEnabledChanged(bool value);
  void macActionsEnabledChanged(bool value);
  void clipboardHistoryChanged(bool value);
  void notesEnabledChanged(bool value);
  void mailEnabledChanged(bool value);
  void fileActionsEnabledChanged(bool value);
  void autoPlaceAnswersChanged(bool value);
  void calculationsEnabledChanged(bool value);
  void imagesEnabledChanged(bool value);
  void skillChoicesChanged(const FlagMap& value);
  void guideSeenChanged(bool value);
  void useCalendarChanged(bool value);
  void meetingBriefsChanged(bool value);
  void meetingAutoSummaryChanged(bool value);
  void sendAfterDictationChanged(bool value);
  void themeChanged(ThemeMode value);
  void useCustomAccentChanged(bool value);
  void accentHexChanged(const std::string& value);
  void orbPlacementChanged(OrbPlacement value);
  void avatarHaloChanged(AvatarHalo value);
  void avatarCharacterChanged(AvatarCharacter value);
  void avatarEffectChanged(AvatarEffect value);
  void liquidMorphChanged(bool value);
  void avatarIdleBehaviorChanged(AvatarIdleBehavior value);
  void avatarHomeCornerChanged(ScreenCorner value);
  void avatarReturnDelayChanged(std::int64_t value);
  void onboardingCompletedChanged(bool value);
  void snippetsEnabledChanged(bool value);
  void snippetsChanged(const std::vector<Snippet>& value);
  void actionsChanged(const std::vector<SelectionAction>& value);
  void assistantsChanged(const std::vector<Assistant>& value);
  void projectsChanged(const std::vector<Project>& value);
  void activeProjectIDChanged(const std::string& value);
  void translationLanguageChanged(const std::string& value);
  void aiTranslationChanged(bool value);
  void mcpServersChanged(const std::vector<MCPServerConfig>& value);
  void watchedFoldersChanged(const std::vector<std::string>& value);
  void routinesChanged(const std::vector<Routine>& value);
  void compareModelsChanged(const std::vector<ModelChoice>& value);

 private:
  // The table of every setting (key, member, signal, rule), in the .cpp.
  friend struct SettingsTable;

  void registerDefaults();
  void readSettings();
  void readShortcuts();
  void readTriggers();

  // The one path of every assignment: the value is put in place, written
  // and announced.
  template <class S>
  void assign(const S& setting, typename S::Value value);
  // Every write goes through here, so a stored value that could not be read
  // is kept under "<key>.unreadable" (or the next free "<key>.unreadable.<n>")
  // before anything replaces it. Nothing removes the key.
  void write(std::string_view key, DefaultsValue value);
  void writeStored(std::string_view key, std::optional<DefaultsValue> value);
  // Nothing means the list could not be encoded: the key is removed.
  void writeRecordList(std::string_view key, const std::optional<std::string>& json);
  // A value made later, off this thread (the key is removed when it is made
  // as nothing).
  void writeLater(std::string_view key, UserDefaults::Maker make);
  void keepUnreadable(std::string_view key, const DefaultsValue& value);
  void keepUnreadableAside(std::string_view key);

  UserDefaults defaults_;
  std::string homeDirectory_;
  DefaultsValue::Dictionary registered_;
  // Stored values that could not be read, by key, until the key is written.
  std::map<std::string, DefaultsValue, std::less<>> unreadable_;

  Provider provider_ = Provider::openAI;
  std::string openAIModel_;
  std::string chatGPTModel_;
  std::string openRouterModel_;
  std::string appleModel_;
  std::string localModel_;
  std::string localServerURL_;
  std::string reasoningEffort_;
  std::vector<Shortcut> shortcuts_;
  bool atAtTrigger_ = false;
  std::vector<std::string> triggers_;
  bool copyFallback_ = false;
  bool screenshotByDefault_ = false;
  bool toolsEnabled_ = false;
  bool autoApproveTools_ = false;
  std::string workingDirectory_;
  bool showAvatar_ = false;
  bool soundsEnabled_ = false;
  double soundVolume_ = 0;
  std::int64_t sleepAfterMinutes_ = 0;
  bool webSearch_ = false;
  bool saveHistory_ = false;
  bool speakAnswers_ = false;
  std::string voice_;
  std::string speechModel_;
  std::string transcriptionModel_;
  VoiceEngine dictationEngine_ = VoiceEngine::automatic;
  std::string dictationLanguage_;
  VoiceEngine readAloudEngine_ = VoiceEngine::automatic;
  std::string systemVoice_;
  bool dictateAnywhere_ = false;
  DictationKey dictationKey_ = DictationKey::rightOption;
  bool dictationCleanup_ = false;
  bool matchAppStyle_ = false;
  TextMap dictationStyles_;
  std::vector<std::string> dictionary_;
  bool meetingDetection_ = false;
  bool memoryEnabled_ = false;
  bool macActionsEnabled_ = false;
  bool clipboardHistory_ = false;
  bool notesEnabled_ = false;
  bool mailEnabled_ = false;
  bool fileActionsEnabled_ = false;
  bool autoPlaceAnswers_ = false;
  bool calculationsEnabled_ = false;
  bool imagesEnabled_ = false;
  FlagMap skillChoices_;
  bool guideSeen_ = false;
  bool useCalendar_ = false;
  bool meetingBriefs_ = false;
  bool meetingAutoSummary_ = false;
  bool sendAfterDictation_ = false;
  ThemeMode theme_ = ThemeMode::system;
  bool useCustomAccent_ = false;
  std::string accentHex_;
  OrbPlacement orbPlacement_ = OrbPlacement::nearCursor;
  AvatarHalo avatarHalo_ = AvatarHalo::shadow;
  AvatarCharacter avatarCharacter_ = AvatarCharacter::bot;
  AvatarEffect avatarEffect_ = AvatarEffect::none;
  bool liquidMorph_ = false;
  AvatarIdleBehavior avatarIdleBehavior_ = AvatarIdleBehavior::whenInMiddle;
  ScreenCorner avatarHomeCorner_ = ScreenCorner::bottomRight;
  std::int64_t avatarReturnDelay_ = 0;
  bool onboardingCompleted_ = false;
  bool snippetsEnabled_ = false;
  std::vector<Snippet> snippets_;
  std::vector<SelectionAction> actions_;
  std::vector<Assistant> assistants_;
  std::vector<Project> projects_;
  std::string activeProjectID_;
  std::string translationLanguage_;
  bool aiTranslation_ = false;
  std::vector<MCPServerConfig> mcpServers_;
  std::vector<std::string> watchedFolders_;
  std::vector<Routine> routines_;
  std::vector<ModelChoice> compareModels_;
};

// "#" and six hexadecimal digits to a colour; nothing when the text is no
// colour code (any number of "#" around it is ignored).
std::optional<QColor> colorFromHex(std::string_view text);
// "#RRGGBB" in upper-case hexadecimal; "#007AFF" for an invalid colour.
std::string hexFromColor(const QColor& color);

}  // namespace velmo
