#include "core/local_search.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <charconv>
#include <future>
#include <limits>
#include <numeric>
#include <set>
#include <thread>
#include <unordered_set>

#include "core/log.h"
#include "core/text.h"

namespace velmo {

// --- Kinds and targets ---------------------------------------------------------

std::string_view label(SearchKind kind) {
  switch (kind) {
    case SearchKind::meeting: return "Meetings";
    case SearchKind::chat: return "Chats";
    case SearchKind::memory: return "Memory";
    case SearchKind::file: return "Files";
  }
  return "";
}

SearchTarget SearchTarget::meeting(std::string id) { return {SearchKind::meeting, std::move(id)}; }
SearchTarget SearchTarget::chat(std::string id) { return {SearchKind::chat, std::move(id)}; }
SearchTarget SearchTarget::memory() { return {SearchKind::memory, {}}; }
SearchTarget SearchTarget::file(std::string path) { return {SearchKind::file, std::move(path)}; }

std::string SearchTarget::id() const {
  switch (kind) {
    case SearchKind::meeting: return "meeting(" + value + ")";
    case SearchKind::chat: return "chat(" + value + ")";
    case SearchKind::memory: return "memory";
    case SearchKind::file: return "file(" + fileURL(value) + ")";
  }
  return {};
}

std::string fileURL(std::string_view path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out = "file://";
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  for (unsigned char c : p) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// --- Terms ---------------------------------------------------------------------

namespace {

constexpr std::array<std::string_view, 45> stopWordList = {
    "the",  "and", "for", "that", "this", "with", "what",  "when", "where", "who", "how", "did",
    "was",  "are", "were", "about", "from", "have", "has",  "had",  "you",   "our", "can", "will",
    "not",  "but", "all", "any",  "out",  "och",  "att",   "det",  "som",   "för", "med", "har",
    "vad",  "när", "var", "vem",  "hur",  "den",  "ett",   "inte", "om"};

struct ViewHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct StopWords {
  std::unordered_set<std::string, ViewHash, std::equal_to<>> words;
  StopWords() {
    for (std::string_view word : stopWordList) words.insert(text::foldCaseAndDiacritics(word));
  }
  bool contains(std::string_view word) const { return words.find(word) != words.end(); }
};

const StopWords& stopWords() {
  static const StopWords instance;
  return instance;
}

constexpr std::array<std::string_view, 4> suffixes = {"ing", "ed", "es", "s"};

bool isMark(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0; }

bool isWordScalar(UChar32 c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return u_isUAlphabetic(c) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Calls `word(piece, characters)` for each maximal run of letters and numbers
// of a folded text; a mark inside a run belongs to the character before it.
template <class Word>
void forEachWord(std::string_view folded, Word&& word) {
  const char* s = folded.data();
  const int32_t length = static_cast<int32_t>(folded.size());
  int32_t i = 0;
  int32_t start = -1;
  std::size_t characters = 0;
  while (i < length) {
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    const bool inWord = start >= 0;
    bool part;
    bool newCharacter = true;
    if (c < 0) {
      part = false;
    } else if (isWordScalar(c)) {
      part = true;
      if (inWord && c >= 0x300 && isMark(c)) newCharacter = false;
    } else {
      part = inWord && c >= 0x300 && isMark(c);
      newCharacter = false;
    }
    if (part) {
      if (!inWord) {
        start = at;
        characters = 0;
      }
      if (newCharacter) ++characters;
    } else if (inWord) {
      word(std::string_view(s + start, static_cast<std::size_t>(at - start)), characters);
      start = -1;
    }
  }
  if (start >= 0) word(std::string_view(s + start, static_cast<std::size_t>(length - start)), characters);
}

// The word with its suffix stripped (a view into the same text).
std::string_view stem(std::string_view word, std::size_t characters) {
  for (std::string_view suffix : suffixes) {
    if (word.ends_with(suffix) && characters > suffix.size() + 3) return word.substr(0, word.size() - suffix.size());
  }
  return word;
}

template <class Term>
void eachTerm(std::string_view folded, Term&& term) {
  forEachWord(folded, [&](std::string_view word, std::size_t characters) {
    if (characters < 2) return;
    if (stopWords().contains(word)) return;
    term(stem(word, characters));
  });
}

std::string formatDate(dates::TimePoint date, bool withTime, const LocalSearchIndex::Formatting& formatting) {
  const icu::Locale where = formatting.locale.empty() ? icu::Locale::getDefault()
                                                      : icu::Locale(formatting.locale.c_str());
  std::unique_ptr<icu::DateFormat> format(
      withTime ? icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, where)
               : icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, where));
  if (!format) return {};
  if (!formatting.timeZone.empty())
    format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(formatting.timeZone)));
  icu::UnicodeString formatted;
  format->format(static_cast<UDate>(dates::unixSeconds(date) * 1000.0), formatted);
  std::string out;
  formatted.toUTF8String(out);
  return out;
}

