#include "app/foundation/app_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QMetaMethod>
#include <QSignalSpy>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <string>

#include "core/dates.h"
#include "core/json.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using Dict = DefaultsValue::Dictionary;
using Array = DefaultsValue::Array;
using Kind = Shortcut::Action::Kind;

// --- Stored forms the tests compare ----------------------------------------------

template <class T>
std::string encodedList(const std::vector<T>& list) {
  JSON::Array items;
  for (const T& item : list) items.push_back(item.toJSON());
  return JSON(std::move(items)).encodedString();
}

template <class T>
std::vector<T> decodedList(const DefaultsValue& value) {
  std::vector<T> out;
  JSON json = JSON::parse(*value.dataBytes());
  for (const JSON& item : *json.array()) out.push_back(T::fromJSON(item));
  return out;
}

template <class T>
DefaultsValue listData(const std::vector<T>& list) {
  return DefaultsValue::data(encodedList(list));
}

DefaultsValue stored(const std::string& v) { return DefaultsValue(v); }
DefaultsValue stored(bool v) { return DefaultsValue(v); }
DefaultsValue stored(double v) { return DefaultsValue::real(v); }
DefaultsValue stored(std::int64_t v) { return DefaultsValue(v); }
DefaultsValue stored(const std::vector<std::string>& v) { return DefaultsValue::stringArray(v); }
DefaultsValue stored(const TextMap& v) {
  Dict d;
  for (const auto& [k, x] : v) d.emplace(k, DefaultsValue(x));
  return DefaultsValue(d);
}
DefaultsValue stored(const FlagMap& v) {
  Dict d;
  for (const auto& [k, x] : v) d.emplace(k, DefaultsValue(x));
  return DefaultsValue(d);
}
DefaultsValue stored(Provider v) { return DefaultsValue(provider::rawValue(v)); }
DefaultsValue stored(DictationKey v) { return DefaultsValue(dictation_key::rawValue(v)); }
DefaultsValue stored(AvatarCharacter v) { return DefaultsValue(avatar_character::rawValue(v)); }
DefaultsValue stored(AvatarEffect v) { return DefaultsValue(avatar_effect::rawValue(v)); }
template <class E>
DefaultsValue stored(E v) {
  return DefaultsValue(choice::rawValue(v));
}
template <class T>
DefaultsValue stored(const std::vector<T>& v) {
  return listData(v);
}

// Typed values back from their stored form, to assign them.
template <class T>
struct FromStored;
template <>
struct FromStored<std::string> {
  static std::string get(const DefaultsValue& v) { return *v.string(); }
};
template <>
struct FromStored<bool> {
  static bool get(const DefaultsValue& v) { return *v.boolean(); }
};
template <>
struct FromStored<double> {
  static double get(const DefaultsValue& v) { return *v.realValue(); }
};
template <>
struct FromStored<std::int64_t> {
  static std::int64_t get(const DefaultsValue& v) { return *v.integer(); }
};
template <>
struct FromStored<std::vector<std::string>> {
  static std::vector<std::string> get(const DefaultsValue& v) {
    std::vector<std::string> out;
    for (const auto& item : *v.array()) out.push_back(*item.string());
    return out;
  }
};
template <>
struct FromStored<TextMap> {
  static TextMap get(const DefaultsValue& v) {
    TextMap out;
    for (const auto& [k, x] : *v.dictionary()) out.emplace(k, *x.string());
    return out;
  }
};
template <>
struct FromStored<FlagMap> {
  static FlagMap get(const DefaultsValue& v) {
    FlagMap out;
    for (const auto& [k, x] : *v.dictionary()) out.emplace(k, *x.boolean());
    return out;
  }
};
template <>
struct FromStored<Provider> {
  static Provider get(const DefaultsValue& v) { return *provider::fromRawValue(*v.string()); }
};
template <>
struct FromStored<DictationKey> {
  static DictationKey get(const DefaultsValue& v) { return *dictation_key::fromRawValue(*v.string()); }
};
template <>
struct FromStored<AvatarCharacter> {
  static AvatarCharacter get(const DefaultsValue& v) { return *avatar_character::fromRawValue(*v.string()); }
};
template <>
struct FromStored<AvatarEffect> {
  static AvatarEffect get(const DefaultsValue& v) { return *avatar_effect::fromRawValue(*v.string()); }
};
template <class T>
struct FromStored {
  static T get(const DefaultsValue& v) {
    if constexpr (std::is_enum_v<T>) {
      return *choice::fromRawValue<T>(*v.string());
    } else {
      return decodedList<typename T::value_type>(v);
    }
  }
};

// --- The table: one row per setting -----------------------------------------------

struct Row {
  std::string property;  // the member; its signal is property + "Changed"
  std::string key;
  std::function<DefaultsValue(const AppSettings&)> get;
  std::function<void(AppSettings&, const DefaultsValue&)> set;
  bool registered = true;
  std::optional<DefaultsValue> defaultValue;  // nothing: checked by the migration tests
  DefaultsValue wrongKind, afterWrongKind;
  std::optional<DefaultsValue> unreadable, afterUnreadable;
  DefaultsValue sample;  // a valid value other than the default
};

Row makeRow(std::string property, std::function<DefaultsValue(const AppSettings&)> get,
            std::function<void(AppSettings&, const DefaultsValue&)> set) {
  Row row;
  row.property = std::move(property);
  row.get = std::move(get);
  row.set = std::move(set);
  return row;
}

#define ACCESS(prop, Prop)                                                                             \
  makeRow(                                                                                             \
      #prop, [](const AppSettings& s) { return stored(s.prop()); },                                    \
      [](AppSettings& s, const DefaultsValue& v) {                                                     \
        s.set##Prop(FromStored<std::decay_t<decltype(std::declval<AppSettings>().prop())>>::get(v)); \
      })

Row withKey(Row row, const char* key = nullptr) {
  row.key = key ? key : row.property;
  return row;
}

const DefaultsValue kText("some text");
const DefaultsValue kNumber(7);
const DefaultsValue kOn(true);
const DefaultsValue kOff(false);
const DefaultsValue kEmptyList{Array{}};
const DefaultsValue kEmptyMap{Dict{}};
const DefaultsValue kMixedList{Array{DefaultsValue("a"), DefaultsValue(1)}};

