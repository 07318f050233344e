// The records the user edits in the settings that shape a conversation:
// assistants, projects, model choices and routines, with their JSON forms,
// the texts they add to a model's instructions and the routine schedule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/backends.h"
#include "core/dates.h"
#include "core/json.h"

namespace velmo {

// A named persona the user talks to with "@" and its handle.
struct Assistant {
  std::string id;  // UUID, 36 upper-case characters
  std::string name;
  std::string instructions;
  std::string character;  // avatar character, e.g. "cat"
  std::string effect;     // avatar effect, e.g. "sparkles" or "none"
  std::optional<Provider> provider;
  std::optional<std::string> model;
  std::optional<bool> webSearch;

  // The "@" handle: the name's slug ("Café Writer!" -> "cafe-writer").
  std::string handle() const;
  // The assistant's part of the instructions.
  std::string promptBlock() const;

  // The four starters, built once per run with random ids; the same list
  // (and ids) on every later call.
  static const std::vector<Assistant>& starters();

  JSON toJSON() const;
  // Throws JSONError for a missing required key, a value of the wrong type or
  // an unknown provider.
  static Assistant fromJSON(const JSON& json);
  static JSON listToJSON(const std::vector<Assistant>& list);
  // One unreadable element makes the whole list unreadable.
  static std::vector<Assistant> listFromJSON(const JSON& json);

  friend bool operator==(const Assistant& a, const Assistant& b);
};

// Standing context: notes and files given to the model, and optionally the
// assistant that answers in the project.
struct Project {
  struct FileText {
    std::string name;
    std::string text;
  };

  std::string id;
  std::string name;
  std::string instructions;
  std::vector<std::string> files;
  std::optional<std::string> assistantID;

  // The header, the notes when they are not blank, and as many file blocks as
  // fit in `limit` characters (grapheme clusters).
  std::string promptBlock(const std::vector<FileText>& fileTexts, std::int64_t limit) const;

  JSON toJSON() const;
  static Project fromJSON(const JSON& json);
  static JSON listToJSON(const std::vector<Project>& list);
  static std::vector<Project> listFromJSON(const JSON& json);

  friend bool operator==(const Project& a, const Project& b);
};

// One provider-and-model pair of a model comparison.
struct ModelChoice {
  std::string id;
  Provider provider = Provider::openAI;
  std::string model;  // may be empty

  // The model when it is not empty, else the provider's label.
  std::string label() const;

  JSON toJSON() const;
  static ModelChoice fromJSON(const JSON& json);
  static JSON listToJSON(const std::vector<ModelChoice>& list);
  static std::vector<ModelChoice> listFromJSON(const JSON& json);

  friend bool operator==(const ModelChoice& a, const ModelChoice& b);
  struct Hash {
    std::size_t operator()(const ModelChoice& c) const;
  };
};

// A prompt the app runs by itself at a time of day on chosen weekdays.
struct Routine {
  std::string id;
  std::string name;
  std::string prompt;
  int hour = 0;    // 0 to 23
  int minute = 0;  // 0 to 59
  std::vector<int> weekdays;  // 1 Sunday ... 7 Saturday; order and repeats do not matter
  bool enabled = false;
  std::optional<std::string> assistantID;
  std::optional<dates::TimePoint> lastRun;

  // The run time on the calendar day of `day`, or nothing when that day is
  // not one of the weekdays or the time cannot be formed.
  std::optional<dates::TimePoint> time(dates::TimePoint day,
                                       const dates::Calendar& calendar = dates::Calendar::current()) const;
  // Whether the routine should start now.
  bool isDue(dates::TimePoint now, const dates::Calendar& calendar = dates::Calendar::current()) const;
  // When it runs next, for display; a due routine that has not run today
  // gives today's (past) time.
  std::optional<dates::TimePoint> nextRun(dates::TimePoint after,
                                          const dates::Calendar& calendar = dates::Calendar::current()) const;

  static const std::vector<Routine>& starters();

  // "lastRun" is written as seconds since 2001-01-01 UTC.
  JSON toJSON() const;
  static Routine fromJSON(const JSON& json);
  static JSON listToJSON(const std::vector<Routine>& list);
  static std::vector<Routine> listFromJSON(const JSON& json);

  friend bool operator==(const Routine& a, const Routine& b);
};

}  // namespace velmo
