#include "app/foundation/app_settings.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <set>
#include <utility>

#include "app/model/local_server_presets.h"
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

thread_local std::uint64_t recordListsEncoded = 0;

// The compact JSON of the whole list; nothing when it cannot be encoded.
template <class T>
std::optional<std::string> encodeRecords(const std::vector<T>& records) {
  ++recordListsEncoded;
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

// --- Reading rules ------------------------------------------------------------------

// What reading a stored value needs of the model.
struct ReadContext {
  UserDefaults& defaults;
  const std::string& homeDirectory;
  std::function<void(std::string_view, const DefaultsValue&)> keepUnreadable;
};

// Each rule knows, for one kind of setting: its registered default (nothing
// when the setting is not registered), how its stored value is read (with the
// fallback for a missing or unreadable one), and how a value is stored
// (nothing: the key is removed).
struct TextRule {
  std::string_view fallback;
  std::string (*computed)(const ReadContext&) = nullptr;
  std::string fallbackValue(const ReadContext& c) const { return computed ? computed(c) : std::string(fallback); }
  std::optional<DefaultsValue> registered(const ReadContext& c) const { return DefaultsValue(fallbackValue(c)); }
  std::string read(const ReadContext& c, std::string_view key) const {
    return c.defaults.string(key).value_or(fallbackValue(c));
  }
  std::optional<DefaultsValue> stored(const std::string& value) const { return DefaultsValue(value); }
};

struct FlagRule {
  bool fallback;
  bool isRegistered = true;
  std::optional<DefaultsValue> registered(const ReadContext&) const {
    if (!isRegistered) return std::nullopt;
    return DefaultsValue(fallback);
  }
  // Through the typed read: the registered default when nothing is stored,
  // off for a value that is no flag or number.
  bool read(const ReadContext& c, std::string_view key) const { return c.defaults.boolValue(key); }
  std::optional<DefaultsValue> stored(bool value) const { return DefaultsValue(value); }
};

struct RealRule {
  double fallback;
  std::optional<DefaultsValue> registered(const ReadContext&) const { return DefaultsValue::real(fallback); }
  double read(const ReadContext& c, std::string_view key) const { return c.defaults.doubleValue(key); }
  std::optional<DefaultsValue> stored(double value) const { return DefaultsValue::real(value); }
};

struct WholeRule {
  std::int64_t fallback;
  std::optional<DefaultsValue> registered(const ReadContext&) const { return DefaultsValue(fallback); }
  std::int64_t read(const ReadContext& c, std::string_view key) const { return c.defaults.integer(key); }
  std::optional<DefaultsValue> stored(std::int64_t value) const { return DefaultsValue(value); }
};

// A choice is stored as its case name; a text that names no case reads as
// the choice's own fallback case.
template <class E>
struct ChoiceRule {
  E fallback;
  std::optional<DefaultsValue> registered(const ReadContext&) const { return DefaultsValue(storedName(fallback)); }
  E read(const ReadContext& c, std::string_view key) const { return choiceFromStored<E>(c.defaults.string(key)); }
  std::optional<DefaultsValue> stored(E value) const { return DefaultsValue(storedName(value)); }
};

// A list of texts: an unreadable list of the user's own is kept aside and
// reads as empty. `migrated`: read by the start-up migrations instead.
struct TextListRule {
  std::optional<std::vector<std::string>> registeredList;
  bool migrated = false;
  std::optional<DefaultsValue> registered(const ReadContext&) const {
    if (!registeredList) return std::nullopt;
    return DefaultsValue::stringArray(*registeredList);
  }
  std::vector<std::string> read(const ReadContext& c, std::string_view key) const {
    if (auto list = c.defaults.stringArray(key)) return *list;
    if (auto own = c.defaults.persistentObject(key)) c.keepUnreadable(key, *own);
    return {};
  }
  std::optional<DefaultsValue> stored(const std::vector<std::string>& value) const {
    return DefaultsValue::stringArray(value);
  }
};

// A map of texts or flags: one value of another kind makes it unreadable.
template <class V>
struct MapRule {
  std::optional<DefaultsValue> registered(const ReadContext&) const { return std::nullopt; }
  std::map<std::string, V> read(const ReadContext& c, std::string_view key) const {
    std::map<std::string, V> map;
    if (auto dict = c.defaults.dictionary(key)) {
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
    if (auto own = c.defaults.persistentObject(key)) c.keepUnreadable(key, *own);
    return map;
  }
  std::optional<DefaultsValue> stored(const std::map<std::string, V>& value) const { return storedMap(value); }
};

// A list of records, stored as the JSON of the whole list; a missing or
// unreadable list reads as the fallback (not written back).
template <class T>
struct RecordsRule {
  std::vector<T> (*fallback)() = nullptr;
  bool migrated = false;
  std::vector<T> fallbackValue() const { return fallback ? fallback() : std::vector<T>{}; }
  std::optional<DefaultsValue> registered(const ReadContext&) const { return std::nullopt; }
  std::vector<T> read(const ReadContext& c, std::string_view key) const {
    auto stored = c.defaults.object(key);
    if (!stored) return fallbackValue();
    if (const std::string* bytes = stored->dataBytes()) {
      if (auto records = decodeRecords<T>(*bytes)) return std::move(*records);
    }
    c.keepUnreadable(key, *stored);
    return fallbackValue();
  }
  std::optional<DefaultsValue> stored(const std::vector<T>& value) const {
    if (auto json = encodeRecords(value)) return DefaultsValue::data(*json);
    return std::nullopt;
  }
  // The same, made from a copy of the list when the value is needed: by the
  // store's writer, not by the assignment. A long list's JSON costs many
  // times its copy.
  UserDefaults::Maker storedLater(const std::vector<T>& value) const {
    return [records = std::make_shared<const std::vector<T>>(value)]() -> std::optional<DefaultsValue> {
      if (auto json = encodeRecords(*records)) return DefaultsValue::data(std::move(*json));
      return std::nullopt;
    };
  }
};

template <class Rule>
constexpr bool readAtStart(const Rule&) {
  return true;
}
inline bool readAtStart(const TextListRule& rule) { return !rule.migrated; }
template <class T>
bool readAtStart(const RecordsRule<T>& rule) {
  return !rule.migrated;
}

TextRule textValue(std::string_view fallback) { return TextRule{fallback}; }
TextRule computedText(std::string (*computed)(const ReadContext&)) { return TextRule{{}, computed}; }
FlagRule flag(bool fallback) { return FlagRule{fallback}; }
FlagRule unregisteredFlag(bool fallback) { return FlagRule{fallback, false}; }
TextListRule textList(std::vector<std::string> registered) { return TextListRule{std::move(registered)}; }
TextListRule unregisteredTextList() { return TextListRule{}; }
TextListRule migratedTextList(std::vector<std::string> registered) { return TextListRule{std::move(registered), true}; }
template <class T>
RecordsRule<T> records(std::vector<T> (*fallback)() = nullptr) {
  return RecordsRule<T>{fallback};
}
template <class T>
RecordsRule<T> migratedRecords() {
  return RecordsRule<T>{nullptr, true};
}

std::string homeFolder(const ReadContext& c) { return c.homeDirectory; }
std::string ollamaAddress(const ReadContext&) { return LocalServer::ollama().url; }
std::vector<Snippet> snippetDefaults() { return Snippet::defaults(); }
std::vector<SelectionAction> actionDefaults() { return SelectionAction::defaults(); }
std::vector<Assistant> assistantStarters() { return Assistant::starters(); }
std::vector<Routine> routineStarters() { return Routine::starters(); }

}  // namespace

// --- The settings -------------------------------------------------------------------

// One line per setting, in declaration order: property, Property (for its
// setter), key, and the rule that gives its default, reading and stored form.
// Settings whose assignment has a further rule use S instead of X: their
// setter is written by hand below.
#define VELMO_SETTINGS(X, S)                                                         \
  X(provider, Provider, "provider", ChoiceRule<Provider>{Provider::openAI})          \
  X(openAIModel, OpenAIModel, "model", textValue("gpt-5"))                                \
  X(chatGPTModel, ChatGPTModel, "chatGPTModel", textValue(""))                            \
  X(openRouterModel, OpenRouterModel, "openRouterModel", textValue("openrouter/auto"))    \
  X(appleModel, AppleModel, "appleModel", textValue("on-device"))                         \
  X(localModel, LocalModel, "localModel", textValue(""))                                  \
  X(localServerURL, LocalServerURL, "localServerURL", computedText(&ollamaAddress))  \
  X(reasoningEffort, ReasoningEffort, "reasoningEffort", textValue("low"))                \
  X(shortcuts, Shortcuts, "shortcuts", migratedRecords<Shortcut>())                  \
  X(atAtTrigger, AtAtTrigger, "atAtTrigger", flag(true))                             \
  X(triggers, Triggers, "triggers", migratedTextList({"**"}))                        \
  X(copyFallback, CopyFallback, "copyFallback", flag(true))                          \
  X(screenshotByDefault, ScreenshotByDefault, "screenshotByDefault", flag(false))    \
  S(toolsEnabled, ToolsEnabled, "toolsEnabled", flag(false))                         \
  X(autoApproveTools, AutoApproveTools, "autoApproveTools", flag(false))             \
  X(workingDirectory, WorkingDirectory, "workingDirectory", computedText(&homeFolder)) \
  X(showAvatar, ShowAvatar, "showAvatar", flag(true))                                \
  X(soundsEnabled, SoundsEnabled, "soundsEnabled", flag(true))                       \
  X(soundVolume, SoundVolume, "soundVolume", RealRule{0.6})                          \
  X(sleepAfterMinutes, SleepAfterMinutes, "sleepAfterMinutes", WholeRule{5})         \
  X(webSearch, WebSearch, "webSearch", flag(true))                                   \
  X(saveHistory, SaveHistory, "saveHistory", flag(true))                             \
  X(speakAnswers, SpeakAnswers, "speakAnswers", flag(false))                         \
  X(voice, Voice, "voice", textValue("coral"))                                            \
  X(speechModel, SpeechModel, "speechModel", textValue("gpt-4o-mini-tts"))                \
  X(transcriptionModel, TranscriptionModel, "transcriptionModel", textValue("gpt-4o-transcribe")) \
  X(dictationEngine, DictationEngine, "dictationEngine", ChoiceRule<VoiceEngine>{VoiceEngine::automatic}) \
  X(dictationLanguage, DictationLanguage, "dictationLanguage", textValue(""))             \
  X(readAloudEngine, ReadAloudEngine, "readAloudEngine", ChoiceRule<VoiceEngine>{VoiceEngine::automatic}) \
  X(systemVoice, SystemVoice, "systemVoice", textValue(""))                               \
  X(dictateAnywhere, DictateAnywhere, "dictateAnywhere", flag(true))                 \
  X(dictationKey, DictationKey, "dictationKey", ChoiceRule<DictationKey>{DictationKey::rightOption}) \
  X(dictationCleanup, DictationCleanup, "dictationCleanup", flag(true))              \
  X(matchAppStyle, MatchAppStyle, "matchAppStyle", flag(true))                       \
  X(dictationStyles, DictationStyles, "dictationStyles", MapRule<std::string>{})     \
  X(dictionary, Dictionary, "dictionary", textList({}))                              \
  X(meetingDetection, MeetingDetection, "meetingDetection", flag(true))              \
  X(memoryEnabled, MemoryEnabled, "memoryEnabled", flag(true))                       \
  X(macActionsEnabled, MacActionsEnabled, "macActionsEnabled", flag(true))           \
  X(clipboardHistory, ClipboardHistory, "clipboardHistory", flag(false))             \
  X(notesEnabled, NotesEnabled, "notesEnabled", flag(true))                          \
  X(mailEnabled, MailEnabled, "mailEnabled", flag(false))                            \
  X(fileActionsEnabled, FileActionsEnabled, "fileActionsEnabled", flag(true))        \
  X(autoPlaceAnswers, AutoPlaceAnswers, "autoPlaceAnswers", flag(true))              \
  X(calculationsEnabled, CalculationsEnabled, "calculationsEnabled", flag(true))     \
  X(imagesEnabled, ImagesEnabled, "imagesEnabled", flag(true))                       \
  X(skillChoices, SkillChoices, "skillChoices", MapRule<bool>{})                     \
  X(guideSeen, GuideSeen, "guideSeen", unregisteredFlag(false))                      \
  X(useCalendar, UseCalendar, "useCalendar", flag(false))                            \
  X(meetingBriefs, MeetingBriefs, "meetingBriefs", flag(true))                       \
  X(meetingAutoSummary, MeetingAutoSummary, "meetingAutoSummary", flag(true))        \
  X(sendAfterDictation, SendAfterDictation, "sendAfterDictation", flag(true))        \
  X(theme, Theme, "theme", ChoiceRule<ThemeMode>{ThemeMode::system})                 \
  X(useCustomAccent, UseCustomAccent, "useCustomAccent", flag(false))                \
  X(accentHex, AccentHex, "accentHex", textValue("#D9572B"))                              \
  X(orbPlacement, OrbPlacement, "orbPlacement", ChoiceRule<OrbPlacement>{OrbPlacement::nearCursor}) \
  X(avatarHalo, AvatarHalo, "avatarHalo", ChoiceRule<AvatarHalo>{AvatarHalo::shadow}) \
  X(avatarCharacter, AvatarCharacter, "avatarCharacter", ChoiceRule<AvatarCharacter>{AvatarCharacter::bot}) \
  X(avatarEffect, AvatarEffect, "avatarEffect", ChoiceRule<AvatarEffect>{AvatarEffect::none}) \
  X(liquidMorph, LiquidMorph, "liquidMorph", flag(true))                             \
  X(avatarIdleBehavior, AvatarIdleBehavior, "avatarIdleBehavior",                    \
    ChoiceRule<AvatarIdleBehavior>{AvatarIdleBehavior::whenInMiddle})                \
  X(avatarHomeCorner, AvatarHomeCorner, "avatarHomeCorner", ChoiceRule<ScreenCorner>{ScreenCorner::bottomRight}) \
  X(avatarReturnDelay, AvatarReturnDelay, "avatarReturnDelay", WholeRule{15})        \
  X(onboardingCompleted, OnboardingCompleted, "onboardingCompleted", flag(false))    \
  X(snippetsEnabled, SnippetsEnabled, "snippetsEnabled", flag(true))                 \
  X(snippets, Snippets, "snippets", records<Snippet>(&snippetDefaults))              \
  S(actions, Actions, "actions", records<SelectionAction>(&actionDefaults))          \
  X(assistants, Assistants, "assistants", records<Assistant>(&assistantStarters))    \
  X(projects, Projects, "projects", records<Project>())                              \
  X(activeProjectID, ActiveProjectID, "activeProjectID", textValue(""))                   \
  X(translationLanguage, TranslationLanguage, "translationLanguage", textValue(""))       \
  X(aiTranslation, AiTranslation, "aiTranslation", flag(true))                       \
  X(mcpServers, McpServers, "mcpServers", records<MCPServerConfig>())                \
  X(watchedFolders, WatchedFolders, "watchedFolders", unregisteredTextList())        \
  X(routines, Routines, "routines", records<Routine>(&routineStarters))              \
  X(compareModels, CompareModels, "compareModels", records<ModelChoice>())

// One setting: its key, where its value lives, its signal and its rule.
template <class T, class Signal, class Rule>
struct Setting {
  using Value = T;
  std::string_view key;
  T AppSettings::*member;
  Signal changed;
  Rule rule;
};

template <class T, class Signal, class Rule>
Setting<T, Signal, Rule> setting(std::string_view key, T AppSettings::*member, Signal changed, Rule rule) {
  return {key, member, changed, std::move(rule)};
}

struct SettingsTable {
#define VELMO_DESCRIBE(prop, Prop, key, rule) \
  static inline const auto prop = setting(key, &AppSettings::prop##_, &AppSettings::prop##Changed, rule);
  VELMO_SETTINGS(VELMO_DESCRIBE, VELMO_DESCRIBE)
#undef VELMO_DESCRIBE

  // Calls `visit` with every setting, in declaration order.
  template <class Visit>
  static void forEach(Visit&& visit) {
#define VELMO_VISIT(prop, Prop, key, rule) visit(prop);
    VELMO_SETTINGS(VELMO_VISIT, VELMO_VISIT)
#undef VELMO_VISIT
  }
};

// --- Creation -----------------------------------------------------------------------

AppSettings& AppSettings::shared() {
  static AppSettings* instance = [] {
    auto* settings = new AppSettings(UserDefaults::standard(), paths::homeDirectory());
    // Subscribers live on the main thread, whichever thread asked first;
    // what is still queued is written before the app quits.
    if (QCoreApplication* app = QCoreApplication::instance()) {
      settings->moveToThread(app->thread());
      QObject::connect(app, &QCoreApplication::aboutToQuit, settings, [settings] { settings->defaults().flush(); },
                       Qt::DirectConnection);
    }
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
  static const std::vector<std::string_view> value = [] {
    std::vector<std::string_view> list;
    SettingsTable::forEach([&](const auto& setting) { list.push_back(setting.key); });
    return list;
  }();
  return value;
}

void AppSettings::registerDefaults() {
  const ReadContext context{defaults_, homeDirectory_, {}};
  registered_.clear();
  SettingsTable::forEach([&](const auto& setting) {
    if (auto value = setting.rule.registered(context)) registered_.insert_or_assign(std::string(setting.key), *value);
  });
  // The single hotkey of older versions.
  registered_.insert_or_assign("hotKey", DefaultsValue("optionSpace"));
  defaults_.registerDefaults(registered_);
}

void AppSettings::readSettings() {
  // Values are put in place without writing them back; only the shortcut
  // migrations write.
  const ReadContext context{defaults_, homeDirectory_,
                            [this](std::string_view key, const DefaultsValue& value) { keepUnreadable(key, value); }};
  SettingsTable::forEach([&](const auto& setting) {
    if (readAtStart(setting.rule)) this->*setting.member = setting.rule.read(context, setting.key);
  });
  readShortcuts();
  readTriggers();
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

void AppSettings::keepUnreadableAside(std::string_view key) {
  auto it = unreadable_.find(key);
  if (it == unreadable_.end()) return;
  // "<key>.unreadable", else the first free "<key>.unreadable.<n>": an
  // earlier copy is never replaced.
  std::string aside = std::string(key) + ".unreadable";
  for (int n = 2; defaults_.persistentObject(aside); ++n) {
    aside = std::string(key) + ".unreadable." + std::to_string(n);
  }
  defaults_.set(aside, it->second);
  unreadable_.erase(it);
}

void AppSettings::write(std::string_view key, DefaultsValue value) {
  keepUnreadableAside(key);
  defaults_.set(key, std::move(value));
}

void AppSettings::writeStored(std::string_view key, std::optional<DefaultsValue> value) {
  if (value) {
    write(key, std::move(*value));
    return;
  }
  // The list could not be encoded: the key is removed.
  keepUnreadableAside(key);
  defaults_.remove(key);
}

void AppSettings::writeRecordList(std::string_view key, const std::optional<std::string>& json) {
  writeStored(key, json ? std::optional<DefaultsValue>(DefaultsValue::data(*json)) : std::nullopt);
}

void AppSettings::writeLater(std::string_view key, UserDefaults::Maker make) {
  keepUnreadableAside(key);
  defaults_.setLater(key, std::move(make));
}

template <class S>
void AppSettings::assign(const S& setting, typename S::Value value) {
  this->*setting.member = std::move(value);
  if constexpr (requires { setting.rule.storedLater(this->*setting.member); }) {
    writeLater(setting.key, setting.rule.storedLater(this->*setting.member));
  } else {
    writeStored(setting.key, setting.rule.stored(this->*setting.member));
  }
  (this->*setting.changed)(this->*setting.member);
}

std::uint64_t AppSettings::recordListsEncodedHere() { return recordListsEncoded; }

// --- Settings -----------------------------------------------------------------------

// Every assignment puts the value in place, writes it (also when unchanged)
// and announces it.
#define VELMO_SETTER(prop, Prop, key, rule) \
  void AppSettings::set##Prop(decltype(AppSettings::prop##_) value) { assign(SettingsTable::prop, std::move(value)); }
#define VELMO_BY_HAND(prop, Prop, key, rule)
VELMO_SETTINGS(VELMO_SETTER, VELMO_BY_HAND)
#undef VELMO_SETTER
#undef VELMO_BY_HAND
#undef VELMO_SETTINGS

void AppSettings::setToolsEnabled(bool value) {
  assign(SettingsTable::toolsEnabled, value);
  // Nothing runs unasked once the tools are off.
  if (!toolsEnabled_ && autoApproveTools_) setAutoApproveTools(false);
}

void AppSettings::setActions(std::vector<SelectionAction> value) {
  std::vector<SelectionAction> previous = std::move(actions_);
  assign(SettingsTable::actions, std::move(value));
  rebindQuickActionShortcuts(previous);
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