std::string replaceLineFeeds(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

}  // namespace

LocalSearchIndex::LocalSearchIndex(EmbedderFactory embedder) : embedderFactory_(std::move(embedder)) {}

bool LocalSearchIndex::isStopWord(std::string_view foldedWord) { return stopWords().contains(foldedWord); }

void LocalSearchIndex::forEachTerm(std::string_view input, const std::function<void(std::string_view)>& term) {
  const std::string folded = text::foldCaseAndDiacritics(input);
  eachTerm(folded, term);
}

std::vector<std::string> LocalSearchIndex::terms(std::string_view input) {
  const std::string folded = text::foldCaseAndDiacritics(input);
  std::vector<std::string> out;
  eachTerm(folded, [&](std::string_view term) { out.emplace_back(term); });
  return out;
}

// --- Signature and entries -------------------------------------------------------

std::string LocalSearchIndex::signature(std::size_t meetingCount, std::size_t summaryCharacters,
                                        std::size_t chatCount, std::optional<dates::TimePoint> firstChatUpdated,
                                        std::size_t factCount, std::uint64_t folderVersion) {
  char updated[64];
  const double seconds = firstChatUpdated ? dates::unixSeconds(*firstChatUpdated) : 0.0;
  const auto written = std::to_chars(updated, updated + sizeof updated, seconds);
  *written.ptr = '\0';
  return std::to_string(meetingCount) + "-" + std::to_string(summaryCharacters) + "-" + std::to_string(chatCount) +
         "-" + updated + "-" + std::to_string(factCount) + "-" + std::to_string(folderVersion);
}

std::string LocalSearchIndex::signature(const SearchSources& sources) {
  std::size_t summaries = 0;
  std::size_t meetings = 0;
  if (sources.meetings) {
    meetings = sources.meetings->size();
    if (sources.summaryCharacters) {
      summaries = *sources.summaryCharacters;
    } else {
      for (const SearchMeeting& meeting : *sources.meetings)
        if (meeting.summary) summaries += text::graphemeCount(*meeting.summary);
    }
  }
  const std::size_t chats = sources.chats ? sources.chats->size() : 0;
  std::optional<dates::TimePoint> first;
  if (chats > 0) first = sources.chats->front().updated;
  return signature(meetings, summaries, chats, first, sources.memory ? sources.memory->size() : 0,
                   sources.folderVersion);
}

