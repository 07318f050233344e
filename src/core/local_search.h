// LocalSearch: finding things again across the user's own material (saved
// meetings, saved chats, remembered facts, passages of the watched folders).
// The index cuts them into chunks, ranks chunks by keywords (BM25) plus a
// boost for chunks whose meaning is unusually close to the query, keeps the
// best chunk per meeting, chat, file or the memory, and appends file hits
// from the file search of the home folder.
//
// Everything here is plain data and pure functions, with no shared state: the
// app's LocalSearch owns one LocalSearchIndex and uses it from a single
// worker thread, so a rebuild or a ranking never holds up the GUI.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/dates.h"
#include "core/history.h"
#include "core/memory.h"
#include "core/watched_folders.h"

namespace velmo {

// What a result is, and the label shown for it.
enum class SearchKind { meeting, chat, memory, file };
// "Meetings", "Chats", "Memory", "Files".
std::string_view label(SearchKind kind);

// Where a result lives. Every remembered fact shares the one memory target.
struct SearchTarget {
  SearchKind kind = SearchKind::memory;
  // A meeting's or chat's id (36 upper-case characters), a file's absolute
  // path; empty for the memory.
  std::string value;

  static SearchTarget meeting(std::string id);
  static SearchTarget chat(std::string id);
  static SearchTarget memory();
  static SearchTarget file(std::string path);

  // The target as text: "meeting(<UUID>)", "chat(<UUID>)", "memory",
  // "file(<file URL>)".
  std::string id() const;

  friend bool operator==(const SearchTarget&, const SearchTarget&) = default;
};

// "file://" and the path, each byte outside the unreserved set and "/"
// percent-encoded (upper-case hex); a folder path keeps no trailing "/".
std::string fileURL(std::string_view path);

struct SearchResult {
  std::string id;  // the target's id; a file hit's is its path
  SearchKind kind = SearchKind::memory;
  std::string title;
  std::string detail;
  std::string snippet;
  double score = 0;
  SearchTarget target;

  friend bool operator==(const SearchResult&, const SearchResult&) = default;
};

// A saved meeting as the index reads it.
struct SearchMeeting {
  struct Segment {
    bool you = false;  // said by the user, else by the others on the call
    std::string text;
  };
  std::string id;  // UUID, upper case
  std::string title;
  dates::TimePoint startedAt;
  std::vector<Segment> segments;
  std::optional<std::string> summary;
};

// Everything the index is built from, in the order the sources list it.
struct SearchSources {
  std::shared_ptr<const std::vector<SearchMeeting>> meetings;     // newest first
  std::shared_ptr<const std::vector<ConversationRecord>> chats;   // most recent first
  std::shared_ptr<const std::vector<MemoryItem>> memory;          // stored order
  std::shared_ptr<const std::vector<WatchedFolders::Passage>> passages;  // reading order
  std::uint64_t folderVersion = 0;
  // The characters of all meeting summaries, when the caller keeps it (it
  // is counted otherwise).
  std::optional<std::size_t> summaryCharacters;
};

// One piece of text the index ranks.
struct SearchEntry {
  SearchKind kind = SearchKind::memory;
  SearchTarget target;
  std::string title;
  std::string detail;
  std::string text;  // the body, without the title
};

// --- Meaning -----------------------------------------------------------------

// A sentence embedding: one vector per text.
class SentenceEmbedding {
 public:
  virtual ~SentenceEmbedding() = default;
  // The text's vector, or nothing when this model cannot embed it.
  virtual std::optional<std::vector<double>> vector(std::string_view text) const = 0;
};

// The meaning model: a guess of a text's language, and a sentence embedding
// per language. Called from the index's thread only.
class Embedder {
 public:
  virtual ~Embedder() = default;
  // The text's dominant language as a short code ("en", "sv"), or "" when
  // none is recognised.
  virtual std::string dominantLanguage(std::string_view text) const = 0;
  // The embedding for a language, or null when there is none.
  virtual std::shared_ptr<const SentenceEmbedding> sentenceEmbedding(const std::string& language) const = 0;
};

class LocalSearchIndex;
// Makes the meaning model of a freshly built index (a corpus model learns
// from the index's chunks here); null means keywords only. Runs on the
// index's thread; a stop request may end it early with null.
using EmbedderFactory =
    std::function<std::shared_ptr<const Embedder>(const LocalSearchIndex& index, std::stop_token stop)>;

// --- The index ---------------------------------------------------------------

class LocalSearchIndex {
 public:
  static constexpr double k1 = 1.2;
  static constexpr double b = 0.75;
  static constexpr double minimumScore = 0.5;       // a kept chunk scores above this
  static constexpr double meaningThreshold = 1.5;   // z above which meaning lifts a chunk
  static constexpr double meaningWeight = 1.5;
  static constexpr std::size_t rankedLimit = 24;
  static constexpr std::size_t snippetLength = 200;  // characters
  static constexpr std::size_t snippetLead = 60;     // characters before the first match
  static constexpr std::size_t embeddedLength = 600; // characters of a chunk that are embedded
  static constexpr std::size_t transcriptWindow = 8;  // lines
  static constexpr std::size_t transcriptStep = 6;    // lines

  explicit LocalSearchIndex(EmbedderFactory embedder = {});

  // The words a text is searched by: folded case- and diacritic-insensitively,
  // split at every character that is neither a letter nor a number, words of
  // fewer than 2 characters and stop words dropped, one suffix ("ing", "ed",
  // "es", "s") stripped from long enough words; text order, repeats kept.
  static std::vector<std::string> terms(std::string_view text);
  // The same terms, handed one by one to `term` (views that live only
  // during the call), without making a list.
  static void forEachTerm(std::string_view text, const std::function<void(std::string_view)>& term);
  static bool isStopWord(std::string_view foldedWord);

