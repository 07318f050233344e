#include "app/meetings/meeting_store.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/simpletz.h>
#include <unicode/timezone.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/file_io.h"
#include "core/paths.h"
#include "core/store_file.h"
#include "core/uuid.h"

namespace velmo {

namespace {

const std::string& requiredMeetingString(const JSON& json, std::string_view key) {
  const JSON* value = json.find(key);
  if (!value || !value->string()) throw JSONError("A meeting needs \"" + std::string(key) + "\".");
  return *value->string();
}

std::string requiredID(const JSON& json) {
  auto id = uuid::parse(requiredMeetingString(json, "id"));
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

std::string speakerValue(Meeting::Speaker speaker) {
  return speaker == Meeting::Speaker::you ? "you" : "others";
}

// A whole number in the user's locale's digits, at least `digits` of them.
std::string localNumber(long long value, int digits) {
  // A format is made once per thread and locale: making one reads the
  // locale's data, and every clock on screen asks for three numbers.
  thread_local std::map<std::string, std::unique_ptr<icu::NumberFormat>> formats;
  const std::string locale = icu::Locale::getDefault().getName();
  auto made = formats.find(locale);
  if (made == formats.end()) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(icu::Locale::getDefault(), status));
    if (U_FAILURE(status)) format.reset();
    made = formats.emplace(locale, std::move(format)).first;
  }
  icu::NumberFormat* format = made->second.get();
  if (!format) {
    std::string plain = std::to_string(value);
    return std::string(plain.size() < static_cast<std::size_t>(digits) ? digits - plain.size() : 0, '0') + plain;
  }
  format->setGroupingUsed(false);
  format->setMinimumIntegerDigits(digits);
  icu::UnicodeString out;
  format->format(static_cast<int64_t>(value), out);
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

// The long date with the short time ("October 21, 2026 at 3:00 PM").
std::string longDateShortTime(dates::TimePoint t, std::string_view timeZone) {
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createDateTimeInstance(icu::DateFormat::kLong, icu::DateFormat::kShort, icu::Locale::getDefault()));
  if (!format) return dates::iso8601(t);
  int offset = 0;
  try {
    offset = dates::Calendar(timeZone).secondsFromGMT(t);
  } catch (const dates::CalendarError&) {
    // A zone the database does not hold: UTC.
  }
  // The style names no zone, so the offset at that moment is all it needs.
  format->adoptTimeZone(new icu::SimpleTimeZone(offset * 1000, icu::UnicodeString(u"local")));
  icu::UnicodeString out;
  format->format(static_cast<UDate>(dates::unixSeconds(t) * 1000.0), out);
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

}  // namespace

std::string clockForm(double seconds) {
  if (std::isnan(seconds)) seconds = 0;
  // Past the longest time a clock shows, the number would not fit a whole
  // number of seconds.
  const double clamped = std::clamp(seconds, 0.0, kLongestTime);
  const long long whole = static_cast<long long>(std::nearbyint(clamped));
  const long long minutes = whole / 60;
  const long long secs = whole % 60;
  if (seconds < 3600) return localNumber(minutes, 1) + ":" + localNumber(secs, 2);
  return localNumber(whole / 3600, 1) + ":" + localNumber(minutes % 60, 2) + ":" + localNumber(secs, 2);
}

std::string Meeting::displayName(Speaker speaker) { return speaker == Speaker::you ? "You" : "Others"; }

JSON Meeting::toJSON() const {
  JSON json = JSON::emptyObject();
  json.set("id", JSON(id));
  json.set("title", JSON(title));
  json.set("startedAt", JSON(dates::iso8601(startedAt)));
  JSON list = JSON::emptyArray();
  for (const Segment& segment : segments) {
    list.append(JSON::object({{"id", JSON(segment.id)},
                              {"speaker", JSON(speakerValue(segment.speaker))},
                              {"start", JSON::number(segment.start)},
                              {"text", JSON(segment.text)}}));
  }
  json.set("segments", std::move(list));
  if (app) json.set("app", JSON(*app));
  if (endedAt) json.set("endedAt", JSON(dates::iso8601(*endedAt)));
  if (summary) json.set("summary", JSON(*summary));
  if (attendees) {
    JSON names = JSON::emptyArray();
    for (const std::string& name : *attendees) names.append(JSON(name));
    json.set("attendees", std::move(names));
  }
  if (remindersAdded) json.set("remindersAdded", JSON(*remindersAdded));
  if (endNote) json.set("endNote", JSON(*endNote));
  return json;
}

std::string Meeting::encoded() const {
  const std::string pretty = toJSON().prettyString();
  // Outside strings the text holds no "/", so every one is inside a string.
  std::string out;
  out.reserve(pretty.size() + 8);
  for (char c : pretty) {
    if (c == '/') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string Meeting::transcriptText() const {
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i) out += "\n";
    out += "[" + clockForm(segments[i].start) + "] " + displayName(segments[i].speaker) + ": " + segments[i].text;
  }
  return out;
}

std::string Meeting::markdown(dates::TimePoint now, std::string_view timeZone) const {
  std::string out = "# " + title + "\n\n" + longDateShortTime(startedAt, timeZone);
  if (app) out += " \u00B7 " + *app;
  const dates::TimePoint end = endedAt.value_or(now);
  out += " \u00B7 " + clockForm((end - startedAt).count()) + "\n\n";
  if (attendees && !attendees->empty()) {
    out += "With ";
    for (std::size_t i = 0; i < attendees->size(); ++i) out += (i ? ", " : "") + (*attendees)[i];
    out += "\n\n";
  }
  if (summary && !summary->empty()) out += *summary + "\n\n";
  out += "## Transcript\n\n";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i) out += "\n\n";
    out += "**" + displayName(segments[i].speaker) + "** (" + clockForm(segments[i].start) + "): " + segments[i].text;
  }
  return out + "\n";
}

