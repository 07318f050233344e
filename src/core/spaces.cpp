#include "core/spaces.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "core/text.h"
#include "core/uuid.h"

namespace velmo {

namespace {

// Codable-style readers: a required key must be present, not null and of the
// right type; an optional key that is missing or null is absent.
const JSON& recordMember(const JSON& json, std::string_view record, std::string_view key) {
  const JSON* value = json.find(key);
  if (value == nullptr || value->isNull())
    throw JSONError("The " + std::string(record) + " has no \"" + std::string(key) + "\".");
  return *value;
}

[[noreturn]] void wrongType(std::string_view record, std::string_view key, std::string_view expected) {
  throw JSONError("The " + std::string(record) + "'s \"" + std::string(key) + "\" is not " + std::string(expected) +
                  ".");
}

const JSON* optional(const JSON& json, std::string_view key) {
  const JSON* value = json.find(key);
  return (value == nullptr || value->isNull()) ? nullptr : value;
}

std::string stringValue(const JSON& value, std::string_view record, std::string_view key) {
  if (const auto* s = value.string()) return *s;
  wrongType(record, key, "a text");
}

std::string requiredRecordString(const JSON& json, std::string_view record, std::string_view key) {
  return stringValue(recordMember(json, record, key), record, key);
}

bool boolValue(const JSON& value, std::string_view record, std::string_view key) {
  if (const auto b = value.boolValue()) return *b;
  wrongType(record, key, "true or false");
}

// A JSON number read as a whole integer: 8 and 8.0 read, 8.5 does not.
int intValue(const JSON& value, std::string_view record, std::string_view key) {
  const auto n = value.number();
  if (!n || std::trunc(*n) != *n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max())
    wrongType(record, key, "a whole number");
  return static_cast<int>(*n);
}

std::string uuidValue(const JSON& value, std::string_view record, std::string_view key) {
  const auto parsed = uuid::parse(stringValue(value, record, key));
  if (!parsed) wrongType(record, key, "a UUID");
  return *parsed;
}

std::string requiredRecordUUID(const JSON& json, std::string_view record, std::string_view key) {
  return uuidValue(recordMember(json, record, key), record, key);
}

std::optional<std::string> optionalUUID(const JSON& json, std::string_view record, std::string_view key) {
  if (const JSON* value = optional(json, key)) return uuidValue(*value, record, key);
  return std::nullopt;
}

Provider providerValue(const JSON& value, std::string_view record) {
  const auto raw = stringValue(value, record, "provider");
  const auto p = provider::fromRawValue(raw);
  if (!p) throw JSONError("The " + std::string(record) + "'s provider \"" + raw + "\" is not known.");
  return *p;
}

template <class Record>
std::vector<Record> readList(const JSON& json, std::string_view what) {
  const auto* items = json.array();
  if (items == nullptr) throw JSONError("The " + std::string(what) + " list is not an array.");
  std::vector<Record> out;
  out.reserve(items->size());
  for (const JSON& item : *items) out.push_back(Record::fromJSON(item));
  return out;
}

template <class Record>
JSON writeList(const std::vector<Record>& list) {
  JSON::Array items;
  items.reserve(list.size());
  for (const Record& r : list) items.push_back(r.toJSON());
  return JSON(std::move(items));
}

bool textEqual(const std::string& a, const std::string& b) { return text::canonicallyEqual(a, b); }

bool textEqual(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || text::canonicallyEqual(*a, *b);
}

}  // namespace

// --- Assistant ---------------------------------------------------------------

std::string Assistant::handle() const { return text::slug(name); }

std::string Assistant::promptBlock() const {
  return "You are " + name + ", one of the user's assistants in Velmo. Stay in this role:\n" + instructions;
}

const std::vector<Assistant>& Assistant::starters() {
  static const std::vector<Assistant> list = [] {
    const auto make = [](std::string name, std::string character, std::string effect, std::string instructions) {
      Assistant a;
      a.id = uuid::make();
      a.name = std::move(name);
      a.instructions = std::move(instructions);
      a.character = std::move(character);
      a.effect = std::move(effect);
      return a;
    };
    return std::vector<Assistant>{
        make("Writer", "cat", "sparkles",
             "You help the user write: emails, posts, docs and messages. Match their voice, keep it short and plain, "
             "and offer one strong version rather than options unless they ask."),
        make("Coder", "bot", "none",
             "You are a senior engineer. Answer with working code first, then a short why. Prefer small, safe "
             "changes, point out bugs and edge cases, and say which language and versions you assume."),
        make("Tutor", "panda", "none",
             "You teach. Explain step by step with a small example, check understanding with one question at the "
             "end, and never make the user feel slow."),
        make("Translator", "penguin", "ripple",
             "You translate. Reply with only the translation, keeping tone, formatting and names. If the target "
             "language isn't clear, translate into English, or from English into the user's language."),
    };
  }();
  return list;
}

JSON Assistant::toJSON() const {
  JSON json = JSON::object({{"id", id},
                            {"name", name},
                            {"instructions", instructions},
                            {"character", character},
                            {"effect", effect}});
  if (provider) json.set("provider", provider::rawValue(*provider));
  if (model) json.set("model", *model);
  if (webSearch) json.set("webSearch", *webSearch);
  return json;
}

Assistant Assistant::fromJSON(const JSON& json) {
  constexpr std::string_view record = "assistant";
  if (!json.isObject()) throw JSONError("An assistant is not a JSON object.");
  Assistant a;
  a.id = requiredRecordUUID(json, record, "id");
  a.name = requiredRecordString(json, record, "name");
  a.instructions = requiredRecordString(json, record, "instructions");
  a.character = requiredRecordString(json, record, "character");
  a.effect = requiredRecordString(json, record, "effect");
  if (const JSON* p = optional(json, "provider")) a.provider = providerValue(*p, record);
  if (const JSON* m = optional(json, "model")) a.model = stringValue(*m, record, "model");
  if (const JSON* w = optional(json, "webSearch")) a.webSearch = boolValue(*w, record, "webSearch");
  return a;
}

JSON Assistant::listToJSON(const std::vector<Assistant>& list) { return writeList(list); }
std::vector<Assistant> Assistant::listFromJSON(const JSON& json) { return readList<Assistant>(json, "assistants"); }

bool operator==(const Assistant& a, const Assistant& b) {
  return a.id == b.id && textEqual(a.name, b.name) && textEqual(a.instructions, b.instructions) &&
         textEqual(a.character, b.character) && textEqual(a.effect, b.effect) && a.provider == b.provider &&
         textEqual(a.model, b.model) && a.webSearch == b.webSearch;
}

// --- Project -----------------------------------------------------------------

std::string Project::promptBlock(const std::vector<FileText>& fileTexts, std::int64_t limit) const {
  std::string out = "The user is working in the project \u201C" + name + "\u201D.";
  if (!text::trim(instructions).empty()) out += " Their notes for it:\n" + instructions;
  const auto used = static_cast<std::int64_t>(text::graphemeCount(out));
  std::int64_t budget = limit - used;
  if (budget < 1) budget = 0;
  if (fileTexts.empty()) return out;
  for (const FileText& file : fileTexts) {
    if (budget <= 200) break;
    std::string body = file.text;
    const std::int64_t room = budget - 100;
    if (static_cast<std::int64_t>(text::graphemeCount(body)) > room) {
      body = text::graphemePrefix(body, static_cast<std::size_t>(room)) + "\n\u2026 (cut)";
    }
    const std::string piece = "\n\n<project_file name=\"" + file.name + "\">\n" + body + "\n</project_file>";
    out += piece;
    budget -= static_cast<std::int64_t>(text::graphemeCount(piece));
  }
  return out;
}

JSON Project::toJSON() const {
  JSON::Array list;
  for (const auto& f : files) list.emplace_back(f);
  JSON json = JSON::object({{"id", id}, {"name", name}, {"instructions", instructions}, {"files", JSON(list)}});
  if (assistantID) json.set("assistantID", *assistantID);
  return json;
}

Project Project::fromJSON(const JSON& json) {
  constexpr std::string_view record = "project";
  if (!json.isObject()) throw JSONError("A project is not a JSON object.");
  Project p;
  p.id = requiredRecordUUID(json, record, "id");
  p.name = requiredRecordString(json, record, "name");
  p.instructions = requiredRecordString(json, record, "instructions");
  const auto* files = recordMember(json, record, "files").array();
  if (files == nullptr) wrongType(record, "files", "a list of texts");
  for (const JSON& f : *files) p.files.push_back(stringValue(f, record, "files"));
  p.assistantID = optionalUUID(json, record, "assistantID");
  return p;
}

JSON Project::listToJSON(const std::vector<Project>& list) { return writeList(list); }
std::vector<Project> Project::listFromJSON(const JSON& json) { return readList<Project>(json, "projects"); }

bool operator==(const Project& a, const Project& b) {
  if (a.files.size() != b.files.size()) return false;
  for (std::size_t i = 0; i < a.files.size(); ++i)
    if (!textEqual(a.files[i], b.files[i])) return false;
  return a.id == b.id && textEqual(a.name, b.name) && textEqual(a.instructions, b.instructions) &&
         a.assistantID == b.assistantID;
}

// --- ModelChoice ---------------------------------------------------------------

std::string ModelChoice::label() const { return model.empty() ? provider::label(provider) : model; }

JSON ModelChoice::toJSON() const {
  return JSON::object({{"id", id}, {"provider", provider::rawValue(provider)}, {"model", model}});
}

ModelChoice ModelChoice::fromJSON(const JSON& json) {
  constexpr std::string_view record = "model choice";
  if (!json.isObject()) throw JSONError("A model choice is not a JSON object.");
  ModelChoice c;
  c.id = requiredRecordUUID(json, record, "id");
  c.provider = providerValue(recordMember(json, record, "provider"), record);
  c.model = requiredRecordString(json, record, "model");
  return c;
}

JSON ModelChoice::listToJSON(const std::vector<ModelChoice>& list) { return writeList(list); }
std::vector<ModelChoice> ModelChoice::listFromJSON(const JSON& json) {
  return readList<ModelChoice>(json, "comparison models");
}

bool operator==(const ModelChoice& a, const ModelChoice& b) {
  return a.id == b.id && a.provider == b.provider && textEqual(a.model, b.model);
}

std::size_t ModelChoice::Hash::operator()(const ModelChoice& c) const {
  std::size_t h = std::hash<std::string>{}(c.id);
  h ^= std::hash<int>{}(static_cast<int>(c.provider)) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= std::hash<std::string>{}(text::nfc(c.model)) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

// --- Routine -------------------------------------------------------------------

std::optional<dates::TimePoint> Routine::time(dates::TimePoint day, const dates::Calendar& calendar) const {
  const int weekday = calendar.weekday(day);
  if (std::find(weekdays.begin(), weekdays.end(), weekday) == weekdays.end()) return std::nullopt;
  return calendar.bySettingTime(day, hour, minute, 0);
}

bool Routine::isDue(dates::TimePoint now, const dates::Calendar& calendar) const {
  if (!enabled) return false;
  if (text::trim(prompt).empty()) return false;
  const auto t = time(now, calendar);
  if (!t) return false;
  if (now < *t) return false;
  return !lastRun || *lastRun < *t;
}

std::optional<dates::TimePoint> Routine::nextRun(dates::TimePoint after, const dates::Calendar& calendar) const {
  if (!enabled) return std::nullopt;
  for (int i = 0; i <= 7; ++i) {
    const auto day = calendar.addingDays(after, i);
    if (!day) continue;
    const auto t = time(*day, calendar);
    if (!t) continue;
    if (*t > after) return t;
    if (i == 0 && isDue(after, calendar)) return t;
  }
  return std::nullopt;
}

const std::vector<Routine>& Routine::starters() {
  static const std::vector<Routine> list = [] {
    const auto make = [](std::string name, int hour, int minute, std::string prompt) {
      Routine r;
      r.id = uuid::make();
      r.name = std::move(name);
      r.prompt = std::move(prompt);
      r.hour = hour;
      r.minute = minute;
      r.weekdays = {2, 3, 4, 5, 6};
      r.enabled = false;
      return r;
    };
    return std::vector<Routine>{
        make("Morning brief", 8, 30,
             "Give me a short brief for today: my calendar (list_calendar_events for today), anything I should "
             "prepare for, and open action items from my recent meetings (search_my_stuff). A few bullets, most "
             "important first."),
        make("End-of-day recap", 17, 30,
             "Recap my day: the meetings I had today and what was decided, and what's still open for tomorrow. "
             "Keep it short."),
    };
  }();
  return list;
}

JSON Routine::toJSON() const {
  JSON::Array days;
  for (int d : weekdays) days.emplace_back(d);
  JSON json = JSON::object({{"id", id},
                            {"name", name},
                            {"prompt", prompt},
                            {"hour", hour},
                            {"minute", minute},
                            {"weekdays", JSON(days)},
                            {"enabled", enabled}});
  if (assistantID) json.set("assistantID", *assistantID);
  if (lastRun) json.set("lastRun", JSON::number(dates::secondsSinceReferenceDate(*lastRun)));
  return json;
}

Routine Routine::fromJSON(const JSON& json) {
  constexpr std::string_view record = "routine";
  if (!json.isObject()) throw JSONError("A routine is not a JSON object.");
  Routine r;
  r.id = requiredRecordUUID(json, record, "id");
  r.name = requiredRecordString(json, record, "name");
  r.prompt = requiredRecordString(json, record, "prompt");
  r.hour = intValue(recordMember(json, record, "hour"), record, "hour");
  r.minute = intValue(recordMember(json, record, "minute"), record, "minute");
  const auto* days = recordMember(json, record, "weekdays").array();
  if (days == nullptr) wrongType(record, "weekdays", "a list of whole numbers");
  for (const JSON& d : *days) r.weekdays.push_back(intValue(d, record, "weekdays"));
  r.enabled = boolValue(recordMember(json, record, "enabled"), record, "enabled");
  r.assistantID = optionalUUID(json, record, "assistantID");
  if (const JSON* last = optional(json, "lastRun")) {
    const auto seconds = last->number();
    if (!seconds) wrongType(record, "lastRun", "a date");
    r.lastRun = dates::fromSecondsSinceReferenceDate(*seconds);
  }
  return r;
}

JSON Routine::listToJSON(const std::vector<Routine>& list) { return writeList(list); }
std::vector<Routine> Routine::listFromJSON(const JSON& json) { return readList<Routine>(json, "routines"); }

bool operator==(const Routine& a, const Routine& b) {
  return a.id == b.id && textEqual(a.name, b.name) && textEqual(a.prompt, b.prompt) && a.hour == b.hour &&
         a.minute == b.minute && a.weekdays == b.weekdays && a.enabled == b.enabled &&
         a.assistantID == b.assistantID && a.lastRun == b.lastRun;
}

}  // namespace velmo