std::vector<SearchEntry> LocalSearchIndex::entries(const SearchSources& sources, const Formatting& formatting) {
  std::vector<SearchEntry> out;
  if (sources.meetings) {
    for (const SearchMeeting& meeting : *sources.meetings) {
      const SearchTarget target = SearchTarget::meeting(meeting.id);
      const std::string detail = formatDate(meeting.startedAt, true, formatting);
      if (meeting.summary) out.push_back({SearchKind::meeting, target, meeting.title, detail, *meeting.summary});
      std::vector<std::string> lines;
      lines.reserve(meeting.segments.size());
      for (const auto& segment : meeting.segments)
        lines.push_back(std::string(segment.you ? "You" : "Others") + ": " + segment.text);
      for (std::size_t start = 0; start < lines.size(); start += transcriptStep) {
        const std::size_t end = std::min(lines.size(), start + transcriptWindow);
        std::string window;
        for (std::size_t i = start; i < end; ++i) {
          if (i > start) window += ' ';
          window += lines[i];
        }
        out.push_back({SearchKind::meeting, target, meeting.title, detail, std::move(window)});
      }
    }
  }
  if (sources.chats) {
    for (const ConversationRecord& record : *sources.chats) {
      const SearchTarget target = SearchTarget::chat(record.id);
      std::string detail = formatDate(record.updated, true, formatting);
      if (record.appName) detail += " \u00B7 " + *record.appName;
      const std::string title = record.title();
      for (const auto& turn : record.turns)
        out.push_back({SearchKind::chat, target, title, detail, turn.prompt + "\n" + turn.response});
    }
  }
  if (sources.memory) {
    for (const MemoryItem& item : *sources.memory)
      out.push_back({SearchKind::memory, SearchTarget::memory(), "Velmo remembers",
                     formatDate(item.createdAt, false, formatting), item.text});
  }
  if (sources.passages) {
    for (const auto& passage : *sources.passages)
      out.push_back({SearchKind::file, SearchTarget::file(passage.url), passage.title, passage.detail, passage.text});
  }
  return out;
}

// --- Building --------------------------------------------------------------------

void LocalSearchIndex::rebuild(std::string signature, std::vector<SearchEntry> entries, std::stop_token stop) {
  signature_.clear();
  chunks_.clear();
  targets_.clear();
  termIDs_.clear();
  termTexts_.clear();
  postings_.clear();
  vectors_.clear();
  embedder_.reset();
  totalLength_ = 0;

  chunks_.reserve(entries.size());
  std::unordered_map<std::string, std::uint32_t> targetIDs;
  // Counts of the current chunk's terms: (term id, count), reused.
  std::vector<std::uint32_t> seenAt;  // by term id: the last chunk + 1 that counted it
  std::vector<std::uint32_t> countOf;
  std::vector<std::uint32_t> chunkTerms;
  for (std::size_t index = 0; index < entries.size(); ++index) {
    if ((index & 255) == 0 && stop.stop_requested()) return;
    SearchEntry& entry = entries[index];
    const std::string key = entry.target.id();
    auto [slot, added] = targetIDs.try_emplace(key, static_cast<std::uint32_t>(targets_.size()));
    if (added) targets_.push_back(entry.target);

    const std::uint32_t chunk = static_cast<std::uint32_t>(chunks_.size());
    std::string folded = text::foldCaseAndDiacritics(entry.title);
    folded += ' ';
    folded += text::foldCaseAndDiacritics(entry.text);
    std::uint32_t length = 0;
    chunkTerms.clear();
    eachTerm(folded, [&](std::string_view term) {
      ++length;
      auto found = termIDs_.find(term);
      std::uint32_t id;
      if (found == termIDs_.end()) {
        id = static_cast<std::uint32_t>(postings_.size());
        auto inserted = termIDs_.emplace(std::string(term), id).first;
        termTexts_.push_back(&inserted->first);
        postings_.emplace_back();
        seenAt.push_back(0);
        countOf.push_back(0);
      } else {
        id = found->second;
      }
      if (seenAt[id] != chunk + 1) {
        seenAt[id] = chunk + 1;
        countOf[id] = 0;
        chunkTerms.push_back(id);
      }
      ++countOf[id];
    });
    for (std::uint32_t id : chunkTerms) postings_[id].push_back({chunk, countOf[id]});
    length = std::max<std::uint32_t>(length, 1);
    totalLength_ += length;
    chunks_.push_back(
        {entry.kind, slot->second, std::move(entry.title), std::move(entry.detail), std::move(entry.text), length});
  }
  for (auto& list : postings_) list.shrink_to_fit();
  if (embedderFactory_) {
    // A meaning model that cannot be made (out of memory, say) leaves the
    // index ranking by keywords.
    try {
      embedder_ = embedderFactory_(*this, stop);
    } catch (const std::exception& error) {
      embedder_.reset();
      logLine(std::string("search ranks by keywords only: ") + error.what());
    }
    if (stop.stop_requested()) return;
  }
  signature_ = std::move(signature);
}

