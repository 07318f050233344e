// Memory: the facts about the user that the assistant was asked to keep, as
// plain records, their file form (Memory.json) and the text rules the memory
// store and its tools share. No state here; the app's MemoryStore holds the
// list.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/dates.h"

namespace velmo {

struct MemoryItem {
  std::string id;      // UUID, 36 upper-case characters; never changes
  std::string text;    // the fact, trimmed, never empty
  dates::TimePoint createdAt;  // when it was added; editing keeps it (whole seconds once stored)

  friend bool operator==(const MemoryItem&, const MemoryItem&) = default;
};

class MemoryFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace memory {

// The block of the system instructions that lists the facts.
inline constexpr std::string_view instructionsHeader =
    "What you know about the user from earlier (use it when it helps; don't recite it):\n";

// Memory.json: a pretty-printed JSON array, one object per fact with the
// members "id", "text" and "createdAt" in that order; dates as ISO 8601 in
// whole seconds UTC ("2026-01-31T09:15:00Z").
std::string encode(const std::vector<MemoryItem>& items);
// Reads that form back. Every element needs all three members ("id" a UUID
// in either case, "text" a string, "createdAt" an ISO 8601 date without
// fraction); other members are ignored. One element that cannot be read
// makes the whole file unreadable: throws MemoryFileError.
std::vector<MemoryItem> decode(std::string_view json);

// The words of a text: lower-cased maximal runs of letters or digits (any
// script); every other character separates words.
std::vector<std::string> words(std::string_view text);

// Words a forget request is matched on: those of at least 3 characters,
// leaving out common words that say nothing about which fact is meant
// ("the", "that", "with"…), the generic "user" and "velmo", and the verbs of
// the request itself ("forget", "remember"). Duplicates count once.
std::set<std::string> queryWords(std::string_view query);

// True when `fact` shares at least half of `query` (a non-empty queryWords
// set) among its own words.
bool matches(const std::set<std::string>& query, std::string_view fact);

// The memory block of the instructions: the header, then "- " and each fact
// on its own line, no line break after the last; nothing when off or empty.
std::optional<std::string> instructions(const std::vector<MemoryItem>& items, bool enabled);

// The fact in a message that asks in so many words to remember something
// ("Remember that my flight is at 9" gives "My flight is at 9"), or nothing.
std::optional<std::string> explicitFact(std::string_view message);

}  // namespace memory

}  // namespace velmo