Row text(Row r, const std::string& def, const std::string& sample = "a sample") {
  r.defaultValue = DefaultsValue(def);
  r.wrongKind = kNumber;
  r.afterWrongKind = DefaultsValue(def);
  r.sample = DefaultsValue(sample);
  return r;
}
Row flag(Row r, bool def, bool registered = true) {
  r.registered = registered;
  r.defaultValue = DefaultsValue(def);
  // A text is no flag: it reads as off, whatever the default.
  r.wrongKind = kText;
  r.afterWrongKind = kOff;
  r.sample = DefaultsValue(!def);
  return r;
}
Row whole(Row r, std::int64_t def) {
  r.defaultValue = DefaultsValue(def);
  r.wrongKind = kText;
  r.afterWrongKind = DefaultsValue(std::int64_t{0});
  r.unreadable = DefaultsValue::real(9.75);  // a fractional number is cut
  r.afterUnreadable = DefaultsValue(std::int64_t{9});
  r.sample = DefaultsValue(def + 30);
  return r;
}
Row choiceRow(Row r, const std::string& def, const std::string& otherText, const std::string& readsAs,
              const std::string& sample) {
  r.defaultValue = DefaultsValue(def);
  r.wrongKind = kNumber;
  r.afterWrongKind = DefaultsValue(def);
  r.unreadable = DefaultsValue(otherText);
  r.afterUnreadable = DefaultsValue(readsAs);
  r.sample = DefaultsValue(sample);
  return r;
}
Row textList(Row r, std::vector<std::string> def, bool registered = true) {
  r.registered = registered;
  r.defaultValue = DefaultsValue::stringArray(def);
  r.wrongKind = kText;
  r.afterWrongKind = DefaultsValue::stringArray(def);
  r.unreadable = kMixedList;
  r.afterUnreadable = DefaultsValue::stringArray(def);
  r.sample = DefaultsValue::stringArray({"one", "", "three"});
  return r;
}
Row map(Row r, DefaultsValue sample, DefaultsValue oneBadValue) {
  r.registered = false;
  r.defaultValue = kEmptyMap;
  r.wrongKind = kText;
  r.afterWrongKind = kEmptyMap;
  r.unreadable = std::move(oneBadValue);
  r.afterUnreadable = kEmptyMap;
  r.sample = std::move(sample);
  return r;
}
template <class T>
Row records(Row r, const std::vector<T>& fallback, const std::vector<T>& sample, std::string badElement) {
  r.registered = false;
  r.defaultValue = listData(fallback);
  // A text holding the JSON is not data.
  r.wrongKind = DefaultsValue(encodedList(sample));
  r.afterWrongKind = listData(fallback);
  std::string good = encodedList(sample);
  r.unreadable = DefaultsValue::data(good.substr(0, good.size() - 1) + "," + badElement + "]");
  r.afterUnreadable = listData(fallback);
  r.sample = listData(sample);
  return r;
}

const char* kUUID = "A1B2C3D4-0000-4000-8000-00000000000A";

std::vector<Row> table() {
  const std::string home = "/home/tester";
  std::vector<Row> rows = {
      choiceRow(withKey(ACCESS(provider, Provider)), "openAI", "OpenAI", "openAI", "local"),
      text(withKey(ACCESS(openAIModel, OpenAIModel), "model"), "gpt-5"),
      text(withKey(ACCESS(chatGPTModel, ChatGPTModel)), ""),
      text(withKey(ACCESS(openRouterModel, OpenRouterModel)), "openrouter/auto"),
      text(withKey(ACCESS(appleModel, AppleModel)), "on-device"),
      text(withKey(ACCESS(localModel, LocalModel)), ""),
      text(withKey(ACCESS(localServerURL, LocalServerURL)), "http://localhost:11434/v1"),
      text(withKey(ACCESS(reasoningEffort, ReasoningEffort)), "low"),
      flag(withKey(ACCESS(atAtTrigger, AtAtTrigger)), true),
      flag(withKey(ACCESS(copyFallback, CopyFallback)), true),
      flag(withKey(ACCESS(screenshotByDefault, ScreenshotByDefault)), false),
      flag(withKey(ACCESS(toolsEnabled, ToolsEnabled)), false),
      flag(withKey(ACCESS(autoApproveTools, AutoApproveTools)), false),
      text(withKey(ACCESS(workingDirectory, WorkingDirectory)), home),
      flag(withKey(ACCESS(showAvatar, ShowAvatar)), true),
      flag(withKey(ACCESS(soundsEnabled, SoundsEnabled)), true),
      whole(withKey(ACCESS(sleepAfterMinutes, SleepAfterMinutes)), 5),
      flag(withKey(ACCESS(webSearch, WebSearch)), true),
      flag(withKey(ACCESS(saveHistory, SaveHistory)), true),
      flag(withKey(ACCESS(speakAnswers, SpeakAnswers)), false),
      text(withKey(ACCESS(voice, Voice)), "coral"),
      text(withKey(ACCESS(speechModel, SpeechModel)), "gpt-4o-mini-tts"),
      text(withKey(ACCESS(transcriptionModel, TranscriptionModel)), "gpt-4o-transcribe"),
      choiceRow(withKey(ACCESS(dictationEngine, DictationEngine)), "automatic", "cloud", "automatic", "onDevice"),
      text(withKey(ACCESS(dictationLanguage, DictationLanguage)), ""),
      choiceRow(withKey(ACCESS(readAloudEngine, ReadAloudEngine)), "automatic", "OpenAI", "automatic", "openAI"),
      text(withKey(ACCESS(systemVoice, SystemVoice)), ""),
      flag(withKey(ACCESS(dictateAnywhere, DictateAnywhere)), true),
      choiceRow(withKey(ACCESS(dictationKey, DictationKey)), "rightOption", "leftOption", "rightOption", "fn"),
      flag(withKey(ACCESS(dictationCleanup, DictationCleanup)), true),
      flag(withKey(ACCESS(matchAppStyle, MatchAppStyle)), true),
      map(withKey(ACCESS(dictationStyles, DictationStyles)),
          DefaultsValue(Dict{{"email", DefaultsValue("formal")}, {"chat", DefaultsValue("casual")}}),
          DefaultsValue(Dict{{"email", DefaultsValue("formal")}, {"chat", DefaultsValue(2)}})),
      textList(withKey(ACCESS(dictionary, Dictionary)), {}),
      flag(withKey(ACCESS(meetingDetection, MeetingDetection)), true),
      flag(withKey(ACCESS(memoryEnabled, MemoryEnabled)), true),
      flag(withKey(ACCESS(macActionsEnabled, MacActionsEnabled)), true),
      flag(withKey(ACCESS(clipboardHistory, ClipboardHistory)), false),
      flag(withKey(ACCESS(notesEnabled, NotesEnabled)), true),
      flag(withKey(ACCESS(mailEnabled, MailEnabled)), false),
      flag(withKey(ACCESS(fileActionsEnabled, FileActionsEnabled)), true),
      flag(withKey(ACCESS(autoPlaceAnswers, AutoPlaceAnswers)), true),
      flag(withKey(ACCESS(calculationsEnabled, CalculationsEnabled)), true),
      flag(withKey(ACCESS(imagesEnabled, ImagesEnabled)), true),
      map(withKey(ACCESS(skillChoices, SkillChoices)),
          DefaultsValue(Dict{{"/skills/a/SKILL.md", kOff}, {"/skills/b/SKILL.md", kOn}}),
          DefaultsValue(Dict{{"/skills/a/SKILL.md", kOff}, {"/skills/b/SKILL.md", DefaultsValue("yes")}})),
      flag(withKey(ACCESS(guideSeen, GuideSeen)), false, false),
      flag(withKey(ACCESS(useCalendar, UseCalendar)), false),
      flag(withKey(ACCESS(meetingBriefs, MeetingBriefs)), true),
      flag(withKey(ACCESS(meetingAutoSummary, MeetingAutoSummary)), true),
      flag(withKey(ACCESS(sendAfterDictation, SendAfterDictation)), true),
      choiceRow(withKey(ACCESS(theme, Theme)), "system", "Dark", "system", "dark"),
      flag(withKey(ACCESS(useCustomAccent, UseCustomAccent)), false),
      text(withKey(ACCESS(accentHex, AccentHex)), "#D9572B", "#123456"),
      choiceRow(withKey(ACCESS(orbPlacement, OrbPlacement)), "nearCursor", "center", "nearCursor", "screenCenter"),
      choiceRow(withKey(ACCESS(avatarHalo, AvatarHalo)), "shadow", "glow", "shadow", "none"),
      choiceRow(withKey(ACCESS(avatarCharacter, AvatarCharacter)), "bot", "zolt", "chick", "dino"),
      choiceRow(withKey(ACCESS(avatarEffect, AvatarEffect)), "none", "Snow", "none", "snow"),
      flag(withKey(ACCESS(liquidMorph, LiquidMorph)), true),
      choiceRow(withKey(ACCESS(avatarIdleBehavior, AvatarIdleBehavior)), "whenInMiddle", "never", "whenInMiddle",
                "always"),
      choiceRow(withKey(ACCESS(avatarHomeCorner, AvatarHomeCorner)), "bottomRight", "middle", "bottomRight",
                "topLeft"),
      whole(withKey(ACCESS(avatarReturnDelay, AvatarReturnDelay)), 15),
      flag(withKey(ACCESS(onboardingCompleted, OnboardingCompleted)), false),
      flag(withKey(ACCESS(snippetsEnabled, SnippetsEnabled)), true),
      records(withKey(ACCESS(snippets, Snippets)), Snippet::defaults(),
              std::vector<Snippet>{{kUUID, ";hi", "Hello {{name}}", false}},
              R"({"id":"A1B2C3D4-0000-4000-8000-00000000000B","trigger":";x","text":"y"})"),
      records(withKey(ACCESS(actions, Actions)), SelectionAction::defaults(),
              std::vector<SelectionAction>{
                  {kUUID, "Shout", "megaphone", "Shout this: {{selection}}", SelectionAction::Output::show}},
              R"({"id":"A1B2C3D4-0000-4000-8000-00000000000B","title":"x","symbol":"y","prompt":"z"})"),
      records(withKey(ACCESS(assistants, Assistants)), Assistant::starters(),
              std::vector<Assistant>{{kUUID, "Ada", "Be precise.", "cat", "none", Provider::local, "llama3", false}},
              R"({"id":"A1B2C3D4-0000-4000-8000-00000000000B","name":"x","instructions":"y","character":"cat"})"),
      records(withKey(ACCESS(projects, Projects)), std::vector<Project>{},
              std::vector<Project>{{kUUID, "Book", "Short chapters.", {"/tmp/outline.md"}, std::nullopt}},
              R"({"id":"A1B2C3D4-0000-4000-8000-00000000000B","name":"x","instructions":"y","files":[1]})"),
      text(withKey(ACCESS(activeProjectID, ActiveProjectID)), ""),
      text(withKey(ACCESS(translationLanguage, TranslationLanguage)), ""),
      flag(withKey(ACCESS(aiTranslation, AiTranslation)), true),
      records(withKey(ACCESS(mcpServers, McpServers)), std::vector<MCPServerConfig>{},
              std::vector<MCPServerConfig>{
                  {kUUID, "files", "/usr/bin/node", {"server.js", "--root", "/tmp"}, "", true},
                  {"A1B2C3D4-0000-4000-8000-00000000000C", "remote", "", {}, "https://example.com/mcp", false}},
              R"({"id":"A1B2C3D4-0000-4000-8000-00000000000B","name":"x","command":"y","arguments":[1],)"
              R"("url":"","enabled":true})"),
      textList(withKey(ACCESS(watchedFolders, WatchedFolders)), {}, false),
      records(withKey(ACCESS(routines, Routines)), Routine::starters(),
              std::vector<Routine>{{kUUID, "Morning", "Plan my day", 8, 30, {2, 3}, true, std::nullopt,
                                    dates::fromSecondsSinceReferenceDate(700000000.25)}},
              R"({"id":"A1B2C3D4-0000-4000-8000-00000000000B","name":"x","prompt":"y","hour":1.5,"minute":0,)"
              R"("weekdays":[],"enabled":true})"),
      records(withKey(ACCESS(compareModels, CompareModels)), std::vector<ModelChoice>{},
              std::vector<ModelChoice>{{kUUID, Provider::local, "llama3"}, {kUUID, Provider::openAI, ""}},
              R"({"id":"A1B2C3D4-0000-4000-8000-00000000000B","provider":"apple","model":""})"),
  };

  // soundVolume: a fractional number; whole numbers read as numbers too.
  Row volume = withKey(ACCESS(soundVolume, SoundVolume));
  volume.defaultValue = DefaultsValue::real(0.6);
  volume.wrongKind = kText;
  volume.afterWrongKind = DefaultsValue::real(0.0);
  volume.unreadable = DefaultsValue(1);
  volume.afterUnreadable = DefaultsValue::real(1.0);
  volume.sample = DefaultsValue::real(0.25);
  rows.push_back(volume);

  // triggers: a list of the user's own that is unreadable reads as "**".
  Row triggers = textList(withKey(ACCESS(triggers, Triggers)), {"**"});
  rows.push_back(triggers);

  // shortcuts: their default comes from the migrations (tested below).
  Row shortcuts = withKey(ACCESS(shortcuts, Shortcuts));
  shortcuts.registered = false;
  shortcuts.wrongKind = kText;
  shortcuts.unreadable = DefaultsValue::data("[{\"id\":1}]");
  shortcuts.sample = listData(std::vector<Shortcut>{Shortcut{kUUID, 3, 0x100, Shortcut::Action::of(Kind::search)}});
  rows.push_back(shortcuts);
  return rows;
}
#undef ACCESS