std::optional<std::uint32_t> LocalSearchIndex::termID(std::string_view term) const {
  auto found = termIDs_.find(term);
  if (found == termIDs_.end()) return std::nullopt;
  return found->second;
}

std::size_t LocalSearchIndex::cachedVectorCount() const {
  std::size_t count = 0;
  for (const auto& [language, list] : vectors_)
    for (const auto& vector : list) count += vector.has_value();
  return count;
}

std::size_t LocalSearchIndex::approximateBytes() const {
  std::size_t bytes = chunks_.capacity() * sizeof(Chunk);
  for (const Chunk& chunk : chunks_) bytes += chunk.title.capacity() + chunk.detail.capacity() + chunk.text.capacity();
  for (const auto& list : postings_) bytes += list.capacity() * sizeof(Posting) + sizeof(list);
  for (const auto& [term, id] : termIDs_) bytes += term.capacity() + 48;
  for (const auto& [language, list] : vectors_)
    for (const auto& vector : list) bytes += sizeof(vector) + (vector ? vector->capacity() * sizeof(double) : 0);
  bytes += scratchStamp_.capacity() * sizeof(std::uint32_t) + scratchScore_.capacity() * sizeof(double);
  bytes += targetStamp_.capacity() * sizeof(std::uint32_t) + targetBest_.capacity() * sizeof(double) +
           targetChunk_.capacity() * sizeof(std::uint32_t);
  return bytes;
}

// --- Ranking ---------------------------------------------------------------------

double LocalSearchIndex::cosine(const std::vector<double>& a, const std::vector<double>& c) {
  const std::size_t n = std::min(a.size(), c.size());
  if (n == 0) return 0;
  double dot = 0, aa = 0, cc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    dot += a[i] * c[i];
    aa += a[i] * a[i];
    cc += c[i] * c[i];
  }
  if (aa == 0 || cc == 0) return 0;
  return dot / (std::sqrt(aa) * std::sqrt(cc));
}

const std::vector<double>* LocalSearchIndex::vector(std::size_t chunk, const std::string& language,
                                                    const SentenceEmbedding& embedding) {
  auto& list = vectors_[language];
  if (list.size() != chunks_.size()) list.resize(chunks_.size());
  if (list[chunk]) return &*list[chunk];
  std::optional<std::vector<double>> computed =
      embedding.vector(text::graphemePrefix(chunks_[chunk].text, embeddedLength));
  if (!computed) return nullptr;  // tried again at the next search
  list[chunk] = std::move(computed);
  return &*list[chunk];
}

namespace {

// The BM25 share of one query word in one chunk. Every caller computes it
// through here, so that equal inputs give bit-equal scores.
double termScore(double idf, double tf, double length, double averageLength) {
  return idf * tf * 2.2 / (tf + LocalSearchIndex::k1 * (0.25 + LocalSearchIndex::b * length / averageLength));
}

// A chunk's count of a word, from the word's postings (chunks ascending).
std::uint32_t countIn(const std::vector<LocalSearchIndex::Posting>& list, std::uint32_t chunk) {
  auto found = std::lower_bound(list.begin(), list.end(), chunk,
                                [](const LocalSearchIndex::Posting& p, std::uint32_t c) { return p.chunk < c; });
  return found != list.end() && found->chunk == chunk ? found->count : 0;
}

}  // namespace

