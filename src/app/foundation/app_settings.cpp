#include "app/foundation/app_settings.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <utility>

#include "app/providers/local_server_presets.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/text.h"

namespace velmo {

namespace {

// --- Stored names of the choices ------------------------------------------------

template <class E>
std::string storedName(E value) {
  return choice::rawValue(value);
}
std::string storedName(Provider value) { return provider::rawValue(value); }
std::string storedName(DictationKey value) { return dictation_key::rawValue(value); }
std::string storedName(AvatarCharacter value) { return avatar_character::rawValue(value); }
std::string storedName(AvatarEffect value) { return avatar_effect::rawValue(value); }

template <class E>
E choiceFromStored(const std::optional<std::string>& stored) {
  return choice::fromStored<E>(stored);
}
template <>
Provider choiceFromStored<Provider>(const std::optional<std::string>& stored) {
  if (stored) {
    if (auto p = provider::fromRawValue(*stored)) return *p;
  }
  return Provider::openAI;
}
template <>
DictationKey choiceFromStored<DictationKey>(const std::optional<std::string>& stored) {
  if (stored) {
    if (auto k = dictation_key::fromRawValue(*stored)) return *k;
  }
  return DictationKey::rightOption;
}
template <>
AvatarEffect choiceFromStored<AvatarEffect>(const std::optional<std::string>& stored) {
  if (stored) {
    if (auto e = avatar_effect::fromRawValue(*stored)) return *e;
  }
  return AvatarEffect::none;
}
template <>
AvatarCharacter choiceFromStored<AvatarCharacter>(const std::optional<std::string>& stored) {
  return avatar_character::fromStored(stored);
}

// --- Maps -------------------------------------------------------------------------

DefaultsValue storedMap(const TextMap& map) {
  DefaultsValue::Dictionary dict;
  for (const auto& [key, value] : map) dict.emplace(key, DefaultsValue(value));
  return DefaultsValue(std::move(dict));
}

DefaultsValue storedMap(const FlagMap& map) {
  DefaultsValue::Dictionary dict;
  for (const auto& [key, value] : map) dict.emplace(key, DefaultsValue(value));
  return DefaultsValue(std::move(dict));
}

std::optional<std::string> mapValue(const DefaultsValue& value, std::string*) {
  if (const std::string* s = value.string()) return *s;
  return std::nullopt;
}
std::optional<bool> mapValue(const DefaultsValue& value, bool*) { return value.boolean(); }

// --- Record lists -----------------------------------------------------------------

// The compact JSON of the whole list; nothing when it cannot be encoded.
template <class T>
std::optional<std::string> encodeRecords(const std::vector<T>& records) {
  try {
    JSON::Array items;
    items.reserve(records.size());
    for (const T& record : records) items.push_back(record.toJSON());
    return JSON(std::move(items)).encodedOrThrow();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The list, or nothing when the bytes are no JSON array of such records (one
// bad record is enough).
template <class T>
std::optional<std::vector<T>> decodeRecords(const std::string& bytes) {
  try {
    JSON json = JSON::parse(bytes);
    const JSON::Array* items = json.array();
    if (items == nullptr) return std::nullopt;
    std::vector<T> records;
    records.reserve(items->size());
    for (const JSON& item : *items) records.push_back(T::fromJSON(item));
    return records;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Shortcut shortcutForPreset(HotKeyPreset preset) {
  switch (preset) {
    case HotKeyPreset::controlOptionSpace:
      return Shortcut::make(49, Shortcut::control | Shortcut::option, Shortcut::Action::open());
    case HotKeyPreset::shiftCommandSpace:
      return Shortcut::make(49, Shortcut::shift | Shortcut::command, Shortcut::Action::open());
    default: return Shortcut::make(49, Shortcut::option, Shortcut::Action::open());
  }
}

bool hasAction(const std::vector<Shortcut>& list, Shortcut::Action::Kind kind) {
  return std::any_of(list.begin(), list.end(), [&](const Shortcut& s) { return s.action.kind == kind; });
}

}  // namespace

// --- Creation -----------------------------------------------------------------------

AppSettings& AppSettings::shared() {
  static AppSettings* instance = [] {
    auto* settings = new AppSettings(UserDefaults::standard(), paths::homeDirectory());
    // Subscribers live on the main thread, whichever thread asked first.
    if (QCoreApplication* app = QCoreApplication::instance()) settings->moveToThread(app->thread());
    return settings;
  }();
  return *instance;
}

AppSettings::AppSettings(UserDefaults defaults, std::string homeDirectory, QObject* parent)
    : QObject(parent), defaults_(std::move(defaults)), homeDirectory_(std::move(homeDirectory)) {
  registerDefaults();
  readSettings();
}

const std::vector<std::string_view>& AppSettings::keys() {
  static const std::vector<std::string_view> value{
      "provider",
      "model",
      "chatGPTModel",
      "openRouterModel",
      "appleModel",
      "localModel",
      "localServerURL",
      "reasoningEffort",
      "shortcuts",
      "atAtTrigger",
      "triggers",
      "copyFallback",
      "screenshotByDefault",
      "toolsEnabled",
      "autoApproveTools",
      "workingDirectory",
      "showAvatar",
      "soundsEnabled",
      "soundVolume",
      "sleepAfterMinutes",
      "webSearch",
      "saveHistory",
      "speakAnswers",
      "voice",
      "speechModel",
      "transcriptionModel",
      "dictationEngine",
      "dictationLanguage",
      "readAloudEngine",
      "systemVoice",
      "dictateAnywhere",
      "dictationKey",
      "dictationCleanup",
      "matchAppStyle",
      "dictationStyles",
      "dictionary",
      "meetingDetection",
      "memoryEnabled",
      "macActionsEnabled",
      "clipboardHistory",
      "notesEnabled",
      "mailEnabled",
      "fileActionsEnabled",
      "autoPlaceAnswers",
      "calculationsEnabled",
      "imagesEnabled",
      "skillChoices",
      "guideSeen",
      "useCalendar",
      "meetingBriefs",
      "meetingAutoSummary",
      "sendAfterDictation",
      "theme",
      "useCustomAccent",
      "accentHex",
      "orbPlacement",
      "avatarHalo",
      "avatarCharacter",
      "avatarEffect",
      "liquidMorph",
      "avatarIdleBehavior",
      "avatarHomeCorner",
      "avatarReturnDelay",
      "onboardingCompleted",
      "snippetsEnabled",
      "snippets",
      "actions",
      "assistants",
      "projects",
      "activeProjectID",
      "translationLanguage",
      "aiTranslation",
      "mcpServers",
      "watchedFolders",
      "routines",
      "compareModels"
  };
  return value;
}

void AppSettings::registerDefaults() {
  registered_ = DefaultsValue::Dictionary{
      {"provider", DefaultsValue("openAI")},
      {"model", DefaultsValue("gpt-5")},
      {"chatGPTModel", DefaultsValue("")},
      {"openRouterModel", DefaultsValue("openrouter/auto")},
      {"appleModel", DefaultsValue("on-device")},
      {"localModel", DefaultsValue("")},
      {"localServerURL", DefaultsValue(LocalServer::ollama().url)},
      {"reasoningEffort", DefaultsValue("low")},
      {"atAtTrigger", DefaultsValue(true)},
      {"triggers", DefaultsValue(DefaultsValue::stringArray({"**"}))},
      {"copyFallback", DefaultsValue(true)},
      {"screenshotByDefault", DefaultsValue(false)},
      {"toolsEnabled", DefaultsValue(false)},
      {"autoApproveTools", DefaultsValue(false)},
      {"workingDirectory", DefaultsValue(homeDirectory_)},
      {"showAvatar", DefaultsValue(true)},
      {"soundsEnabled", DefaultsValue(true)},
      {"soundVolume", DefaultsValue(DefaultsValue::real(0.6))},
      {"sleepAfterMinutes", DefaultsValue(5)},
      {"webSearch", DefaultsValue(true)},
      {"saveHistory", DefaultsValue(true)},
      {"speakAnswers", DefaultsValue(false)},
      {"voice", DefaultsValue("coral")},
      {"speechModel", DefaultsValue("gpt-4o-mini-tts")},
      {"transcriptionModel", DefaultsValue("gpt-4o-transcribe")},
      {"dictationEngine", DefaultsValue("automatic")},
      {"dictationLanguage", DefaultsValue("")},
      {"readAloudEngine", DefaultsValue("automatic")},
      {"systemVoice", DefaultsValue("")},
      {"dictateAnywhere", DefaultsValue(true)},
      {"dictationKey", DefaultsValue("rightOption")},
      {"dictationCleanup", DefaultsValue(true)},
      {"matchAppStyle", DefaultsValue(true)},
      {"dictionary", DefaultsValue(DefaultsValue(DefaultsValue::Array{}))},
      {"meetingDetection", DefaultsValue(true)},
      {"memoryEnabled", DefaultsValue(true)},
      {"macActionsEnabled", DefaultsValue(true)},
      {"clipboardHistory", DefaultsValue(false)},
      {"notesEnabled", DefaultsValue(true)},
      {"mailEnabled", DefaultsValue(false)},
      {"fileActionsEnabled", DefaultsValue(true)},
      {"autoPlaceAnswers", DefaultsValue(true)},
      {"calculationsEnabled", DefaultsValue(true)},
      {"imagesEnabled", DefaultsValue(true)},
      {"useCalendar", DefaultsValue(false)},
      {"meetingBriefs", DefaultsValue(true)},
      {"meetingAutoSummary", DefaultsValue(true)},
      {"sendAfterDictation", DefaultsValue(true)},
      {"theme", DefaultsValue("system")},
      {"useCustomAccent", DefaultsValue(false)},
      {"accentHex", DefaultsValue("#D9572B")},
      {"orbPlacement", DefaultsValue("nearCursor")},
      {"avatarHalo", DefaultsValue("shadow")},
      {"avatarCharacter", DefaultsValue("bot")},
      {"avatarEffect", DefaultsValue("none")},
      {"liquidMorph", DefaultsValue(true)},
      {"avatarIdleBehavior", DefaultsValue("whenInMiddle")},
      {"avatarHomeCorner", DefaultsValue("bottomRight")},
      {"avatarReturnDelay", DefaultsValue(15)},
      {"onboardingCompleted", DefaultsValue(false)},
      {"snippetsEnabled", DefaultsValue(true)},
      {"activeProjectID", DefaultsValue("")},
      {"translationLanguage", DefaultsValue("")},
      {"aiTranslation", DefaultsValue(true)},
      {"hotKey", DefaultsValue("optionSpace")},
  };
  defaults_.registerDefaults(registered_);
}

void AppSettings::readSettings() {
  // Values are put in place without writing them back; only the shortcut
  // migrations write.
  provider_ = readChoice<Provider>("provider");
  openAIModel_ = defaults_.string("model").value_or("gpt-5");
  chatGPTModel_ = defaults_.string("chatGPTModel").value_or("");
  openRouterModel_ = defaults_.string("openRouterModel").value_or("openrouter/auto");
  appleModel_ = defaults_.string("appleModel").value_or("on-device");
  localModel_ = defaults_.string("localModel").value_or("");
  localServerURL_ = defaults_.string("localServerURL").value_or(LocalServer::ollama().url);
  reasoningEffort_ = defaults_.string("reasoningEffort").value_or("low");
  atAtTrigger_ = defaults_.boolValue("atAtTrigger");
  copyFallback_ = defaults_.boolValue("copyFallback");
  screenshotByDefault_ = defaults_.boolValue("screenshotByDefault");
  toolsEnabled_ = defaults_.boolValue("toolsEnabled");
  autoApproveTools_ = defaults_.boolValue("autoApproveTools");
  workingDirectory_ = defaults_.string("workingDirectory").value_or(homeDirectory_);
  showAvatar_ = defaults_.boolValue("showAvatar");
  soundsEnabled_ = defaults_.boolValue("soundsEnabled");
  soundVolume_ = defaults_.doubleValue("soundVolume");
  sleepAfterMinutes_ = defaults_.integer("sleepAfterMinutes");
  webSearch_ = defaults_.boolValue("webSearch");
  saveHistory_ = defaults_.boolValue("saveHistory");
  speakAnswers_ = defaults_.boolValue("speakAnswers");
  voice_ = defaults_.string("voice").value_or("coral");
  speechModel_ = defaults_.string("speechModel").value_or("gpt-4o-mini-tts");
  transcriptionModel_ = defaults_.string("transcriptionModel").value_or("gpt-4o-transcribe");
  dictationEngine_ = readChoice<VoiceEngine>("dictationEngine");
  dictationLanguage_ = defaults_.string("dictationLanguage").value_or("");
  readAloudEngine_ = readChoice<VoiceEngine>("readAloudEngine");
  systemVoice_ = defaults_.string("systemVoice").value_or("");
  dictateAnywhere_ = defaults_.boolValue("dictateAnywhere");
  dictationKey_ = readChoice<DictationKey>("dictationKey");
  dictationCleanup_ = defaults_.boolValue("dictationCleanup");
  matchAppStyle_ = defaults_.boolValue("matchAppStyle");
  dictationStyles_ = readMap<std::string>("dictationStyles");
  dictionary_ = readTextList("dictionary");
  meetingDetection_ = defaults_.boolValue("meetingDetection");
  memoryEnabled_ = defaults_.boolValue("memoryEnabled");
  macActionsEnabled_ = defaults_.boolValue("macActionsEnabled");
  clipboardHistory_ = defaults_.boolValue("clipboardHistory");
  notesEnabled_ = defaults_.boolValue("notesEnabled");
  mailEnabled_ = defaults_.boolValue("mailEnabled");
  fileActionsEnabled_ = defaults_.boolValue("fileActionsEnabled");
  autoPlaceAnswers_ = defaults_.boolValue("autoPlaceAnswers");
  calculationsEnabled_ = defaults_.boolValue("calculationsEnabled");
  imagesEnabled_ = defaults_.boolValue("imagesEnabled");
  skillChoices_ = readMap<bool>("skillChoices");
  guideSeen_ = defaults_.boolValue("guideSeen");
  useCalendar_ = defaults_.boolValue("useCalendar");
  meetingBriefs_ = defaults_.boolValue("meetingBriefs");
  meetingAutoSummary_ = defaults_.boolValue("meetingAutoSummary");
  sendAfterDictation_ = defaults_.boolValue("sendAfterDictation");
  theme_ = readChoice<ThemeMode>("theme");
  useCustomAccent_ = defaults_.boolValue("useCustomAccent");
  accentHex_ = defaults_.string("accentHex").value_or("#D9572B");
  orbPlacement_ = readChoice<OrbPlacement>("orbPlacement");
  avatarHalo_ = readChoice<AvatarHalo>("avatarHalo");
  avatarCharacter_ = readChoice<AvatarCharacter>("avatarCharacter");
  avatarEffect_ = readChoice<AvatarEffect>("avatarEffect");
  liquidMorph_ = defaults_.boolValue("liquidMorph");
  avatarIdleBehavior_ = readChoice<AvatarIdleBehavior>("avatarIdleBehavior");
  avatarHomeCorner_ = readChoice<ScreenCorner>("avatarHomeCorner");
  avatarReturnDelay_ = defaults_.integer("avatarReturnDelay");
  onboardingCompleted_ = defaults_.boolValue("onboardingCompleted");
  snippetsEnabled_ = defaults_.boolValue("snippetsEnabled");
  snippets_ = readRecordList<Snippet>("snippets", Snippet::defaults());
  actions_ = readRecordList<SelectionAction>("actions", SelectionAction::defaults());
  assistants_ = readRecordList<Assistant>("assistants", Assistant::starters());
  projects_ = readRecordList<Project>("projects", {});
  activeProjectID_ = defaults_.string("activeProjectID").value_or("");
  translationLanguage_ = defaults_.string("translationLanguage").value_or("");
  aiTranslation_ = defaults_.boolValue("aiTranslation");
  mcpServers_ = readRecordList<MCPServerConfig>("mcpServers", {});
  watchedFolders_ = readTextList("watchedFolders");
  routines_ = readRecordList<Routine>("routines", Routine::starters());
  compareModels_ = readRecordList<ModelChoice>("compareModels", {});
  readShortcuts();
  readTriggers();
}

template <class E>
E AppSettings::readChoice(std::string_view key) const {
  return choiceFromStored<E>(defaults_.string(key));
}

std::vector<std::string> AppSettings::readTextList(std::string_view key) {
  if (auto list = defaults_.stringArray(key)) return *list;
  if (auto own = defaults_.persistentObject(key)) keepUnreadable(key, *own);
  return {};
}

template <class V>
std::map<std::string, V> AppSettings::readMap(std::string_view key) {
  std::map<std::string, V> map;
  if (auto dict = defaults_.dictionary(key)) {
    bool readable = true;
    for (const auto& [k, value] : *dict) {
      auto item = mapValue(value, static_cast<V*>(nullptr));
      if (!item) {
        readable = false;
        break;
      }
      map.emplace(k, std::move(*item));
    }
    if (readable) return map;
    map.clear();
  }
  if (auto own = defaults_.persistentObject(key)) keepUnreadable(key, *own);
  return map;
}

template <class T>
std::vector<T> AppSettings::readRecordList(std::string_view key, const std::vector<T>& fallback) {
  auto stored = defaults_.object(key);
  if (!stored) return fallback;
  if (const std::string* bytes = stored->dataBytes()) {
    if (auto records = decodeRecords<T>(*bytes)) return std::move(*records);
  }
  keepUnreadable(key, *stored);
  return fallback;
}

void AppSettings::readShortcuts() {
  std::vector<Shortcut> list;
  std::optional<std::vector<Shortcut>> stored;
  if (auto value = defaults_.object("shortcuts")) {
    if (const std::string* bytes = value->dataBytes()) stored = decodeRecords<Shortcut>(*bytes);
    if (!stored) keepUnreadable("shortcuts", *value);
  }
  if (stored) {
    list = std::move(*stored);
  } else {
    // The single hotkey of older versions; derived again at every start for
    // as long as no shortcut list can be read.
    HotKeyPreset preset = choice::fromStored<HotKeyPreset>(defaults_.string("hotKey"));
    if (preset != HotKeyPreset::none) list.push_back(shortcutForPreset(preset));
  }

  if (!defaults_.boolValue("screenShortcutsAdded")) {
    write("screenShortcutsAdded", DefaultsValue(true));
    if (!hasAction(list, Shortcut::Action::Kind::grabText)) list.push_back(Shortcut::defaultGrabText());
    if (!hasAction(list, Shortcut::Action::Kind::askScreen)) list.push_back(Shortcut::defaultAskScreen());
    writeRecordList("shortcuts", encodeRecords(list));
  }

  if (!defaults_.boolValue("stickyNotesShortcutAdded")) {
    write("stickyNotesShortcutAdded", DefaultsValue(true));
    const Shortcut& sticky = Shortcut::defaultStickyNotes();
    bool keysTaken = std::any_of(list.begin(), list.end(), [&](const Shortcut& s) {
      return s.keyCode == sticky.keyCode && s.modifiers == sticky.modifiers;
    });
    if (!keysTaken && !hasAction(list, Shortcut::Action::Kind::stickyNotes)) list.push_back(sticky);
    writeRecordList("shortcuts", encodeRecords(list));
  }

  shortcuts_ = std::move(list);
}

void AppSettings::readTriggers() {
  if (auto own = defaults_.persistentObject("triggers")) {
    if (auto list = defaults_.stringArray("triggers")) {
      triggers_ = std::move(*list);
    } else {
      keepUnreadable("triggers", *own);
      triggers_ = {"**"};
    }
    return;
  }
  // The single trigger of older versions, derived again at every start until
  // the list is assigned.
  if (auto legacy = defaults_.string("triggerText"); legacy && *legacy != "@@") {
    triggers_ = {*legacy};
    return;
  }
  triggers_ = {"**"};
}

// --- Writing ------------------------------------------------------------------------

void AppSettings::keepUnreadable(std::string_view key, const DefaultsValue& value) {
  unreadable_.insert_or_assign(std::string(key), value);
}

void AppSettings::write(std::string_view key, DefaultsValue value) {
  if (auto it = unreadable_.find(key); it != unreadable_.end()) {
    defaults_.set(std::string(key) + ".unreadable", it->second);
    unreadable_.erase(it);
  }
  defaults_.set(key, std::move(value));
}

void AppSettings::writeRecordList(std::string_view key, const std::optional<std::string>& json) {
  if (json) {
    write(key, DefaultsValue::data(*json));
    return;
  }
  if (auto it = unreadable_.find(key); it != unreadable_.end()) {
    defaults_.set(std::string(key) + ".unreadable", it->second);
    unreadable_.erase(it);
  }
  defaults_.remove(key);
}

// --- Settings -----------------------------------------------------------------------

void AppSettings::setProvider(Provider value) {
  provider_ = value;
  write("provider", DefaultsValue(storedName(provider_)));
  emit providerChanged(provider_);
}

void AppSettings::setOpenAIModel(std::string value) {
  openAIModel_ = std::move(value);
  write("model", DefaultsValue(openAIModel_));
  emit openAIModelChanged(openAIModel_);
}

void AppSettings::setChatGPTModel(std::string value) {
  chatGPTModel_ = std::move(value);
  write("chatGPTModel", DefaultsValue(chatGPTModel_));
  emit chatGPTModelChanged(chatGPTModel_);
}

void AppSettings::setOpenRouterModel(std::string value) {
  openRouterModel_ = std::move(value);
  write("openRouterModel", DefaultsValue(openRouterModel_));
  emit openRouterModelChanged(openRouterModel_);
}

void AppSettings::setAppleModel(std::string value) {
  appleModel_ = std::move(value);
  write("appleModel", DefaultsValue(appleModel_));
  emit appleModelChanged(appleModel_);
}

void AppSettings::setLocalModel(std::string value) {
  localModel_ = std::move(value);
  write("localModel", DefaultsValue(localModel_));
  emit localModelChanged(localModel_);
}

void AppSettings::setLocalServerURL(std::string value) {
  localServerURL_ = std::move(value);
  write("localServerURL", DefaultsValue(localServerURL_));
  emit localServerURLChanged(localServerURL_);
}

void AppSettings::setReasoningEffort(std::string value) {
  reasoningEffort_ = std::move(value);
  write("reasoningEffort", DefaultsValue(reasoningEffort_));
  emit reasoningEffortChanged(reasoningEffort_);
}

void AppSettings::setShortcuts(std::vector<Shortcut> value) {
  shortcuts_ = std::move(value);
  writeRecordList("shortcuts", encodeRecords(shortcuts_));
  emit shortcutsChanged(shortcuts_);
}

void AppSettings::setAtAtTrigger(bool value) {
  atAtTrigger_ = value;
  write("atAtTrigger", DefaultsValue(atAtTrigger_));
  emit atAtTriggerChanged(atAtTrigger_);
}

void AppSettings::setTriggers(std::vector<std::string> value) {
  triggers_ = std::move(value);
  write("triggers", DefaultsValue::stringArray(triggers_));
  emit triggersChanged(triggers_);
}

void AppSettings::setCopyFallback(bool value) {
  copyFallback_ = value;
  write("copyFallback", DefaultsValue(copyFallback_));
  emit copyFallbackChanged(copyFallback_);
}

void AppSettings::setScreenshotByDefault(bool value) {
  screenshotByDefault_ = value;
  write("screenshotByDefault", DefaultsValue(screenshotByDefault_));
  emit screenshotByDefaultChanged(screenshotByDefault_);
}

void AppSettings::setToolsEnabled(bool value) {
  toolsEnabled_ = value;
  write("toolsEnabled", DefaultsValue(toolsEnabled_));
  emit toolsEnabledChanged(toolsEnabled_);
  // Without the tools there is nothing to approve automatically.
  if (!toolsEnabled_ && autoApproveTools_) setAutoApproveTools(false);
}

void AppSettings::setAutoApproveTools(bool value) {
  autoApproveTools_ = value;
  write("autoApproveTools", DefaultsValue(autoApproveTools_));
  emit autoApproveToolsChanged(autoApproveTools_);
}

void AppSettings::setWorkingDirectory(std::string value) {
  workingDirectory_ = std::move(value);
  write("workingDirectory", DefaultsValue(workingDirectory_));
  emit workingDirectoryChanged(workingDirectory_);
}

void AppSettings::setShowAvatar(bool value) {
  showAvatar_ = value;
  write("showAvatar", DefaultsValue(showAvatar_));
  emit showAvatarChanged(showAvatar_);
}

void AppSettings::setSoundsEnabled(bool value) {
  soundsEnabled_ = value;
  write("soundsEnabled", DefaultsValue(soundsEnabled_));
  emit soundsEnabledChanged(soundsEnabled_);
}

void AppSettings::setSoundVolume(double value) {
  soundVolume_ = value;
  write("soundVolume", DefaultsValue::real(soundVolume_));
  emit soundVolumeChanged(soundVolume_);
}

void AppSettings::setSleepAfterMinutes(std::int64_t value) {
  sleepAfterMinutes_ = value;
  write("sleepAfterMinutes", DefaultsValue(sleepAfterMinutes_));
  emit sleepAfterMinutesChanged(sleepAfterMinutes_);
}

void AppSettings::setWebSearch(bool value) {
  webSearch_ = value;
  write("webSearch", DefaultsValue(webSearch_));
  emit webSearchChanged(webSearch_);
}

void AppSettings::setSaveHistory(bool value) {
  saveHistory_ = value;
  write("saveHistory", DefaultsValue(saveHistory_));
  emit saveHistoryChanged(saveHistory_);
}

void AppSettings::setSpeakAnswers(bool value) {
  speakAnswers_ = value;
  write("speakAnswers", DefaultsValue(speakAnswers_));
  emit speakAnswersChanged(speakAnswers_);
}

void AppSettings::setVoice(std::string value) {
  voice_ = std::move(value);
  write("voice", DefaultsValue(voice_));
  emit voiceChanged(voice_);
}

void AppSettings::setSpeechModel(std::string value) {
  speechModel_ = std::move(value);
  write("speechModel", DefaultsValue(speechModel_));
  emit speechModelChanged(speechModel_);
}

void AppSettings::setTranscriptionModel(std::string value) {
  transcriptionModel_ = std::move(value);
  write("transcriptionModel", DefaultsValue(transcriptionModel_));
  emit transcriptionModelChanged(transcriptionModel_);
}

void AppSettings::setDictationEngine(VoiceEngine value) {
  dictationEngine_ = value;
  write("dictationEngine", DefaultsValue(storedName(dictationEngine_)));
  emit dictationEngineChanged(dictationEngine_);
}

void AppSettings::setDictationLanguage(std::string value) {
  dictationLanguage_ = std::move(value);
  write("dictationLanguage", DefaultsValue(dictationLanguage_));
  emit dictationLanguageChanged(dictationLanguage_);
}

void AppSettings::setReadAloudEngine(VoiceEngine value) {
  readAloudEngine_ = value;
  write("readAloudEngine", DefaultsValue(storedName(readAloudEngine_)));
  emit readAloudEngineChanged(readAloudEngine_);
}

void AppSettings::setSystemVoice(std::string value) {
  systemVoice_ = std::move(value);
  write("systemVoice", DefaultsValue(systemVoice_));
  emit systemVoiceChanged(systemVoice_);
}

void AppSettings::setDictateAnywhere(bool value) {
  dictateAnywhere_ = value;
  write("dictateAnywhere", DefaultsValue(dictateAnywhere_));
  emit dictateAnywhereChanged(dictateAnywhere_);
}

void AppSettings::setDictationKey(DictationKey value) {
  dictationKey_ = value;
  write("dictationKey", DefaultsValue(storedName(dictationKey_)));
  emit dictationKeyChanged(dictationKey_);
}

void AppSettings::setDictationCleanup(bool value) {
  dictationCleanup_ = value;
  write("dictationCleanup", DefaultsValue(dictationCleanup_));
  emit dictationCleanupChanged(dictationCleanup_);
}

void AppSettings::setMatchAppStyle(bool value) {
  matchAppStyle_ = value;
  write("matchAppStyle", DefaultsValue(matchAppStyle_));
  emit matchAppStyleChanged(matchAppStyle_);
}

void AppSettings::setDictationStyles(TextMap value) {
  dictationStyles_ = std::move(value);
  write("dictationStyles", storedMap(dictationStyles_));
  emit dictationStylesChanged(dictationStyles_);
}

void AppSettings::setDictionary(std::vector<std::string> value) {
  dictionary_ = std::move(value);
  write("dictionary", DefaultsValue::stringArray(dictionary_));
  emit dictionaryChanged(dictionary_);
}

void AppSettings::setMeetingDetection(bool value) {
  meetingDetection_ = value;
  write("meetingDetection", DefaultsValue(meetingDetection_));
  emit meetingDetectionChanged(meetingDetection_);
}

void AppSettings::setMemoryEnabled(bool value) {
  memoryEnabled_ = value;
  write("memoryEnabled", DefaultsValue(memoryEnabled_));
  emit memoryEnabledChanged(memoryEnabled_);
}

void AppSettings::setMacActionsEnabled(bool value) {
  macActionsEnabled_ = value;
  write("macActionsEnabled", DefaultsValue(macActionsEnabled_));
  emit macActionsEnabledChanged(macActionsEnabled_);
}

void AppSettings::setClipboardHistory(bool value) {
  clipboardHistory_ = value;
  write("clipboardHistory", DefaultsValue(clipboardHistory_));
  emit clipboardHistoryChanged(clipboardHistory_);
}

void AppSettings::setNotesEnabled(bool value) {
  notesEnabled_ = value;
  write("notesEnabled", DefaultsValue(notesEnabled_));
  emit notesEnabledChanged(notesEnabled_);
}

void AppSettings::setMailEnabled(bool value) {
  mailEnabled_ = value;
  write("mailEnabled", DefaultsValue(mailEnabled_));
  emit mailEnabledChanged(mailEnabled_);
}

void AppSettings::setFileActionsEnabled(bool value) {
  fileActionsEnabled_ = value;
  write("fileActionsEnabled", DefaultsValue(fileActionsEnabled_));
  emit fileActionsEnabledChanged(fileActionsEnabled_);
}

void AppSettings::setAutoPlaceAnswers(bool value) {
  autoPlaceAnswers_ = value;
  write("autoPlaceAnswers", DefaultsValue(autoPlaceAnswers_));
  emit autoPlaceAnswersChanged(autoPlaceAnswers_);
}

void AppSettings::setCalculationsEnabled(bool value) {
  calculationsEnabled_ = value;
  write("calculationsEnabled", DefaultsValue(calculationsEnabled_));
  emit calculationsEnabledChanged(calculationsEnabled_);
}

void AppSettings::setImagesEnabled(bool value) {
  imagesEnabled_ = value;
  write("imagesEnabled", DefaultsValue(imagesEnabled_));
  emit imagesEnabledChanged(imagesEnabled_);
}

void AppSettings::setSkillChoices(FlagMap value) {
  skillChoices_ = std::move(value);
  write("skillChoices", storedMap(skillChoices_));
  emit skillChoicesChanged(skillChoices_);
}

void AppSettings::setGuideSeen(bool value) {
  guideSeen_ = value;
  write("guideSeen", DefaultsValue(guideSeen_));
  emit guideSeenChanged(guideSeen_);
}

void AppSettings::setUseCalendar(bool value) {
  useCalendar_ = value;
  write("useCalendar", DefaultsValue(useCalendar_));
  emit useCalendarChanged(useCalendar_);
}

void AppSettings::setMeetingBriefs(bool value) {
  meetingBriefs_ = value;
  write("meetingBriefs", DefaultsValue(meetingBriefs_));
  emit meetingBriefsChanged(meetingBriefs_);
}

void AppSettings::setMeetingAutoSummary(bool value) {
  meetingAutoSummary_ = value;
  write("meetingAutoSummary", DefaultsValue(meetingAutoSummary_));
  emit meetingAutoSummaryChanged(meetingAutoSummary_);
}

void AppSettings::setSendAfterDictation(bool value) {
  sendAfterDictation_ = value;
  write("sendAfterDictation", DefaultsValue(sendAfterDictation_));
  emit sendAfterDictationChanged(sendAfterDictation_);
}

void AppSettings::setTheme(ThemeMode value) {
  theme_ = value;
  write("theme", DefaultsValue(storedName(theme_)));
  emit themeChanged(theme_);
}

void AppSettings::setUseCustomAccent(bool value) {
  useCustomAccent_ = value;
  write("useCustomAccent", DefaultsValue(useCustomAccent_));
  emit useCustomAccentChanged(useCustomAccent_);
}

void AppSettings::setAccentHex(std::string value) {
  accentHex_ = std::move(value);
  write("accentHex", DefaultsValue(accentHex_));
  emit accentHexChanged(accentHex_);
}

void AppSettings::setOrbPlacement(OrbPlacement value) {
  orbPlacement_ = value;
  write("orbPlacement", DefaultsValue(storedName(orbPlacement_)));
  emit orbPlacementChanged(orbPlacement_);
}

void AppSettings::setAvatarHalo(AvatarHalo value) {
  avatarHalo_ = value;
  write("avatarHalo", DefaultsValue(storedName(avatarHalo_)));
  emit avatarHaloChanged(avatarHalo_);
}

void AppSettings::setAvatarCharacter(AvatarCharacter value) {
  avatarCharacter_ = value;
  write("avatarCharacter", DefaultsValue(storedName(avatarCharacter_)));
  emit avatarCharacterChanged(avatarCharacter_);
}

void AppSettings::setAvatarEffect(AvatarEffect value) {
  avatarEffect_ = value;
  write("avatarEffect", DefaultsValue(storedName(avatarEffect_)));
  emit avatarEffectChanged(avatarEffect_);
}

void AppSettings::setLiquidMorph(bool value) {
  liquidMorph_ = value;
  write("liquidMorph", DefaultsValue(liquidMorph_));
  emit liquidMorphChanged(liquidMorph_);
}

void AppSettings::setAvatarIdleBehavior(AvatarIdleBehavior value) {
  avatarIdleBehavior_ = value;
  write("avatarIdleBehavior", DefaultsValue(storedName(avatarIdleBehavior_)));
  emit avatarIdleBehaviorChanged(avatarIdleBehavior_);
}

void AppSettings::setAvatarHomeCorner(ScreenCorner value) {
  avatarHomeCorner_ = value;
  write("avatarHomeCorner", DefaultsValue(storedName(avatarHomeCorner_)));
  emit avatarHomeCornerChanged(avatarHomeCorner_);
}

void AppSettings::setAvatarReturnDelay(std::int64_t value) {
  avatarReturnDelay_ = value;
  write("avatarReturnDelay", DefaultsValue(avatarReturnDelay_));
  emit avatarReturnDelayChanged(avatarReturnDelay_);
}

void AppSettings::setOnboardingCompleted(bool value) {
  onboardingCompleted_ = value;
  write("onboardingCompleted", DefaultsValue(onboardingCompleted_));
  emit onboardingCompletedChanged(onboardingCompleted_);
}

void AppSettings::setSnippetsEnabled(bool value) {
  snippetsEnabled_ = value;
  write("snippetsEnabled", DefaultsValue(snippetsEnabled_));
  emit snippetsEnabledChanged(snippetsEnabled_);
}

void AppSettings::setSnippets(std::vector<Snippet> value) {
  snippets_ = std::move(value);
  writeRecordList("snippets", encodeRecords(snippets_));
  emit snippetsChanged(snippets_);
}

void AppSettings::setActions(std::vector<SelectionAction> value) {
  std::vector<SelectionAction> previous = std::move(actions_);
  actions_ = std::move(value);
  writeRecordList("actions", encodeRecords(actions_));
  emit actionsChanged(actions_);
  rebindQuickActionShortcuts(previous);
}

void AppSettings::setAssistants(std::vector<Assistant> value) {
  assistants_ = std::move(value);
  writeRecordList("assistants", encodeRecords(assistants_));
  emit assistantsChanged(assistants_);
}

void AppSettings::setProjects(std::vector<Project> value) {
  projects_ = std::move(value);
  writeRecordList("projects", encodeRecords(projects_));
  emit projectsChanged(projects_);
}

void AppSettings::setActiveProjectID(std::string value) {
  activeProjectID_ = std::move(value);
  write("activeProjectID", DefaultsValue(activeProjectID_));
  emit activeProjectIDChanged(activeProjectID_);
}

void AppSettings::setTranslationLanguage(std::string value) {
  translationLanguage_ = std::move(value);
  write("translationLanguage", DefaultsValue(translationLanguage_));
  emit translationLanguageChanged(translationLanguage_);
}

void AppSettings::setAiTranslation(bool value) {
  aiTranslation_ = value;
  write("aiTranslation", DefaultsValue(aiTranslation_));
  emit aiTranslationChanged(aiTranslation_);
}

void AppSettings::setMcpServers(std::vector<MCPServerConfig> value) {
  mcpServers_ = std::move(value);
  writeRecordList("mcpServers", encodeRecords(mcpServers_));
  emit mcpServersChanged(mcpServers_);
}

void AppSettings::setWatchedFolders(std::vector<std::string> value) {
  watchedFolders_ = std::move(value);
  write("watchedFolders", DefaultsValue::stringArray(watchedFolders_));
  emit watchedFoldersChanged(watchedFolders_);
}

void AppSettings::setRoutines(std::vector<Routine> value) {
  routines_ = std::move(value);
  writeRecordList("routines", encodeRecords(routines_));
  emit routinesChanged(routines_);
}

void AppSettings::setCompareModels(std::vector<ModelChoice> value) {
  compareModels_ = std::move(value);
  writeRecordList("compareModels", encodeRecords(compareModels_));
  emit compareModelsChanged(compareModels_);
}

// --- Derived values -----------------------------------------------------------------

const std::string& AppSettings::model(Provider provider) const {
  switch (provider) {
    case Provider::openAI: return openAIModel_;
    case Provider::chatGPT: return chatGPTModel_;
    case Provider::openRouter: return openRouterModel_;
    case Provider::appleIntelligence: return appleModel_;
    case Provider::local: return localModel_;
  }
  return openAIModel_;
}

void AppSettings::setModel(std::string value) {
  switch (provider_) {
    case Provider::openAI: setOpenAIModel(std::move(value)); break;
    case Provider::chatGPT: setChatGPTModel(std::move(value)); break;
    case Provider::openRouter: setOpenRouterModel(std::move(value)); break;
    case Provider::appleIntelligence: setAppleModel(std::move(value)); break;
    case Provider::local: setLocalModel(std::move(value)); break;
  }
}

std::optional<std::string> AppSettings::reasoningEffortValue() const {
  if (reasoningEffort_ == "auto") return std::nullopt;
  return reasoningEffort_;
}

std::optional<QColor> AppSettings::accentColor() const {
  if (!useCustomAccent_) return std::nullopt;
  return colorFromHex(accentHex_);
}

std::string AppSettings::triggerText() const {
  for (const std::string& trigger : triggers_) {
    if (!trigger.empty()) return trigger;
  }
  return "**";
}

std::optional<Shortcut> AppSettings::openShortcut() const {
  for (const Shortcut& shortcut : shortcuts_) {
    if (shortcut.action.kind == Shortcut::Action::Kind::open) return shortcut;
  }
  return std::nullopt;
}

std::optional<Project> AppSettings::activeProject() const {
  if (activeProjectID_.empty()) return std::nullopt;
  for (const Project& project : projects_) {
    if (project.id == activeProjectID_) return project;
  }
  return std::nullopt;
}

void AppSettings::resetAppearance() {
  setTheme(ThemeMode::system);
  setUseCustomAccent(false);
  setAccentHex("#D9572B");
  setOrbPlacement(OrbPlacement::nearCursor);
  setAvatarHalo(AvatarHalo::shadow);
  setAvatarCharacter(AvatarCharacter::bot);
  setAvatarEffect(AvatarEffect::none);
  setLiquidMorph(true);
  setAvatarIdleBehavior(AvatarIdleBehavior::whenInMiddle);
  setAvatarHomeCorner(ScreenCorner::bottomRight);
  setAvatarReturnDelay(15);
  setShowAvatar(true);
  setSleepAfterMinutes(5);
}

void AppSettings::rebindQuickActionShortcuts(const std::vector<SelectionAction>& previous) {
  std::set<std::string> current;
  for (const SelectionAction& action : actions_) current.insert(action.id);
  bool changed = false;
  std::vector<Shortcut> rebound;
  for (const Shortcut& shortcut : shortcuts_) {
    if (shortcut.action.kind != Shortcut::Action::Kind::quickAction || current.count(shortcut.action.actionID)) {
      rebound.push_back(shortcut);
      continue;
    }
    changed = true;
    // The action it pointed at is gone: follow its title to the new list.
    auto old = std::find_if(previous.begin(), previous.end(),
                            [&](const SelectionAction& a) { return a.id == shortcut.action.actionID; });
    if (old == previous.end()) continue;
    auto now = std::find_if(actions_.begin(), actions_.end(),
                            [&](const SelectionAction& a) { return text::canonicallyEqual(a.title, old->title); });
    if (now == actions_.end()) continue;
    Shortcut moved = shortcut;
    moved.action = Shortcut::Action::quickAction(now->id);
    rebound.push_back(std::move(moved));
  }
  if (changed) setShortcuts(std::move(rebound));
}

// --- Colours ------------------------------------------------------------------------

std::optional<QColor> colorFromHex(std::string_view text) {
  std::size_t begin = text.find_first_not_of('#');
  if (begin == std::string_view::npos) return std::nullopt;
  std::size_t end = text.find_last_not_of('#');
  std::string_view digits = text.substr(begin, end - begin + 1);
  if (digits.size() != 6) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return QColor::fromRgbF(static_cast<float>(((value >> 16) & 0xFF) / 255.0),
                          static_cast<float>(((value >> 8) & 0xFF) / 255.0),
                          static_cast<float>((value & 0xFF) / 255.0), 1.0f);
}

std::string hexFromColor(const QColor& color) {
  if (!color.isValid()) return "#007AFF";
  QColor rgb = color.toRgb();
  auto channel = [](float f) {
    double scaled = std::round(static_cast<double>(f) * 255.0);
    return static_cast<int>(std::clamp(scaled, 0.0, 255.0));
  };
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X", channel(rgb.redF()), channel(rgb.greenF()),
                channel(rgb.blueF()));
  return buffer;
}

}  // namespace velmo