// --- Fixture ----------------------------------------------------------------------

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

ino_t inodeOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_ino;
}

class AppSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = testing::testHome() + "/settings-" + info->name();
    // Fresh for every run, also when the tests are repeated in one process.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }

  // A store of its own for each name.
  UserDefaults store(const std::string& name = "defaults") { return UserDefaults(dir_ + "/" + name + ".json"); }
  std::unique_ptr<AppSettings> make(UserDefaults defaults) {
    return std::make_unique<AppSettings>(std::move(defaults), "/home/tester");
  }
  // What the file holds, read afresh once the writer is done.
  Dict file(const std::string& name = "defaults") {
    std::string path = dir_ + "/" + name + ".json";
    UserDefaults(path).flush();
    if (!std::filesystem::exists(path)) return {};
    return defaults_file::decode(readText(path));
  }

  std::string dir_;
};

QByteArray signalOf(const AppSettings& settings, const std::string& property) {
  const QMetaObject* meta = settings.metaObject();
  for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
    QMetaMethod method = meta->method(i);
    if (method.methodType() == QMetaMethod::Signal && method.name() == QByteArray::fromStdString(property + "Changed")) {
      return "2" + method.methodSignature();
    }
  }
  return {};
}

TEST_F(AppSettingsTest, TheTableCoversEverySetting) {
  std::set<std::string> fromTable, fromModel;
  for (const Row& row : table()) EXPECT_TRUE(fromTable.insert(row.key).second) << row.key;
  for (std::string_view key : AppSettings::keys()) fromModel.insert(std::string(key));
  EXPECT_EQ(fromTable, fromModel);
  EXPECT_EQ(AppSettings::keys().size(), 76u);
}

TEST_F(AppSettingsTest, DefaultsOfAnEmptyStore) {
  auto settings = make(store());
  for (const Row& row : table()) {
    SCOPED_TRACE(row.key);
    if (row.defaultValue) {
      EXPECT_EQ(row.get(*settings), *row.defaultValue);
    }
    // Registered exactly when the setting is.
    auto registered = settings->registeredDefaults().find(row.key);
    ASSERT_EQ(registered != settings->registeredDefaults().end(), row.registered);
    if (row.registered && row.defaultValue) {
      EXPECT_EQ(registered->second, *row.defaultValue);
    }
  }
  EXPECT_EQ(settings->registeredDefaults().size(), 65u);
  EXPECT_EQ(settings->registeredDefaults().at("hotKey"), DefaultsValue("optionSpace"));
}

