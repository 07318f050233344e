// Memory: the facts about the user that the assistant was asked to keep, as
// plain records, their file form (Memory.json) and the text rules the memory
// store and its tools share. No state here; the app's MemoryStore holds the
// list.
#pragma once

#include <cstddef>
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
// The largest Memory.json read; a larger one, or anything at its path but
// a regular file, is not read (the app keeps it aside).
inline constexpr std::size_t largestFile = 64u << 20;

// The words of a text: lower-cased maximal runs of letters or digits (any
// script); every other character separates words.
std::vector<std::string> words(std::string_view text);

// Words a forget request is matched on: those of at least 3 characters,
// leaving out common words that say nothing about which fact is meant
// ("the", "that", "with"…), the generic "user" and "velmo", and the verbs of
// the request itself ("forget", "remember"); and numbers of any length, with
// "may" beside one, as they tell dates apart ("12 March", "May 3"). A number
// is kept in the form it is compared in: ASCII digits without leading zeros
// or an ordinal's ending ("03rd" is "3"). Duplicates count once.
std::set<std::string> queryWords(std::string_view query);

// The facts a forget request means, as positions in `items` in order. A
// fact's share is how many of the query's words (queryWords) are among its
// own words (numbers in the same form), over the number of query words; of the facts with a share of at
// least one half, only those with the highest share found are meant, so
// "Mirel is the user's manager" takes the fact that holds both words and
// leaves one that holds only "manager". None for a query without words
// worth matching.
std::vector<std::size_t> factsToForget(std::string_view query, const std::vector<MemoryItem>& items);

// The memory block of the instructions: the header, then "- " and each fact
// on its own line, no line break after the last; nothing when off or empty.
std::optional<std::string> instructions(const std::vector<MemoryItem>& items, bool enabled);

// The fact in a message that asks in so many words to remember something
// ("Remember that my flight is at 9" gives "My flight is at 9"), or nothing.
std::optional<std::string> explicitFact(std::string_view message);

}  // namespace memory

}  // namespace velmo
