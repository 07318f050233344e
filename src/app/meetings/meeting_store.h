// Meetings as the app keeps them: the meeting record, its two renderings
// and the folder of saved meetings ("Meetings" in the data folder, one JSON
// file per meeting, named by its id). Another process (the MCP server mode)
// reads the same folder, so every file is written whole, atomically.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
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
  // Why the notes ended other than by the user or the call ("Notes stopped:
  // the sound server … didn't come back."), or what of them was kept apart;
  // one line for the user.
  std::optional<std::string> endNote;

  // Reads one meeting file's object. A missing or mistyped required member
  // ("id", "title", "startedAt", "segments", every member of a segment), a
  // speaker other than "you" or "others", or a date that is not an ISO 8601
  // date-time in whole seconds throws JSONError; a missing or null optional
  // member is absent; unknown members are ignored. A segment's start is held
  // within ±kLongestTime.
  static Meeting fromJSON(const JSON& json);
  // The file's object: absent optional fields left out, dates in whole
  // seconds.
  JSON toJSON() const;
  // The file's bytes: indented, keys sorted, "/" written as "\/". Throws
  // JSONError when a segment's start is not a finite number.
  std::string encoded() const;

  // "You" or "Others".
  static std::string displayName(Speaker speaker);
  // One line per segment, "[0:42] You: text", joined with "\n".
  std::string transcriptText() const;
  // The whole meeting as a Markdown document. `now` stands in for a missing
  // end; the start is shown in `timeZone` (empty: the user's) and the user's
  // locale.
  std::string markdown(dates::TimePoint now = dates::now(), std::string_view timeZone = {}) const;

  friend bool operator==(const Meeting&, const Meeting&) = default;
};

// The longest time in a meeting (about 31 years): a segment's start beyond
// it, either way, is read as this far, and a clock shows no more.
inline constexpr double kLongestTime = 1e9;

// Seconds as a clock: "0:42", "12:05", from an hour on "1:02:05". Rounded
// to the nearest second (a half to the even one); the shape is chosen on the
// exact value, so 3599.6 shows "60:00"; below zero shows "0:00". Digits in
// the user's locale.
std::string clockForm(double seconds);

class MeetingStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace MeetingStore {

// "<data folder>/Velmo/Meetings"; neither creates nor checks it.
std::string directory();

// The largest meeting file read.
inline constexpr std::size_t largestFile = 256u << 20;

// Every meeting in the folder's ".json" files (exact lower-case extension,
// not recursive), newest startedAt first (stable over the listing order).
// A folder that cannot be listed gives none; a file that cannot be read or
// decoded (anything but a regular file, or a larger one than largestFile)
// is left out and named in the log. Never throws; reads files, so not on
// the GUI thread.
std::vector<Meeting> load(const std::string& folder);
std::vector<Meeting> load();

// "<folder>/<ID>.json".
std::string path(const std::string& folder, const std::string& id);
// "<folder>/<ID>-you.wav", "<folder>/<ID>-others.wav": a side's audio kept
// beside the meeting when it was not transcribed.
std::string audioPath(const std::string& folder, const std::string& id, Meeting::Speaker speaker);
// When the file named after the id was last written; nothing without one.
// Reads the folder, so not on the GUI thread.
std::optional<dates::TimePoint> lastWritten(const std::string& folder, const std::string& id);

// Writes the meeting's file (0600) atomically, making the folder (0700) and
// its parents first. An existing file stays as it was when writing fails,
// which throws MeetingStoreError with the reason. Writes, so not on the GUI
// thread.
void save(const std::string& folder, const Meeting& meeting);
// Writes 16-bit mono samples at `sampleRate` as a WAV file (0600) at
// audioPath, atomically, making the folder first; throws MeetingStoreError
// with the reason when that fails.
void saveAudio(const std::string& folder, const std::string& id, Meeting::Speaker speaker,
               const std::vector<std::int16_t>& samples, int sampleRate);
// Removes the file named after the meeting's id and its kept audio; a
// missing file or a failure is ignored.
void remove(const std::string& folder, const std::string& id);

}  // namespace MeetingStore

}  // namespace velmo