TEST_F(AppSettingsTest, ValuesOfAnotherKindFallBack) {
  for (const Row& row : table()) {
    SCOPED_TRACE(row.key);
    UserDefaults defaults = store("wrong-" + row.key);
    defaults.set(row.key, row.wrongKind);
    auto settings = make(defaults);
    if (row.key != "shortcuts") {
      EXPECT_EQ(row.get(*settings), row.afterWrongKind);
    }
  }
}

TEST_F(AppSettingsTest, UnreadableValuesFallBackAndAreKeptBeforeTheyAreReplaced) {
  for (const Row& row : table()) {
    if (!row.unreadable) continue;
    SCOPED_TRACE(row.key);
    UserDefaults defaults = store("bad-" + row.key);
    defaults.set(row.key, *row.unreadable);
    auto settings = make(defaults);
    if (row.afterUnreadable) {
      EXPECT_EQ(row.get(*settings), *row.afterUnreadable);
    }
    row.set(*settings, row.sample);
    EXPECT_EQ(defaults.persistentObject(row.key), row.sample);
    bool isList = row.unreadable->kind() == DefaultsValue::Kind::data ||
                  row.unreadable->kind() == DefaultsValue::Kind::array ||
                  row.unreadable->kind() == DefaultsValue::Kind::dictionary;
    if (isList) {
      // The user's list is not lost: it waits under a key of its own.
      EXPECT_EQ(defaults.persistentObject(row.key + ".unreadable"), *row.unreadable);
    } else {
      EXPECT_FALSE(defaults.persistentObject(row.key + ".unreadable"));
    }
  }
}

// Lists of another kind altogether (a text where a list belongs) are kept too.
TEST_F(AppSettingsTest, ListsOfAnotherKindAreKeptBeforeTheyAreReplaced) {
  for (const Row& row : table()) {
    if (row.sample.kind() == DefaultsValue::Kind::text || row.sample.kind() == DefaultsValue::Kind::boolean ||
        row.sample.kind() == DefaultsValue::Kind::integer || row.sample.kind() == DefaultsValue::Kind::real) {
      continue;
    }
    SCOPED_TRACE(row.key);
    UserDefaults defaults = store("kind-" + row.key);
    defaults.set(row.key, row.wrongKind);
    auto settings = make(defaults);
    row.set(*settings, row.sample);
    EXPECT_EQ(defaults.persistentObject(row.key + ".unreadable"), row.wrongKind);
  }
}

// A list kept aside earlier is never replaced by a later unreadable one: each
// gets its own numbered key.
TEST_F(AppSettingsTest, UnreadableValuesAreKeptUnderNumberedKeys) {
  UserDefaults defaults = store();
  const DefaultsValue earlier = DefaultsValue::stringArray({"kept", "earlier"});
  defaults.set("dictionary.unreadable", earlier);
  defaults.set("dictionary.unreadable.2", earlier);
  defaults.set("dictionary", kMixedList);
  defaults.set("snippets", DefaultsValue::data("not json"));
  defaults.set("snippets.unreadable", DefaultsValue::data("older"));
  auto settings = make(defaults);
  settings->setDictionary({"new"});
  settings->setSnippets({});
  const Dict written = file();
  EXPECT_EQ(written.at("dictionary.unreadable"), earlier);
  EXPECT_EQ(written.at("dictionary.unreadable.2"), earlier);
  EXPECT_EQ(written.at("dictionary.unreadable.3"), kMixedList);
  EXPECT_EQ(written.at("dictionary"), DefaultsValue::stringArray({"new"}));
  EXPECT_EQ(written.at("snippets.unreadable"), DefaultsValue::data("older"));
  EXPECT_EQ(written.at("snippets.unreadable.2"), DefaultsValue::data("not json"));
}

// An assignment returns without waiting for the disk; the writer is done by
// the next flush, and the file then holds the last value of a burst.
TEST_F(AppSettingsTest, AssignmentsAreWrittenByTheBackgroundWriter) {
  UserDefaults defaults = store();
  auto settings = make(defaults);
  for (int i = 0; i < 50; ++i) settings->setSleepAfterMinutes(i);
  EXPECT_EQ(defaults.integer("sleepAfterMinutes"), 49) << "memory has it at once";
  defaults.flush();
  EXPECT_EQ(defaults_file::decode(readText(defaults.path())).at("sleepAfterMinutes"), DefaultsValue(49));
}

TEST_F(AppSettingsTest, EveryAssignmentIsWrittenAndPublishedAlsoWhenUnchanged) {
  UserDefaults defaults = store();
  auto settings = make(defaults);
  defaults.flush();
  const std::string path = defaults.path();
  for (const Row& row : table()) {
    SCOPED_TRACE(row.key);
    QByteArray signal = signalOf(*settings, row.property);
    ASSERT_FALSE(signal.isEmpty()) << "no signal " << row.property << "Changed";
    QSignalSpy spy(settings.get(), signal.constData());
    ASSERT_TRUE(spy.isValid());
    for (int round = 1; round <= 2; ++round) {
      ino_t before = inodeOf(path);
      row.set(*settings, row.sample);
      EXPECT_EQ(spy.count(), round);
      defaults.flush();
      EXPECT_NE(inodeOf(path), before) << "round " << round << " wrote nothing";
      EXPECT_EQ(file().at(row.key), row.sample);
      EXPECT_EQ(row.get(*settings), row.sample);
    }
  }
  // The next start reads every value back as it was assigned.
  auto next = make(defaults);
  for (const Row& row : table()) EXPECT_EQ(row.get(*next), row.sample) << row.key;
}

TEST_F(AppSettingsTest, RegisteredValuesAreNeverWritten) {
  auto settings = make(store());
  std::set<std::string> keys;
  for (const auto& [key, value] : file()) keys.insert(key);
  EXPECT_EQ(keys, (std::set<std::string>{"shortcuts", "screenShortcutsAdded", "stickyNotesShortcutAdded"}));
  settings->setVoice("ash");
  keys.clear();
  for (const auto& [key, value] : file()) keys.insert(key);
  EXPECT_EQ(keys, (std::set<std::string>{"shortcuts", "screenShortcutsAdded", "stickyNotesShortcutAdded", "voice"}));
}

TEST_F(AppSettingsTest, FlagsAndNumbersReadThroughTheTypedReads) {
  UserDefaults defaults = store();
  defaults.set("webSearch", DefaultsValue(0));
  defaults.set("mailEnabled", DefaultsValue(1));
  defaults.set("soundVolume", DefaultsValue(1));
  defaults.set("avatarReturnDelay", DefaultsValue(true));
  auto settings = make(defaults);
  EXPECT_FALSE(settings->webSearch());
  EXPECT_TRUE(settings->mailEnabled());
  EXPECT_DOUBLE_EQ(settings->soundVolume(), 1.0);
  EXPECT_EQ(settings->avatarReturnDelay(), 1);
}

// --- Cross-setting rules ------------------------------------------------------------

