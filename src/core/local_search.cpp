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

std::vector<SearchResult> LocalSearchIndex::rank(std::string_view query) {
  const std::vector<std::string> queryTerms = terms(query);
  if (queryTerms.empty() || chunks_.empty()) return {};
  const std::size_t n = chunks_.size();
  const double averageLength = totalLength_ / static_cast<double>(n);

  std::vector<double> score(n, 0.0);
  std::vector<char> touched(n, 0);
  for (const std::string& term : queryTerms) {
    auto found = termIDs_.find(term);
    if (found == termIDs_.end()) continue;
    const auto& list = postings_[found->second];
    const double df = static_cast<double>(list.size());
    const double idf = std::log((static_cast<double>(n) - df + 0.5) / (df + 0.5) + 1.0);
    for (const Posting& posting : list) {
      const double tf = posting.count;
      const double length = chunks_[posting.chunk].length;
      score[posting.chunk] += idf * tf * 2.2 / (tf + k1 * (0.25 + b * length / averageLength));
      touched[posting.chunk] = 1;
    }
  }

  // Meaning: a boost for chunks whose cosine lies far above the others'.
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
        if (boost > 0) {
          score[i] += boost;
          touched[i] = 1;
        }
      }
    }
  }

  // The best chunk per target, in index order: an equal later score never
  // replaces the earlier chunk.
  std::vector<std::int64_t> best(targets_.size(), -1);
  std::vector<std::uint32_t> kept;
  for (std::size_t i = 0; i < n; ++i) {
    if (!touched[i] || !(score[i] > minimumScore)) continue;
    std::int64_t& slot = best[chunks_[i].target];
    if (slot < 0) {
      slot = static_cast<std::int64_t>(i);
      kept.push_back(chunks_[i].target);
    } else if (score[i] > score[static_cast<std::size_t>(slot)]) {
      slot = static_cast<std::int64_t>(i);
    }
  }
  std::vector<std::size_t> order;
  order.reserve(kept.size());
  for (std::uint32_t target : kept) order.push_back(static_cast<std::size_t>(best[target]));
  std::sort(order.begin(), order.end());
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t c) { return score[a] > score[c]; });
  if (order.size() > rankedLimit) order.resize(rankedLimit);

  std::vector<SearchResult> results;
  results.reserve(order.size());
  for (std::size_t i : order) {
    const Chunk& chunk = chunks_[i];
    const SearchTarget& target = targets_[chunk.target];
    results.push_back({target.id(), chunk.kind, chunk.title, chunk.detail, snippet(chunk.text, queryTerms), score[i],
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
