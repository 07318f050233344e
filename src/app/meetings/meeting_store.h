// Meetings as the rest of the app reads them: the meeting record and the
// folder of saved meetings ("Meetings" in the data folder, one JSON file per
// meeting, named by its id). Only reading is here so far; taking notes,
// writing and summaries come with the meeting notes themselves.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/dates.h"
#include "core/json.h"

namespace velmo {

struct Meeting {
  enum class Speaker { you, others };
  struct Segment {
    std::string id;  // UUID, upper case
    Speaker speaker = Speaker::you;
    double start = 0;  // seconds into the meeting
    std::string text;
    friend bool operator==(const Segment&, const Segment&) = default;
  };

  std::string id;  // UUID, upper case; also the file name
  std::string title;
  std::optional<std::string> app;
  dates::TimePoint startedAt;
  std::optional<dates::TimePoint> endedAt;
  std::vector<Segment> segments;
  std::optional<std::string> summary;
  std::optional<std::vector<std::string>> attendees;
  std::optional<bool> remindersAdded;

  // Reads one meeting file's object. A missing or mistyped required member
  // ("id", "title", "startedAt", "segments", every member of a segment), a
  // speaker other than "you" or "others", or a date that is not an ISO 8601
  // date-time in whole seconds throws JSONError; a missing or null optional
  // member is absent; unknown members are ignored.
  static Meeting fromJSON(const JSON& json);

  friend bool operator==(const Meeting&, const Meeting&) = default;
};

namespace MeetingStore {

// "<data folder>/Velmo/Meetings"; neither creates nor checks it.
std::string directory();

// Every meeting in the folder's ".json" files (exact lower-case extension,
// not recursive), newest startedAt first (stable over the listing order).
// A folder that cannot be listed gives none; a file that cannot be read or
// decoded is left out. Never throws; reads files, so not on the GUI thread.
std::vector<Meeting> load(const std::string& folder);
std::vector<Meeting> load();

}  // namespace MeetingStore

}  // namespace velmo