TEST_F(AppSettingsTest, TurningToolsOffTurnsAutoApprovalOffAfterItsOwnWrite) {
  UserDefaults defaults = store();
  auto settings = make(defaults);
  settings->setToolsEnabled(true);
  settings->setAutoApproveTools(true);
  std::vector<std::string> order;
  QObject::connect(settings.get(), &AppSettings::toolsEnabledChanged, [&](bool) { order.push_back("tools"); });
  std::optional<DefaultsValue> toolsWhenApprovalFollowed;
  QObject::connect(settings.get(), &AppSettings::autoApproveToolsChanged, [&](bool on) {
    order.push_back(on ? "approve on" : "approve off");
    if (!toolsWhenApprovalFollowed) toolsWhenApprovalFollowed = defaults.persistentObject("toolsEnabled");
  });
  settings->setToolsEnabled(false);
  EXPECT_EQ(order, (std::vector<std::string>{"tools", "approve off"}));
  // Tools were already written off when auto-approval followed.
  EXPECT_EQ(toolsWhenApprovalFollowed, kOff);
  EXPECT_FALSE(settings->autoApproveTools());
  EXPECT_EQ(file().at("autoApproveTools"), kOff);

  // Auto-approval may be turned on while tools are off, and stays on.
  order.clear();
  settings->setAutoApproveTools(true);
  EXPECT_TRUE(settings->autoApproveTools());
  // Turning tools on, or off again while approval is already off, changes nothing else.
  settings->setToolsEnabled(true);
  EXPECT_TRUE(settings->autoApproveTools());
  settings->setAutoApproveTools(false);
  order.clear();
  settings->setToolsEnabled(false);
  EXPECT_EQ(order, (std::vector<std::string>{"tools"}));
}

// --- Derived values -------------------------------------------------------------------

TEST_F(AppSettingsTest, ModelFollowsTheProvider) {
  auto settings = make(store());
  struct Case {
    Provider provider;
    const char* key;
  };
  const Case cases[] = {{Provider::openAI, "model"},
                        {Provider::chatGPT, "chatGPTModel"},
                        {Provider::openRouter, "openRouterModel"},
                        {Provider::appleIntelligence, "appleModel"},
                        {Provider::local, "localModel"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    settings->setProvider(c.provider);
    std::string name = std::string("name for ") + c.key;
    settings->setModel(name);
    EXPECT_EQ(settings->model(), name);
    EXPECT_EQ(settings->model(c.provider), name);
    EXPECT_EQ(file().at(c.key), DefaultsValue(name));
  }
  settings->setProvider(Provider::openAI);
  EXPECT_EQ(settings->model(Provider::local), "name for localModel");
  EXPECT_EQ(settings->openAIModel(), "name for model");
}

TEST_F(AppSettingsTest, ReasoningEffortValue) {
  auto settings = make(store());
  struct Case {
    const char* stored;
    std::optional<std::string> sent;
  };
  const Case cases[] = {{"auto", std::nullopt}, {"high", "high"}, {"", ""}, {"Auto", "Auto"}, {"low", "low"}};
  for (const Case& c : cases) {
    settings->setReasoningEffort(c.stored);
    EXPECT_EQ(settings->reasoningEffortValue(), c.sent) << c.stored;
  }
}

TEST_F(AppSettingsTest, TriggerText) {
  auto settings = make(store());
  struct Case {
    std::vector<std::string> triggers;
    const char* text;
  };
  const Case cases[] = {{{"", "!!"}, "!!"}, {{}, "**"}, {{"", ""}, "**"}, {{"  ", "!!"}, "  "}, {{"@@"}, "@@"}};
  for (const Case& c : cases) {
    settings->setTriggers(c.triggers);
    EXPECT_EQ(settings->triggerText(), c.text);
  }
}

TEST_F(AppSettingsTest, AccentColour) {
  auto settings = make(store());
  settings->setAccentHex("#102030");
  EXPECT_EQ(settings->accentColor(), std::nullopt) << "custom accent off: the theme's ink";
  settings->setUseCustomAccent(true);
  const QColor expected = QColor::fromRgbF(0x10 / 255.0f, 0x20 / 255.0f, 0x30 / 255.0f);
  struct Case {
    const char* hex;
    bool valid;
  };
  const Case cases[] = {{"#102030", true},  {"102030", true},   {"##102030##", true}, {"#10203", false},
                        {"#1020304", false}, {"#10203G", false}, {"", false},          {"###", false},
                        {"#10 030", false},  {"0x1020", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    settings->setAccentHex(c.hex);
    auto colour = settings->accentColor();
    ASSERT_EQ(colour.has_value(), c.valid);
    if (c.valid) {
      EXPECT_EQ(hexFromColor(*colour), "#102030");
    }
    if (c.valid) {
      EXPECT_EQ(colour->rgb(), expected.rgb());
    }
  }
  EXPECT_EQ(colorFromHex("abcdef").value().rgb(), QColor(0xAB, 0xCD, 0xEF).rgb());
}

TEST(ColourCodes, HexOfAColour) {
  EXPECT_EQ(hexFromColor(QColor::fromRgbF(1.0f, 0.5f, 0.0f)), "#FF8000");
  EXPECT_EQ(hexFromColor(QColor(0xD9, 0x57, 0x2B)), "#D9572B");
  EXPECT_EQ(hexFromColor(QColor()), "#007AFF");
  // Another colour model is converted to RGB first.
  EXPECT_EQ(hexFromColor(QColor::fromHsv(0, 255, 255)), "#FF0000");
}

TEST_F(AppSettingsTest, OpenShortcutIsTheFirstThatOpens) {
  auto settings = make(store());
  Shortcut search{kUUID, 1, 0x100, Shortcut::Action::of(Kind::search)};
  Shortcut open1 = Shortcut::make(49, 0x800, Shortcut::Action::open());
  Shortcut open2 = Shortcut::make(49, 0x1800, Shortcut::Action::open());
  settings->setShortcuts({search});
  EXPECT_EQ(settings->openShortcut(), std::nullopt);
  settings->setShortcuts({search, open1, open2});
  EXPECT_EQ(settings->openShortcut(), open1);
}

TEST_F(AppSettingsTest, ResetAppearanceAssignsTheThirteenAppearanceSettings) {
  UserDefaults defaults = store();
  auto settings = make(defaults);
  settings->setTheme(ThemeMode::dark);
  settings->setUseCustomAccent(true);
  settings->setAccentHex("#000000");
  settings->setOrbPlacement(OrbPlacement::screenCenter);
  settings->setAvatarHalo(AvatarHalo::accent);
  settings->setAvatarCharacter(AvatarCharacter::fox);
  settings->setAvatarEffect(AvatarEffect::snow);
  settings->setLiquidMorph(false);
  settings->setAvatarIdleBehavior(AvatarIdleBehavior::always);
  settings->setAvatarHomeCorner(ScreenCorner::topLeft);
  settings->setAvatarReturnDelay(99);
  settings->setShowAvatar(false);
  settings->setSleepAfterMinutes(42);
  settings->setSoundsEnabled(false);
  settings->setSoundVolume(0.1);
  settings->setVoice("ash");

  const std::vector<std::string> reset = {"theme",           "useCustomAccent",    "accentHex",
                                          "orbPlacement",    "avatarHalo",         "avatarCharacter",
                                          "avatarEffect",    "liquidMorph",        "avatarIdleBehavior",
                                          "avatarHomeCorner", "avatarReturnDelay", "showAvatar",
                                          "sleepAfterMinutes"};
  std::vector<std::unique_ptr<QSignalSpy>> spies;
  for (const std::string& key : reset) {
    spies.push_back(std::make_unique<QSignalSpy>(settings.get(), signalOf(*settings, key).constData()));
  }
  settings->resetAppearance();
  for (std::size_t i = 0; i < reset.size(); ++i) EXPECT_EQ(spies[i]->count(), 1) << reset[i];

  Dict written = file();
  for (const Row& row : table()) {
    if (std::find(reset.begin(), reset.end(), row.key) == reset.end()) continue;
    SCOPED_TRACE(row.key);
    EXPECT_EQ(row.get(*settings), *row.defaultValue);
    EXPECT_EQ(written.at(row.key), *row.defaultValue);
  }
  EXPECT_FALSE(settings->soundsEnabled());
  EXPECT_DOUBLE_EQ(settings->soundVolume(), 0.1);
  EXPECT_EQ(settings->voice(), "ash");
}

// --- Start-up migrations --------------------------------------------------------------

std::vector<Shortcut> storedShortcuts(const Dict& file) { return decodedList<Shortcut>(file.at("shortcuts")); }

TEST_F(AppSettingsTest, FirstStartBuildsTheShortcutList) {
  auto settings = make(store());
  const auto& list = settings->shortcuts();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].keyCode, 49u);
  EXPECT_EQ(list[0].modifiers, 0x800u);
  EXPECT_EQ(list[0].action.kind, Kind::open);
  EXPECT_EQ(list[1], Shortcut::defaultGrabText());
  EXPECT_EQ(list[2], Shortcut::defaultAskScreen());
  EXPECT_EQ(list[3], Shortcut::defaultStickyNotes());
  Dict written = file();
  EXPECT_EQ(written.at("screenShortcutsAdded"), kOn);
  EXPECT_EQ(written.at("stickyNotesShortcutAdded"), kOn);
  EXPECT_EQ(storedShortcuts(written), list);

  // The next start reads the stored list as it is.
  auto again = make(store());
  EXPECT_EQ(again->shortcuts(), list);
}