  // The six numbers that tell whether the sources changed, joined by "-":
  // meetings, characters of all summaries, chats, the first chat's `updated`
  // (seconds since 1970 with fraction; 0 without chats), facts, folder
  // index version.
  static std::string signature(std::size_t meetingCount, std::size_t summaryCharacters, std::size_t chatCount,
                               std::optional<dates::TimePoint> firstChatUpdated, std::size_t factCount,
                               std::uint64_t folderVersion);
  static std::string signature(const SearchSources& sources);

  // Dates of the details: the abbreviated date with the short time, or
  // without time; in the given locale and zone ("" means the user's).
  struct Formatting {
    std::string locale;
    std::string timeZone;
  };
  // The chunks' source entries in the index order: meetings (summary, then
  // transcript windows of 8 lines every 6), chats (one per turn), facts,
  // passages.
  static std::vector<SearchEntry> entries(const SearchSources& sources, const Formatting& formatting = {});

  // Cosine over the first min(|a|, |b|) components; 0 when that is none or
  // either side is all zero.
  static double cosine(const std::vector<double>& a, const std::vector<double>& c);

  // The snippet of a chunk's text for the query terms: 200 characters from
  // 60 before the earliest match (line feeds as spaces), "…" where cut;
  // without a match the first 200 characters.
  static std::string snippet(std::string_view text, const std::vector<std::string>& queryTerms);

  const std::string& currentSignature() const { return signature_; }
  // Replaces the whole index (chunks, frequencies, vectors, meaning model).
  // A stop request leaves a partly built index and an empty signature, so
  // the next search builds again.
  void rebuild(std::string signature, std::vector<SearchEntry> entries, std::stop_token stop = {});
  // Ranks the chunks for the query (already trimmed): at most 24 results,
  // best first, one per target, each scoring above 0.5 or holding every
  // word of the query (in a small index a word most chunks hold scores
  // below 0.5 alone).
  std::vector<SearchResult> rank(std::string_view query);

  // --- Read access for meaning models ---
  struct Posting {
    std::uint32_t chunk;
    std::uint32_t count;
  };
  std::size_t chunkCount() const { return chunks_.size(); }
  std::size_t termCount() const { return postings_.size(); }
  const std::vector<Posting>& postings(std::uint32_t term) const { return postings_[term]; }
  std::optional<std::uint32_t> termID(std::string_view term) const;
  std::string_view termText(std::uint32_t term) const { return *termTexts_[term]; }
  std::string_view chunkText(std::size_t chunk) const { return chunks_[chunk].text; }
  std::uint32_t chunkLength(std::size_t chunk) const { return chunks_[chunk].length; }
  const std::shared_ptr<const Embedder>& embedder() const { return embedder_; }
  // Vectors computed so far (tests check that misses are not kept).
  std::size_t cachedVectorCount() const;
  // Bytes held by the index, roughly (benchmarks).
  std::size_t approximateBytes() const;

 private:
  struct Chunk {
    SearchKind kind;
    std::uint32_t target;  // into targets_
    std::string title;
    std::string detail;
    std::string text;
    std::uint32_t length;
  };
  struct TermHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  const std::vector<double>* vector(std::size_t chunk, const std::string& language, const SentenceEmbedding& embedding);

  EmbedderFactory embedderFactory_;
  std::vector<Chunk> chunks_;
  std::vector<SearchTarget> targets_;
  std::unordered_map<std::string, std::uint32_t, TermHash, std::equal_to<>> termIDs_;
  std::vector<std::vector<Posting>> postings_;  // by term id, chunks ascending
  std::vector<const std::string*> termTexts_;   // by term id, the keys of termIDs_
  double totalLength_ = 0;
  std::string signature_;
  std::shared_ptr<const Embedder> embedder_;
  // Chunk vectors by language, by chunk; a miss is not kept.
  std::unordered_map<std::string, std::vector<std::optional<std::vector<double>>>> vectors_;
  // Reused by every ranking, so that a query costs what it finds rather than
  // the size of the index: a chunk's or target's slot is valid only while
  // its stamp is the current query's.
  std::vector<std::uint32_t> scratchStamp_;  // by chunk
  std::vector<double> scratchScore_;         // by chunk
  std::vector<std::uint32_t> targetStamp_;   // by target
  std::vector<double> targetBest_;           // by target
  std::vector<std::uint32_t> targetChunk_;   // by target
  std::uint32_t scratchEpoch_ = 0;
};

// The whole search: the query trimmed (fewer than 2 characters give nothing,
// with no rebuild and no file search), the index rebuilt when the sources'
// signature changed, the file hits searched on a thread of their own while
// the chunks are ranked, then the ranked results followed by the file hits
// whose target no ranked result has.
struct LocalSearchRequest {
  std::string query;
  bool includeFiles = false;
};
// `sources` is asked once per search (after the length check); `fileHits`
// gets the trimmed query and runs on its own thread.
std::vector<SearchResult> runLocalSearch(LocalSearchIndex& index, const LocalSearchRequest& request,
                                         const std::function<SearchSources()>& sources,
                                         const std::function<std::vector<SearchResult>(const std::string&)>& fileHits,
                                         const LocalSearchIndex::Formatting& formatting = {},
                                         std::stop_token stop = {});

}  // namespace velmo