Meeting Meeting::fromJSON(const JSON& json) {
  if (!json.isObject()) throw JSONError("A meeting is a JSON object.");
  Meeting meeting;
  meeting.id = requiredID(json);
  meeting.title = requiredMeetingString(json, "title");
  meeting.startedAt = date(requiredMeetingString(json, "startedAt"));
  const JSON* segments = json.find("segments");
  if (!segments || !segments->array()) throw JSONError("A meeting needs \"segments\".");
  for (const JSON& item : *segments->array()) {
    if (!item.isObject()) throw JSONError("A segment is a JSON object.");
    Segment segment;
    segment.id = requiredID(item);
    const std::string& speaker = requiredMeetingString(item, "speaker");
    if (speaker == "you") {
      segment.speaker = Speaker::you;
    } else if (speaker == "others") {
      segment.speaker = Speaker::others;
    } else {
      throw JSONError("A segment's speaker is \"you\" or \"others\".");
    }
    const JSON* start = item.find("start");
    if (!start || !start->number()) throw JSONError("A segment needs \"start\".");
    // A time no recording reaches is damage: it is held at the longest one,
    // so that the rest of the meeting still reads.
    segment.start = std::clamp(*start->number(), -kLongestTime, kLongestTime);
    segment.text = requiredMeetingString(item, "text");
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
  // Only a note for the user: one of another type is left out rather than
  // the meeting.
  if (const JSON* note = optional(json, "endNote"); note && note->string()) meeting.endNote = *note->string();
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
  // One meeting per id: a sync tool's copy ("… (conflicted copy).json")
  // holds the same id, and the list, its keys and a deletion know a meeting
  // by its id. The id's own file wins, the one saves and deletions reach;
  // without it, the first copy by name, so every start shows the same one.
  std::map<std::string, std::pair<std::string, std::size_t>> chosen;  // id: its file, its place
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::string path = it->path().string();
    if (paths::extension(path) != "json") continue;
    try {
      // Only a regular file of a bounded size: a pipe would hold the read,
      // a link to a device fill the memory.
      auto meeting = StoreFile::read(path, largestFile,
                                     [](const std::string& bytes) { return Meeting::fromJSON(JSON::parse(bytes)); });
      if (!meeting) continue;
      const std::string name = it->path().filename().string();
      const auto own = [&meeting](const std::string& file) { return file == meeting->id + ".json"; };
      const auto found = chosen.find(meeting->id);
      if (found == chosen.end()) {
        chosen.emplace(meeting->id, std::pair{name, meetings.size()});
        meetings.push_back(std::move(*meeting));
      } else if (!own(found->second.first) && (own(name) || name < found->second.first)) {
        found->second.first = name;
        meetings[found->second.second] = std::move(*meeting);
      }
    } catch (const std::exception&) {
      // Unreadable files stay on disk and out of the list, named in the log.
    }
  }
  std::stable_sort(meetings.begin(), meetings.end(),
                   [](const Meeting& a, const Meeting& b) { return a.startedAt > b.startedAt; });
  return meetings;
}