std::vector<SearchResult> LocalSearchIndex::rank(std::string_view query) {
  const std::vector<std::string> queryTerms = terms(query);
  if (queryTerms.empty() || chunks_.empty()) return {};
  const std::size_t n = chunks_.size();
  const double averageLength = totalLength_ / static_cast<double>(n);

  // The query's words in query order (a repeated word counts each time),
  // each with the most it can add to a chunk: idf · (k1 + 1).
  struct Word {
    const std::vector<Posting>* list;
    double idf;
    double most;
  };
  std::vector<Word> words;
  for (const std::string& term : queryTerms) {
    auto found = termIDs_.find(term);
    if (found == termIDs_.end()) continue;
    const auto& list = postings_[found->second];
    const double df = static_cast<double>(list.size());
    const double idf = std::log((static_cast<double>(n) - df + 0.5) / (df + 0.5) + 1.0);
    words.push_back({&list, idf, idf * (k1 + 1)});
  }

  // Meaning: a boost for chunks whose cosine lies far above the others'.
  std::vector<std::pair<std::uint32_t, double>> boosts;  // chunks ascending
  std::shared_ptr<const SentenceEmbedding> embedding;
  std::optional<std::vector<double>> queryVector;
  std::string language;
  if (embedder_) {
    language = embedder_->dominantLanguage(query);
    if (language.empty()) language = "en";
    embedding = embedder_->sentenceEmbedding(language);
    if (embedding) queryVector = embedding->vector(text::trim(query));
  }
  if (queryVector) {
    std::vector<double> meaning(n, 0.0);
    std::vector<char> present(n, 0);
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::vector<double>* vector = this->vector(i, language, *embedding);
      if (!vector) continue;
      meaning[i] = cosine(*queryVector, *vector);
      present[i] = 1;
      sum += meaning[i];
      ++count;
    }
    double deviation = 0;
    double mean = 0;
    if (count > 1) {
      mean = sum / static_cast<double>(count);
      double squares = 0;
      for (std::size_t i = 0; i < n; ++i)
        if (present[i]) squares += (meaning[i] - mean) * (meaning[i] - mean);
      deviation = std::sqrt(squares / static_cast<double>(count));
    }
    if (deviation > 0) {
      for (std::size_t i = 0; i < n; ++i) {
        if (!present[i]) continue;
        const double z = (meaning[i] - mean) / deviation;
        const double boost = meaningWeight * std::max(0.0, z - meaningThreshold);
        if (boost > 0) boosts.emplace_back(static_cast<std::uint32_t>(i), boost);
      }
    }
  }

  // Only the best few targets are shown, so the chunks that cannot reach them
  // are never scored. The words are taken rarest first (highest bound); once
  // the bound of the words left is below both the score to beat and the
  // minimum, a chunk none of the earlier words found cannot be shown, and the
  // words left only add to the chunks already found. Sums made in this order
  // differ from the query-order sums in the last bits, so every decision
  // here keeps a margin, and the chunks that may be shown are scored again
  // exactly as a full scan would.
  if (scratchStamp_.size() != n) {
    scratchStamp_.assign(n, 0);
    scratchScore_.assign(n, 0.0);
    scratchEpoch_ = 0;
  }
  if (targetStamp_.size() != targets_.size()) {
    targetStamp_.assign(targets_.size(), 0);
    targetBest_.assign(targets_.size(), 0.0);
    targetChunk_.assign(targets_.size(), 0);
  }
  if (++scratchEpoch_ == 0) {  // the stamps wrapped: start them afresh
    std::fill(scratchStamp_.begin(), scratchStamp_.end(), 0);
    std::fill(targetStamp_.begin(), targetStamp_.end(), 0);
    scratchEpoch_ = 1;
  }
  const std::uint32_t epoch = scratchEpoch_;
  double boundSum = 0;
  for (const Word& word : words) boundSum += word.most;
  double boostMost = 0;
  for (const auto& [chunk, boost] : boosts) boostMost = std::max(boostMost, boost);
  const double margin = 1e-9 * (1.0 + boundSum + boostMost);

  std::vector<std::uint32_t> found;  // chunks with a score, in the order found
  auto add = [&](std::uint32_t chunk, double value) {
    if (scratchStamp_[chunk] != epoch) {
      scratchStamp_[chunk] = epoch;
      scratchScore_[chunk] = 0.0;
      found.push_back(chunk);
    }
    scratchScore_[chunk] += value;
  };
  for (const auto& [chunk, boost] : boosts) add(chunk, boost);

  // The score a target must beat to be among the first `rankedLimit`: the
  // lowest of the best partial scores of that many targets (partial scores
  // only grow), or nothing while fewer targets were found.
  auto scoreToBeat = [&]() -> double {
    std::vector<double> bests;
    std::vector<std::uint32_t> seen;
    for (std::uint32_t chunk : found) {
      const std::uint32_t target = chunks_[chunk].target;
      const double value = scratchScore_[chunk];
      if (targetStamp_[target] != epoch) {
        targetStamp_[target] = epoch;
        targetBest_[target] = value;
        seen.push_back(target);
      } else if (value > targetBest_[target]) {
        targetBest_[target] = value;
      }
    }
    for (std::uint32_t target : seen) {
      bests.push_back(targetBest_[target]);
      targetStamp_[target] = 0;
    }
    if (bests.size() < rankedLimit) return -std::numeric_limits<double>::infinity();
    std::nth_element(bests.begin(), bests.begin() + (rankedLimit - 1), bests.end(), std::greater<>());
    return bests[rankedLimit - 1];
  };

  std::vector<std::size_t> byBound(words.size());
  std::iota(byBound.begin(), byBound.end(), std::size_t{0});
  std::stable_sort(byBound.begin(), byBound.end(),
                   [&](std::size_t a, std::size_t c) { return words[a].most > words[c].most; });
  double left = boundSum;  // the most the words not yet taken can add
  double toBeat = -std::numeric_limits<double>::infinity();
  std::size_t next = 0;
  for (; next < byBound.size(); ++next) {
    if (left + margin < std::max(minimumScore, toBeat)) break;
    const Word& word = words[byBound[next]];
    for (const Posting& posting : *word.list)
      add(posting.chunk, termScore(word.idf, posting.count, chunks_[posting.chunk].length, averageLength));
    left -= word.most;
    if (next + 1 < byBound.size() && !(left + margin < minimumScore)) toBeat = std::max(toBeat, scoreToBeat());
  }
  if (next < byBound.size()) {
    // The words left only add to the chunks that can still be shown.
    const double floor = std::max(toBeat, minimumScore);
    std::vector<std::uint32_t> alive;
    for (std::uint32_t chunk : found)
      if (scratchScore_[chunk] + left + margin > floor) alive.push_back(chunk);
    std::sort(alive.begin(), alive.end());
    for (; next < byBound.size(); ++next) {
      const Word& word = words[byBound[next]];
      auto at = word.list->begin();
      for (std::uint32_t chunk : alive) {
        at = std::lower_bound(at, word.list->end(), chunk, [](const Posting& p, std::uint32_t c) { return p.chunk < c; });
        if (at == word.list->end()) break;
        if (at->chunk == chunk)
          scratchScore_[chunk] += termScore(word.idf, at->count, chunks_[chunk].length, averageLength);
      }
    }
    found = std::move(alive);
  }

  // The chunks that may be shown, scored exactly: the words in query order,
  // then the meaning boost.
  const double threshold = std::max(scoreToBeat(), minimumScore);
  std::vector<std::pair<std::uint32_t, double>> candidates;
  for (std::uint32_t chunk : found) {
    if (!(scratchScore_[chunk] + 4 * margin > threshold)) continue;
    double score = 0.0;
    for (const Word& word : words)
      if (const std::uint32_t tf = countIn(*word.list, chunk))
        score += termScore(word.idf, tf, chunks_[chunk].length, averageLength);
    auto boost = std::lower_bound(boosts.begin(), boosts.end(), chunk,
                                  [](const auto& entry, std::uint32_t c) { return entry.first < c; });
    if (boost != boosts.end() && boost->first == chunk) score += boost->second;
    if (score > minimumScore) candidates.emplace_back(chunk, score);
  }

  // The best chunk per target (an equal score keeps the earlier chunk), then
  // the best targets, best first; equal scores in index order.
  std::vector<std::uint32_t> kept;
  for (const auto& [chunk, score] : candidates) {
    const std::uint32_t target = chunks_[chunk].target;
    if (targetStamp_[target] != epoch) {
      targetStamp_[target] = epoch;
      targetBest_[target] = score;
      targetChunk_[target] = chunk;
      kept.push_back(target);
    } else if (score > targetBest_[target] || (score == targetBest_[target] && chunk < targetChunk_[target])) {
      targetBest_[target] = score;
      targetChunk_[target] = chunk;
    }
  }
  // A word held by most chunks of a small index (the one file watched) has
  // so small an idf that alone it never reaches the minimum; a chunk that
  // holds every word of the query is a match all the same. Such chunks
  // score no more than the minimum, so they only fill places the ones
  // above it left: every chunk above it was looked at when fewer targets
  // than the limit were kept.
  if (kept.size() < rankedLimit && !words.empty() && words.size() == queryTerms.size()) {
    std::vector<const std::vector<Posting>*> lists;
    for (const Word& word : words)
      if (std::find(lists.begin(), lists.end(), word.list) == lists.end()) lists.push_back(word.list);
    std::sort(lists.begin(), lists.end(), [](const auto* a, const auto* c) { return a->size() < c->size(); });
    std::vector<char> added(targets_.size(), 0);
    for (const Posting& posting : *lists.front()) {
      const std::uint32_t chunk = posting.chunk;
      const std::uint32_t target = chunks_[chunk].target;
      if (targetStamp_[target] == epoch && !added[target]) continue;  // kept above the minimum
      if (!std::all_of(lists.begin() + 1, lists.end(), [&](const auto* list) { return countIn(*list, chunk) > 0; }))
        continue;
      double score = 0.0;
      for (const Word& word : words)
        score += termScore(word.idf, countIn(*word.list, chunk), chunks_[chunk].length, averageLength);
      auto boost = std::lower_bound(boosts.begin(), boosts.end(), chunk,
                                    [](const auto& entry, std::uint32_t c) { return entry.first < c; });
      if (boost != boosts.end() && boost->first == chunk) score += boost->second;
      if (targetStamp_[target] != epoch) {
        targetStamp_[target] = epoch;
        targetBest_[target] = score;
        targetChunk_[target] = chunk;
        added[target] = 1;
        kept.push_back(target);
      } else if (score > targetBest_[target]) {  // postings ascend: an equal score keeps the earlier chunk
        targetBest_[target] = score;
        targetChunk_[target] = chunk;
      }
    }
  }

  std::vector<std::pair<std::uint32_t, double>> order;
  order.reserve(kept.size());
  for (std::uint32_t target : kept) order.emplace_back(targetChunk_[target], targetBest_[target]);
  const auto better = [](const auto& a, const auto& c) {
    return a.second > c.second || (a.second == c.second && a.first < c.first);
  };
  const std::size_t shown = std::min(order.size(), rankedLimit);
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(shown), order.end(), better);
  order.resize(shown);

  std::vector<SearchResult> results;
  results.reserve(order.size());
  for (const auto& [i, score] : order) {
    const Chunk& chunk = chunks_[i];
    const SearchTarget& target = targets_[chunk.target];
    results.push_back({target.id(), chunk.kind, chunk.title, chunk.detail, snippet(chunk.text, queryTerms), score,
                       target});
  }
  return results;
}

