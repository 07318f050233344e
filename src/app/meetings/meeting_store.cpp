#include "app/meetings/meeting_store.h"

#include <algorithm>
#include <filesystem>

#include "core/file_io.h"
#include "core/paths.h"
#include "core/uuid.h"

namespace velmo {

namespace {

const std::string& requiredString(const JSON& json, std::string_view key) {
  const JSON* value = json.find(key);
  if (!value || !value->string()) throw JSONError("A meeting needs \"" + std::string(key) + "\".");
  return *value->string();
}

std::string requiredID(const JSON& json) {
  auto id = uuid::parse(requiredString(json, "id"));
  if (!id) throw JSONError("A meeting's id is not a UUID.");
  return *id;
}

dates::TimePoint date(const std::string& text) {
  auto parsed = dates::parseISO8601(text);
  if (!parsed) throw JSONError("A meeting date is not an internet date-time.");
  return *parsed;
}

// The member, or nothing when it is missing or null.
const JSON* optional(const JSON& json, std::string_view key) {
  const JSON* value = json.find(key);
  return value && !value->isNull() ? value : nullptr;
}

}  // namespace

Meeting Meeting::fromJSON(const JSON& json) {
  if (!json.isObject()) throw JSONError("A meeting is a JSON object.");
  Meeting meeting;
  meeting.id = requiredID(json);
  meeting.title = requiredString(json, "title");
  meeting.startedAt = date(requiredString(json, "startedAt"));
  const JSON* segments = json.find("segments");
  if (!segments || !segments->array()) throw JSONError("A meeting needs \"segments\".");
  for (const JSON& item : *segments->array()) {
    if (!item.isObject()) throw JSONError("A segment is a JSON object.");
    Segment segment;
    segment.id = requiredID(item);
    const std::string& speaker = requiredString(item, "speaker");
    if (speaker == "you") {
      segment.speaker = Speaker::you;
    } else if (speaker == "others") {
      segment.speaker = Speaker::others;
    } else {
      throw JSONError("A segment's speaker is \"you\" or \"others\".");
    }
    const JSON* start = item.find("start");
    if (!start || !start->number()) throw JSONError("A segment needs \"start\".");
    segment.start = *start->number();
    segment.text = requiredString(item, "text");
    meeting.segments.push_back(std::move(segment));
  }
  if (const JSON* app = optional(json, "app")) {
    if (!app->string()) throw JSONError("A meeting's app is a string.");
    meeting.app = *app->string();
  }
  if (const JSON* ended = optional(json, "endedAt")) {
    if (!ended->string()) throw JSONError("A meeting's end is a date.");
    meeting.endedAt = date(*ended->string());
  }
  if (const JSON* summary = optional(json, "summary")) {
    if (!summary->string()) throw JSONError("A meeting's summary is a string.");
    meeting.summary = *summary->string();
  }
  if (const JSON* attendees = optional(json, "attendees")) {
    if (!attendees->array()) throw JSONError("A meeting's attendees are a list.");
    std::vector<std::string> names;
    for (const JSON& name : *attendees->array()) {
      if (!name.string()) throw JSONError("An attendee is a string.");
      names.push_back(*name.string());
    }
    meeting.attendees = std::move(names);
  }
  if (const JSON* added = optional(json, "remindersAdded")) {
    if (!added->boolValue()) throw JSONError("remindersAdded is a boolean.");
    meeting.remindersAdded = *added->boolValue();
  }
  return meeting;
}

namespace MeetingStore {

std::string directory() { return paths::appending(paths::xdgDataHome(), "Velmo/Meetings"); }

std::vector<Meeting> load(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<Meeting> meetings;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return meetings;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::string path = it->path().string();
    if (paths::extension(path) != "json") continue;
    try {
      meetings.push_back(Meeting::fromJSON(JSON::parse(file_io::readFile(path))));
    } catch (const std::exception&) {
      // Unreadable files stay on disk and out of the list.
    }
  }
  std::stable_sort(meetings.begin(), meetings.end(),
                   [](const Meeting& a, const Meeting& b) { return a.startedAt > b.startedAt; });
  return meetings;
}

std::vector<Meeting> load() { return load(directory()); }

}  // namespace MeetingStore

}  // namespace velmo