TEST_F(AppSettingsTest, LegacyHotKeyBecomesTheOpenShortcut) {
  struct Case {
    std::optional<std::string> hotKey;
    std::optional<std::uint32_t> modifiers;  // nothing: no open shortcut
  };
  const Case cases[] = {{std::nullopt, 0x800},        {"optionSpace", 0x800},       {"controlOptionSpace", 0x1800},
                        {"shiftCommandSpace", 0x300}, {"none", std::nullopt},       {"OptionSpace", 0x800},
                        {"nonsense", 0x800}};
  for (const Case& c : cases) {
    std::string name = "hotkey-" + c.hotKey.value_or("absent");
    SCOPED_TRACE(name);
    UserDefaults defaults = store(name);
    if (c.hotKey) defaults.set("hotKey", DefaultsValue(*c.hotKey));
    auto settings = make(defaults);
    std::vector<Shortcut> expected;
    if (c.modifiers) expected.push_back(Shortcut{"", 49, *c.modifiers, Shortcut::Action::open()});
    expected.push_back(Shortcut::defaultGrabText());
    expected.push_back(Shortcut::defaultAskScreen());
    expected.push_back(Shortcut::defaultStickyNotes());
    std::vector<Shortcut> got = settings->shortcuts();
    ASSERT_EQ(got.size(), expected.size());
    if (c.modifiers) {
      EXPECT_EQ(got[0].id.size(), 36u);
      expected[0].id = got[0].id;
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(storedShortcuts(file(name)), got);
  }
}

TEST_F(AppSettingsTest, ScreenShortcutsAreAddedOnlyWhereMissing) {
  UserDefaults defaults = store();
  Shortcut grabOnOtherKeys{kUUID, 5, 0x1000, Shortcut::Action::of(Kind::grabText)};
  defaults.set("shortcuts", listData(std::vector<Shortcut>{grabOnOtherKeys}));
  defaults.set("stickyNotesShortcutAdded", kOn);
  auto settings = make(defaults);
  EXPECT_EQ(settings->shortcuts(), (std::vector<Shortcut>{grabOnOtherKeys, Shortcut::defaultAskScreen()}));
  EXPECT_EQ(file().at("screenShortcutsAdded"), kOn);
  EXPECT_EQ(storedShortcuts(file()), settings->shortcuts());

  // A list stored empty stays empty once both flags are on; a removed shortcut is not added again.
  defaults.set("shortcuts", listData(std::vector<Shortcut>{}));
  auto later = make(defaults);
  EXPECT_TRUE(later->shortcuts().empty());
}

TEST_F(AppSettingsTest, ScreenFlagWritesTheListAlsoWhenNothingIsAdded) {
  UserDefaults defaults = store();
  std::vector<Shortcut> full{Shortcut::defaultAskScreen(), Shortcut::defaultGrabText()};
  // Stored with other spacing: the migration writes its own encoding back.
  std::string spaced = JSON(Shortcut::listToJSON(full)).prettyString();
  defaults.set("shortcuts", DefaultsValue::data(spaced));
  defaults.set("stickyNotesShortcutAdded", kOn);
  auto settings = make(defaults);
  EXPECT_EQ(settings->shortcuts(), full);
  EXPECT_EQ(*file().at("shortcuts").dataBytes(), encodedList(full));
}

TEST_F(AppSettingsTest, StickyNotesShortcutRule) {
  struct Case {
    const char* why;
    Shortcut existing;
    bool added;
  };
  const Case cases[] = {
      {"keys taken by another action", Shortcut{kUUID, 45, 0x1800, Shortcut::Action::of(Kind::palette)}, false},
      {"sticky notes on other keys", Shortcut{kUUID, 1, 0x100, Shortcut::Action::of(Kind::stickyNotes)}, false},
      {"same key, other modifiers", Shortcut{kUUID, 45, 0x800, Shortcut::Action::of(Kind::palette)}, true},
      {"same modifiers, other key", Shortcut{kUUID, 46, 0x1800, Shortcut::Action::of(Kind::palette)}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    UserDefaults defaults = store(c.why);
    defaults.set("shortcuts", listData(std::vector<Shortcut>{c.existing}));
    defaults.set("screenShortcutsAdded", kOn);
    auto settings = make(defaults);
    std::vector<Shortcut> expected{c.existing};
    if (c.added) expected.push_back(Shortcut::defaultStickyNotes());
    EXPECT_EQ(settings->shortcuts(), expected);
    EXPECT_EQ(file(c.why).at("stickyNotesShortcutAdded"), kOn);
    EXPECT_EQ(storedShortcuts(file(c.why)), expected);
    // Never added at a later start either.
    auto later = make(defaults);
    EXPECT_EQ(later->shortcuts(), expected);
  }
}

TEST_F(AppSettingsTest, UnreadableShortcutsRepeatTheHotKeyMigrationAtEveryStart) {
  UserDefaults defaults = store();
  const DefaultsValue bad = DefaultsValue::data("[{\"id\":\"nope\"}]");
  defaults.set("shortcuts", bad);
  defaults.set("hotKey", DefaultsValue("controlOptionSpace"));
  defaults.set("screenShortcutsAdded", kOn);
  defaults.set("stickyNotesShortcutAdded", kOn);
  std::string firstID;
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    auto settings = make(defaults);
    ASSERT_EQ(settings->shortcuts().size(), 1u);
    EXPECT_EQ(settings->shortcuts()[0].modifiers, 0x1800u);
    EXPECT_EQ(settings->shortcuts()[0].action.kind, Kind::open);
    if (start == 1) firstID = settings->shortcuts()[0].id;
    if (start == 2) {
      EXPECT_NE(settings->shortcuts()[0].id, firstID) << "derived anew";
    }
    // Nothing wrote the key: the bad data is still there.
    EXPECT_EQ(file().at("shortcuts"), bad);
    EXPECT_FALSE(file().count("shortcuts.unreadable"));
  }
}

TEST_F(AppSettingsTest, UnreadableShortcutsAreKeptWhenAMigrationReplacesThem) {
  UserDefaults defaults = store();
  const DefaultsValue bad = DefaultsValue::data("[{\"id\":\"nope\"}]");
  defaults.set("shortcuts", bad);
  auto settings = make(defaults);
  EXPECT_EQ(settings->shortcuts().size(), 4u);
  EXPECT_EQ(file().at("shortcuts.unreadable"), bad);
  EXPECT_EQ(storedShortcuts(file()), settings->shortcuts());
}

TEST_F(AppSettingsTest, LegacyTriggerText) {
  struct Case {
    const char* name;
    std::optional<DefaultsValue> triggers;
    std::optional<std::string> triggerText;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"legacy text", std::nullopt, "!!", {"!!"}},
      {"legacy default", std::nullopt, "@@", {"**"}},
      {"nothing", std::nullopt, std::nullopt, {"**"}},
      {"own list wins", DefaultsValue::stringArray({";;", "!!"}), "??", {";;", "!!"}},
      {"own empty list", DefaultsValue::stringArray({}), "??", {}},
      {"own unreadable list", kMixedList, "??", {"**"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UserDefaults defaults = store(c.name);
    if (c.triggers) defaults.set("triggers", *c.triggers);
    if (c.triggerText) defaults.set("triggerText", DefaultsValue(*c.triggerText));
    auto settings = make(defaults);
    EXPECT_EQ(settings->triggers(), c.expected);
    if (!c.triggers) {
      EXPECT_FALSE(file(c.name).count("triggers")) << "derived, not written back";
    }
  }
}

// --- Text actions and their shortcuts ---------------------------------------------------

SelectionAction action(const char* id, const char* title) {
  return SelectionAction{id, title, "star", "{{selection}}", SelectionAction::Output::show};
}

Shortcut boundTo(const char* shortcutID, std::uint32_t keyCode, const std::string& actionID) {
  return Shortcut{shortcutID, keyCode, 0x900, Shortcut::Action::quickAction(actionID)};
}

const char* kOldExplain = "00000000-0000-4000-8000-000000000001";
const char* kDeleted = "00000000-0000-4000-8000-000000000002";
const char* kKept = "00000000-0000-4000-8000-000000000003";
const char* kNewExplain = "00000000-0000-4000-8000-000000000004";
const char* kSecondExplain = "00000000-0000-4000-8000-000000000005";

TEST_F(AppSettingsTest, ReassignedActionsRebindShortcutsByTitle) {
  auto settings = make(store());
  settings->setActions({action(kOldExplain, "Explain"), action(kDeleted, "Old one"), action(kKept, "Kept")});
  Shortcut search{kUUID, 1, 0x100, Shortcut::Action::of(Kind::search)};
  settings->setShortcuts({boundTo("10000000-0000-4000-8000-000000000001", 11, kOldExplain), search,
                          boundTo("10000000-0000-4000-8000-000000000002", 12, kDeleted),
                          boundTo("10000000-0000-4000-8000-000000000003", 13, kKept)});
  QSignalSpy spy(settings.get(), &AppSettings::shortcutsChanged);
  // The new list has "Explain" under a new id (twice: the first wins) and no "Old one".
  settings->setActions({action(kKept, "Kept"), action(kNewExplain, "Explain"), action(kSecondExplain, "Explain"),
                        action("00000000-0000-4000-8000-000000000006", "old one")});
  EXPECT_EQ(spy.count(), 1);
  std::vector<Shortcut> expected{boundTo("10000000-0000-4000-8000-000000000001", 11, kNewExplain), search,
                                 boundTo("10000000-0000-4000-8000-000000000003", 13, kKept)};
  EXPECT_EQ(settings->shortcuts(), expected);
  EXPECT_EQ(storedShortcuts(file()), expected);

  // An assignment that leaves every bound id in place assigns no shortcuts.
  settings->setActions({action(kKept, "Renamed"), action(kNewExplain, "Explain")});
  EXPECT_EQ(spy.count(), 1);
}

// Titles match as text: a title written with a combining accent is the same
// title as its precomposed form, while letter case still counts.
TEST_F(AppSettingsTest, RebindingMatchesTitlesInAnyUnicodeSpelling) {
  auto settings = make(store());
  settings->setActions({action(kOldExplain, "Caf\u00e9"), action(kDeleted, "Explain")});
  settings->setShortcuts({boundTo("10000000-0000-4000-8000-000000000001", 11, kOldExplain),
                          boundTo("10000000-0000-4000-8000-000000000002", 12, kDeleted)});
  settings->setActions({action(kNewExplain, "Cafe\u0301"), action(kSecondExplain, "explain")});
  EXPECT_EQ(settings->shortcuts(),
            std::vector<Shortcut>{boundTo("10000000-0000-4000-8000-000000000001", 11, kNewExplain)});
}

TEST_F(AppSettingsTest, CreationDoesNotRebind) {
  UserDefaults defaults = store();
  Shortcut orphan = boundTo("10000000-0000-4000-8000-000000000001", 11, kDeleted);
  defaults.set("shortcuts", listData(std::vector<Shortcut>{orphan}));
  defaults.set("screenShortcutsAdded", kOn);
  defaults.set("stickyNotesShortcutAdded", kOn);
  defaults.set("actions", listData(std::vector<SelectionAction>{action(kKept, "Kept")}));
  auto settings = make(defaults);
  EXPECT_EQ(settings->shortcuts(), std::vector<Shortcut>{orphan});
}

TEST_F(AppSettingsTest, ActiveProject) {
  auto settings = make(store());
  const char* id = "C0FFEE00-0000-4000-8000-000000000001";
  Project first{id, "First", "", {}, std::nullopt};
  Project twin{id, "Twin", "", {}, std::nullopt};
  settings->setProjects({first, twin});
  EXPECT_EQ(settings->activeProject(), std::nullopt);
  settings->setActiveProjectID("c0ffee00-0000-4000-8000-000000000001");
  EXPECT_EQ(settings->activeProject(), std::nullopt) << "lower case does not match";
  settings->setActiveProjectID(id);
  EXPECT_EQ(settings->activeProject(), first);
  settings->setProjects({});
  EXPECT_EQ(settings->activeProject(), std::nullopt);
}

TEST_F(AppSettingsTest, AListThatCannotBeEncodedRemovesItsKey) {
  UserDefaults defaults = store();
  auto settings = make(defaults);
  Routine ok{kUUID, "R", "p", 1, 2, {1}, true, std::nullopt, std::nullopt};
  settings->setRoutines({ok});
  ASSERT_TRUE(file().count("routines"));
  Routine broken = ok;
  broken.lastRun = dates::fromSecondsSinceReferenceDate(std::numeric_limits<double>::quiet_NaN());
  QSignalSpy spy(settings.get(), &AppSettings::routinesChanged);
  settings->setRoutines({broken});
  EXPECT_EQ(spy.count(), 1);
  EXPECT_FALSE(file().count("routines"));
  ASSERT_EQ(settings->routines().size(), 1u) << "the list in memory keeps the new value";
  EXPECT_TRUE(std::isnan(dates::secondsSinceReferenceDate(*settings->routines()[0].lastRun)));
  // The next start falls back to the starters.
  EXPECT_EQ(make(defaults)->routines(), Routine::starters());
}

TEST_F(AppSettingsTest, RecordListsAreStoredAsCompactJSONWithUpperCaseIdsAndReferenceDates) {
  UserDefaults defaults = store();
  auto settings = make(defaults);
  Routine routine{"A1B2C3D4-0000-4000-8000-00000000000A", "R", "p", 7, 5, {1, 7}, false,
                  std::nullopt, dates::fromUnixSeconds(978307200 + 12.5)};
  settings->setRoutines({routine});
  EXPECT_EQ(*file().at("routines").dataBytes(),
            R"([{"enabled":false,"hour":7,"id":"A1B2C3D4-0000-4000-8000-00000000000A","lastRun":12.5,"minute":5,)"
            R"("name":"R","prompt":"p","weekdays":[1,7]}])");
  // Ids are read in either case.
  defaults.set("compareModels",
               DefaultsValue::data(R"([{"id":"a1b2c3d4-0000-4000-8000-00000000000a","provider":"local","model":""}])"));
  auto later = make(defaults);
  ASSERT_EQ(later->compareModels().size(), 1u);
  EXPECT_EQ(later->compareModels()[0].id, "A1B2C3D4-0000-4000-8000-00000000000A");
}

// Lists of every record kind, with text that needs escaping, fixed ids and a
// fractional date, and the start-up keys that keep the migrations from
// writing: what the settings file held under the earlier writer.
struct SampleLists {
  std::vector<Snippet> snippets{{"0A1B2C3D-0000-4000-8000-000000000001", ";sig", "Best,\n\"Ada\" — ✓", true}};
  std::vector<SelectionAction> actions{{"0A1B2C3D-0000-4000-8000-000000000002", "Shout", "megaphone",
                                        "Shout this: {{selection}}\t!", SelectionAction::Output::replace}};
  std::vector<Assistant> assistants{
      {"0A1B2C3D-0000-4000-8000-000000000003", "Café Writer", "Be precise.\nUse \"quotes\" \\ slashes.", "cat",
       "none", Provider::local, "llama3", false},
      {"0A1B2C3D-0000-4000-8000-000000000004", "Plain", "", "bot", "sparkles", std::nullopt, std::nullopt,
       std::nullopt}};
  std::vector<Project> projects{{"0A1B2C3D-0000-4000-8000-000000000005", "Book", "Short chapters. 日本語",
                                 {"/tmp/outline.md", "/tmp/a b.txt"}, "0A1B2C3D-0000-4000-8000-000000000003"}};
  std::vector<MCPServerConfig> servers{
      {"0A1B2C3D-0000-4000-8000-000000000006", "files", "/usr/bin/node", {"server.js", "--root", "/tmp/a b"}, "", true},
      {"0A1B2C3D-0000-4000-8000-000000000007", "remote ☁", "", {}, "https://example.com/mcp?x=1&y=\"2\"", false}};
  std::vector<Routine> routines{{"0A1B2C3D-0000-4000-8000-000000000008", "Morning", "Plan my day", 8, 30, {2, 3},
                                 true, std::nullopt, dates::fromSecondsSinceReferenceDate(700000000.25)}};
  std::vector<ModelChoice> compareModels{{"0A1B2C3D-0000-4000-8000-000000000009", Provider::openRouter, "a/b"}};

  static void prepare(UserDefaults& defaults) {
    defaults.set("screenShortcutsAdded", DefaultsValue(true));
    defaults.set("stickyNotesShortcutAdded", DefaultsValue(true));
    defaults.set("shortcuts", DefaultsValue::data(R"([{"action":{"kind":"open"},"id":)"
                                                  R"("0A1B2C3D-0000-4000-8000-000000000000","keyCode":49,)"
                                                  R"("modifiers":2048}])"));
  }
  void assign(AppSettings& s) const {
    s.setSnippets(snippets);
    s.setActions(actions);
    s.setAssistants(assistants);
    s.setProjects(projects);
    s.setMcpServers(servers);
    s.setRoutines(routines);
    s.setCompareModels(compareModels);
  }
};

// Every record list, assigned and the app quit right after: the file holds
// what the earlier writer wrote for the same lists, byte for byte (builds
// before and after read each other's files), a read right after the
// assignment sees the new list, and the next start reads every list back.
TEST_F(AppSettingsTest, RecordListsSurviveAQuitRightAfterAndAreStoredAsBefore) {
  const SampleLists lists;
  struct Case {
    const char* key;
    std::string stored;
    std::function<bool(const AppSettings&)> readBack;
  };
  const Case cases[] = {
      {"snippets", encodedList(lists.snippets), [&](const AppSettings& s) { return s.snippets() == lists.snippets; }},
      {"actions", encodedList(lists.actions), [&](const AppSettings& s) { return s.actions() == lists.actions; }},
      {"assistants", encodedList(lists.assistants),
       [&](const AppSettings& s) { return s.assistants() == lists.assistants; }},
      {"projects", encodedList(lists.projects), [&](const AppSettings& s) { return s.projects() == lists.projects; }},
      {"mcpServers", encodedList(lists.servers), [&](const AppSettings& s) { return s.mcpServers() == lists.servers; }},
      {"routines", encodedList(lists.routines), [&](const AppSettings& s) { return s.routines() == lists.routines; }},
      {"compareModels", encodedList(lists.compareModels),
       [&](const AppSettings& s) { return s.compareModels() == lists.compareModels; }},
  };
  {
    UserDefaults defaults = store();
    SampleLists::prepare(defaults);
    defaults.flush();
    auto settings = make(defaults);
    lists.assign(*settings);
    for (const Case& c : cases) EXPECT_EQ(defaults.data(c.key), c.stored) << c.key;
    // The quit: the store is flushed and goes.
    settings->defaults().flush();
  }
  EXPECT_EQ(readText(dir_ + "/defaults.json"), readText(VELMO_TEST_DATA_DIR "/settings/record_lists.json"));
  auto next = make(store());
  for (const Case& c : cases) EXPECT_TRUE(c.readBack(*next)) << c.key;
}

// The GUI thread assigns, the store's writer encodes: a long list costs the
// assignment a copy, not its JSON.
TEST_F(AppSettingsTest, AssigningAListLeavesItsEncodingToTheWriter) {
  auto settings = make(store());
  std::vector<MCPServerConfig> servers;
  for (int i = 0; i < 500; ++i) {
    servers.push_back({"0A1B2C3D-0000-4000-8000-" + std::to_string(100000000000 + i), "server" + std::to_string(i),
                       "/bin/true", {"--port", std::to_string(i)}, "", i % 2 == 0});
  }
  const std::uint64_t before = AppSettings::recordListsEncodedHere();
  SampleLists{}.assign(*settings);
  settings->setMcpServers(servers);
  servers[250].name += "x";
  settings->setMcpServers(servers);
  EXPECT_EQ(AppSettings::recordListsEncodedHere(), before);
  EXPECT_EQ(*file().at("mcpServers").dataBytes(), encodedList(servers));
}

TEST_F(AppSettingsTest, SharedModelUsesTheStandardStore) {
  AppSettings& settings = AppSettings::shared();
  EXPECT_EQ(&settings, &AppSettings::shared());
  settings.setVoice("sage");
  EXPECT_EQ(UserDefaults::standard().string("voice"), "sage");
  EXPECT_EQ(UserDefaults::standard().path(), testing::testHome() + "/config/Velmo/defaults.json");
  EXPECT_EQ(settings.workingDirectory(), testing::testHome());
}

}  // namespace
}  // namespace velmo