// --- Snippets --------------------------------------------------------------------

std::string LocalSearchIndex::snippet(std::string_view input, const std::vector<std::string>& queryTerms) {
  const std::string base = replaceLineFeeds(input);
  // The folded copy is made character by character, so that an offset in it
  // maps back to the character it came from even where folding changes
  // lengths ("ß" folds to "ss").
  std::vector<std::size_t> bounds = text::graphemeBoundaries(base);
  const std::size_t characters = bounds.empty() ? 0 : bounds.size() - 1;
  std::string folded;
  std::vector<std::uint32_t> characterAt;  // by byte of `folded`
  if (text::isASCII(base)) {
    folded = text::foldCaseAndDiacritics(base);
    characterAt.resize(folded.size());
    // ASCII folds byte for byte; a "\r\n" pair is one character.
    for (std::size_t c = 0; c < characters; ++c)
      for (std::size_t k = bounds[c]; k < bounds[c + 1]; ++k) characterAt[k] = static_cast<std::uint32_t>(c);
  } else {
    folded.reserve(base.size());
    characterAt.reserve(base.size());
    for (std::size_t c = 0; c < characters; ++c) {
      const std::string piece =
          text::foldCaseAndDiacritics(std::string_view(base).substr(bounds[c], bounds[c + 1] - bounds[c]));
      folded += piece;
      characterAt.insert(characterAt.end(), piece.size(), static_cast<std::uint32_t>(c));
    }
  }

  std::optional<std::size_t> first;
  for (const std::string& term : queryTerms) {
    const std::size_t at = folded.find(term);
    if (at == std::string::npos) continue;
    const std::size_t character = at < characterAt.size() ? characterAt[at] : characters;
    if (!first || character < *first) first = character;
  }
  auto slice = [&](std::size_t from, std::size_t to) {
    from = std::min(from, characters);
    to = std::min(std::max(to, from), characters);
    return base.substr(bounds[from], bounds[to] - bounds[from]);
  };
  if (!first) return slice(0, snippetLength);
  const std::size_t start = std::min(*first > snippetLead ? *first - snippetLead : 0, characters);
  const std::size_t end = std::min(start + snippetLength, characters);
  std::string out;
  if (start > 0) out += "\u2026";
  out += slice(start, end);
  if (end < characters) out += "\u2026";
  return out;
}