std::vector<Meeting> load() { return load(directory()); }

std::string path(const std::string& folder, const std::string& id) {
  return paths::appending(folder, id + ".json");
}

std::optional<dates::TimePoint> lastWritten(const std::string& folder, const std::string& id) {
  struct stat info {};
  if (::stat(path(folder, id).c_str(), &info) != 0) return std::nullopt;
  return dates::fromUnixSeconds(double(info.st_mtim.tv_sec));
}

void save(const std::string& folder, const Meeting& meeting) {
  std::string bytes;
  try {
    bytes = meeting.encoded();
  } catch (const JSONError& error) {
    throw MeetingStoreError(error.what());
  }
  try {
    file_io::createPrivateDirectories(folder);
    file_io::writePrivateFile(path(folder, meeting.id), bytes, 0600);
  } catch (const std::exception& error) {
    throw MeetingStoreError(error.what());
  }
}

std::string audioPath(const std::string& folder, const std::string& id, Meeting::Speaker speaker) {
  return paths::appending(folder, id + (speaker == Meeting::Speaker::you ? "-you.wav" : "-others.wav"));
}

void saveAudio(const std::string& folder, const std::string& id, Meeting::Speaker speaker,
               const std::vector<std::int16_t>& samples, int sampleRate) {
  const std::uint64_t dataBytes = std::uint64_t(samples.size()) * 2;
  if (dataBytes > 0xFFFFFF00u || sampleRate <= 0) throw MeetingStoreError("The audio is too long for a WAV file.");
  std::string bytes;
  bytes.reserve(std::size_t(dataBytes) + 44);
  const auto put = [&](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(char((value >> (8 * i)) & 0xFF));
  };
  bytes += "RIFF";
  put(std::uint32_t(36 + dataBytes), 4);
  bytes += "WAVEfmt ";
  put(16, 4);
  put(1, 2);  // integer samples
  put(1, 2);  // mono
  put(std::uint32_t(sampleRate), 4);
  put(std::uint32_t(sampleRate) * 2, 4);
  put(2, 2);
  put(16, 2);
  bytes += "data";
  put(std::uint32_t(dataBytes), 4);
  for (const std::int16_t sample : samples) put(std::uint16_t(sample), 2);
  try {
    file_io::createPrivateDirectories(folder);
    file_io::writePrivateFile(audioPath(folder, id, speaker), bytes, 0600);
  } catch (const std::exception& error) {
    throw MeetingStoreError(error.what());
  }
}

void remove(const std::string& folder, const std::string& id) {
  std::error_code ignored;
  std::filesystem::remove(path(folder, id), ignored);
  for (const Meeting::Speaker speaker : {Meeting::Speaker::you, Meeting::Speaker::others})
    std::filesystem::remove(audioPath(folder, id, speaker), ignored);
}

}  // namespace MeetingStore

}  // namespace velmo