// --- The whole search ------------------------------------------------------------

std::vector<SearchResult> runLocalSearch(LocalSearchIndex& index, const LocalSearchRequest& request,
                                         const std::function<SearchSources()>& sources,
                                         const std::function<std::vector<SearchResult>(const std::string&)>& fileHits,
                                         const LocalSearchIndex::Formatting& formatting, std::stop_token stop) {
  const std::string query = text::trim(request.query);
  if (text::graphemeCount(query) < 2) return {};

  const SearchSources current = sources ? sources() : SearchSources{};
  std::string signature = LocalSearchIndex::signature(current);
  if (signature != index.currentSignature())
    index.rebuild(std::move(signature), LocalSearchIndex::entries(current, formatting), stop);

  std::future<std::vector<SearchResult>> files;
  if (request.includeFiles && fileHits)
    files = std::async(std::launch::async, [fileHits, query] { return fileHits(query); });

  std::vector<SearchResult> results = index.rank(query);
  if (files.valid()) {
    for (SearchResult& hit : files.get()) {
      const bool ranked = std::any_of(results.begin(), results.end(),
                                      [&](const SearchResult& r) { return r.target == hit.target; });
      if (!ranked) results.push_back(std::move(hit));
    }
  }
  return results;
}

}  // namespace velmo
