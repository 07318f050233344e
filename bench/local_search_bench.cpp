// Local search at a heavy user's scale: a seeded synthetic corpus of about
// 6,000 and 56,000 chunks (passages of about 1,200 characters with topics,
// so that the meaning model has something to learn).
//
// Figures: the rebuild (keywords only, and with the LSA meaning model), the
// first query with meaning (every chunk embedded), warm queries with and
// without meaning, the index's size and the process's peak resident size;
// SQLite FTS5 over the same chunks and queries for the keyword part. Goals
// at 56k: warm ≤ 100 ms keyword-only, ≤ 200 ms with meaning, peak ≤ 1 GB,
// and no slower than FTS5 on warm queries. Run one size per process for a
// clean peak: --benchmark_filter=/56000.
//
// BM_AgainstXapian: keyword queries at 100k chunks against Xapian (its C++
// API, a glass database of the same chunks' words, BM25 with the same k1 and
// b, one hit per target by collapsing on it, the 24 best, each hit's stored
// text fetched; we make snippets on top; second argument 0: Xapian's 24 best
// chunks alone, neither collapsed nor fetched). The sides alternate query by
// query over 9 rounds; per query the median of each side. Goals: mean query
// ≤ 1.2× Xapian's, worst query (ours over Xapian's on the same query) ≤ 2×.
//
// BM_Relevance reports MRR and nDCG@10 of keywords alone and with the LSA
// boost on a judged fixture: topics whose chunks each use one of several
// synonyms, queried by one synonym; every chunk of the topic is relevant.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <xapian.h>  // the peer (xapian_peer.h)

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/local_search.h"
#include "core/meaning.h"
#include "alternate.h"
#include "search_corpus.h"
#include "xapian_peer.h"

namespace {

using namespace velmo;

double peakResidentMB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

using bench::corpus;
using bench::word;

std::unique_ptr<LocalSearchIndex> built(std::size_t chunks, bool meaning) {
  auto index = std::make_unique<LocalSearchIndex>(meaning ? meaning::lsaEmbedder() : EmbedderFactory{});
  index->rebuild("s", corpus(chunks).entries);
  return index;
}

void BM_Rebuild(benchmark::State& state) {
  const std::size_t chunks = static_cast<std::size_t>(state.range(0));
  const bool meaning = state.range(1) != 0;
  corpus(chunks);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto index = built(chunks, meaning);
    bytes = index->approximateBytes();
    benchmark::DoNotOptimize(index);
  }
  state.counters["index_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["peak_MB"] = peakResidentMB();
}
BENCHMARK(BM_Rebuild)->Args({6000, 0})->Args({6000, 1})->Args({56000, 0})->Args({56000, 1})
    ->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FirstQueryWithMeaning(benchmark::State& state) {
  const std::size_t chunks = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto index = built(chunks, true);
    state.ResumeTiming();
    benchmark::DoNotOptimize(index->rank(corpus(chunks).queries[0]));
    state.PauseTiming();
    state.counters["index_MB"] = static_cast<double>(index->approximateBytes()) / 1e6;
    state.counters["vectors"] = static_cast<double>(index->cachedVectorCount());
    state.counters["meaning"] = index->embedder() ? 1 : 0;
    index.reset();
    state.ResumeTiming();
  }
  state.counters["peak_MB"] = peakResidentMB();
}
BENCHMARK(BM_FirstQueryWithMeaning)->Arg(6000)->Arg(56000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_WarmQuery(benchmark::State& state) {
  const std::size_t chunks = static_cast<std::size_t>(state.range(0));
  const bool meaning = state.range(1) != 0;
  auto index = built(chunks, meaning);
  const auto& queries = corpus(chunks).queries;
  for (const auto& q : queries) index->rank(q);  // every vector cached
  std::size_t i = 0, results = 0;
  for (auto _ : state) {
    results += index->rank(queries[i++ % queries.size()]).size();
  }
  state.counters["results_per_query"] = static_cast<double>(results) / static_cast<double>(state.iterations());
  state.counters["peak_MB"] = peakResidentMB();
}
BENCHMARK(BM_WarmQuery)->Args({6000, 0})->Args({6000, 1})->Args({56000, 0})->Args({56000, 1})
    ->Unit(benchmark::kMillisecond);

// The same chunks in SQLite FTS5 (diacritics removed, BM25 order, any term).
struct Fts {
  sqlite3* db = nullptr;
  sqlite3_stmt* query = nullptr;
  explicit Fts(std::size_t chunks) {
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE VIRTUAL TABLE t USING fts5(title, body, tokenize='unicode61 remove_diacritics 2')",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t(title, body) VALUES (?, ?)", -1, &insert, nullptr);
    for (const auto& entry : corpus(chunks).entries) {
      sqlite3_bind_text(insert, 1, entry.title.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 2, entry.text.c_str(), -1, SQLITE_STATIC);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db, "SELECT rowid, bm25(t) FROM t WHERE t MATCH ? ORDER BY bm25(t) LIMIT 24", -1, &query,
                       nullptr);
  }
  ~Fts() {
    sqlite3_finalize(query);
    sqlite3_close(db);
  }
  std::size_t run(const std::string& q) {
    std::string match;
    for (std::size_t at = 0; at < q.size();) {
      const std::size_t end = std::min(q.find(' ', at), q.size());
      if (!match.empty()) match += " OR ";
      match += "\"" + q.substr(at, end - at) + "\"";
      at = end + 1;
    }
    sqlite3_bind_text(query, 1, match.c_str(), -1, SQLITE_TRANSIENT);
    std::size_t rows = 0;
    while (sqlite3_step(query) == SQLITE_ROW) ++rows;
    sqlite3_reset(query);
    return rows;
  }
};

void BM_Fts5Build(benchmark::State& state) {
  const std::size_t chunks = static_cast<std::size_t>(state.range(0));
  corpus(chunks);
  for (auto _ : state) {
    Fts fts(chunks);
    benchmark::DoNotOptimize(fts.db);
  }
}
BENCHMARK(BM_Fts5Build)->Arg(6000)->Arg(56000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Fts5WarmQuery(benchmark::State& state) {
  const std::size_t chunks = static_cast<std::size_t>(state.range(0));
  Fts fts(chunks);
  const auto& queries = corpus(chunks).queries;
  for (const auto& q : queries) fts.run(q);
  std::size_t i = 0, results = 0;
  for (auto _ : state) results += fts.run(queries[i++ % queries.size()]);
  state.counters["results_per_query"] = static_cast<double>(results) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Fts5WarmQuery)->Arg(6000)->Arg(56000)->Unit(benchmark::kMillisecond);

// --- Against Xapian ------------------------------------------------------------

void BM_AgainstXapian(benchmark::State& state) {
  const std::size_t chunks = static_cast<std::size_t>(state.range(0));
  const bool same = state.range(1) != 0;
  auto index = built(chunks, false);
  bench::XapianPeer xapian(corpus(chunks).entries);
  const auto& queries = corpus(chunks).queries;
  for (const auto& q : queries) {  // warm both
    index->rank(q);
    xapian.run(q, same);
  }
  constexpr int rounds = 9, repeats = 3;
  std::vector<bench::Alternated> perQuery(queries.size());
  std::size_t ourHits = 0, peerHits = 0;
  for (auto _ : state) {
    for (std::size_t q = 0; q < queries.size(); ++q) {
      perQuery[q] = bench::alternate(
          rounds,
          [&] {
            const auto start = std::chrono::steady_clock::now();
            for (int r = 0; r < repeats; ++r) ourHits += index->rank(queries[q]).size();
            return bench::secondsSince(start) / repeats;
          },
          [&] {
            const auto start = std::chrono::steady_clock::now();
            for (int r = 0; r < repeats; ++r) peerHits += xapian.run(queries[q], same);
            return bench::secondsSince(start) / repeats;
          });
    }
  }
  double ours = 0, peer = 0, worstRatio = 0, oursWorst = 0, peerWorst = 0, load = 0;
  for (std::size_t q = 0; q < queries.size(); ++q) {
    const double a = bench::median(perQuery[q].ours), c = bench::median(perQuery[q].peer);
    ours += a;
    peer += c;
    oursWorst = std::max(oursWorst, a);
    peerWorst = std::max(peerWorst, c);
    if (c > 0 && a / c > worstRatio) {
      worstRatio = a / c;
      state.counters["worst_query"] = static_cast<double>(q);
    }
    load = std::max({load, perQuery[q].loadBefore, perQuery[q].loadAfter});
  }
  const double n = static_cast<double>(queries.size());
  state.counters["ours_mean_ms"] = ours / n * 1e3;
  state.counters["xapian_mean_ms"] = peer / n * 1e3;
  state.counters["mean_ratio"] = peer > 0 ? ours / peer : 0;
  state.counters["worst_ratio"] = worstRatio;
  state.counters["ours_slowest_ms"] = oursWorst * 1e3;
  state.counters["xapian_slowest_ms"] = peerWorst * 1e3;
  state.counters["hits_per_query_ours"] = static_cast<double>(ourHits) / (n * rounds * repeats);
  state.counters["hits_per_query_xapian"] = static_cast<double>(peerHits) / (n * rounds * repeats);
  state.counters["load1"] = load;
}
BENCHMARK(BM_AgainstXapian)->Args({100000, 1})->Args({100000, 0})->Iterations(1)->Unit(benchmark::kMillisecond);

// --- Relevance -----------------------------------------------------------------

struct Judged {
  std::vector<SearchEntry> entries;
  std::vector<std::pair<std::string, std::set<std::string>>> queries;  // query, relevant targets
};

// 150 topics of 16 chunks. A topic has 4 synonyms and 25 context words; each
// chunk uses one synonym (a few times) among its context words and general
// words. A synonym also turns up, rarely, in chunks of other topics (words
// have more than one sense). Each query is one synonym; the topic's 16
// chunks are the relevant ones.
const Judged& judged() {
  static const Judged fixture = [] {
    Judged j;
    std::mt19937_64 random(7);
    constexpr std::uint32_t topics = 150, perTopic = 16, synonyms = 4, context = 25;
    auto synonym = [](std::uint32_t t, std::uint32_t s) { return word(2'000'000 + t * 10 + s); };
    auto contextWord = [](std::uint32_t t, std::uint32_t c) { return word(3'000'000 + t * 100 + c); };
    std::uniform_int_distribution<std::uint32_t> general(0, 8000), pickContext(0, context - 1),
        pickSynonym(0, synonyms - 1), pickTopic(0, topics - 1);
    std::uniform_real_distribution<double> unit(0, 1);
    for (std::uint32_t t = 0; t < topics; ++t) {
      for (std::uint32_t c = 0; c < perTopic; ++c) {
        const std::uint32_t s = pickSynonym(random);
        std::string text;
        for (int w = 0; w < 120; ++w) {
          const double r = unit(random);
          std::string next;
          if (r < 0.04) {
            next = synonym(t, s);
          } else if (r < 0.35) {
            next = contextWord(t, pickContext(random));
          } else if (r < 0.36) {
            next = synonym(pickTopic(random), pickSynonym(random));  // another sense
          } else {
            next = word(general(random));
          }
          text += (text.empty() ? "" : " ") + next;
        }
        j.entries.push_back({SearchKind::file, SearchTarget::file("/t" + std::to_string(t) + "/c" + std::to_string(c)),
                             "c" + std::to_string(c), "", std::move(text)});
      }
    }
    for (std::uint32_t t = 0; t < topics; t += 3) {
      std::set<std::string> relevant;
      for (std::uint32_t c = 0; c < perTopic; ++c)
        relevant.insert(SearchTarget::file("/t" + std::to_string(t) + "/c" + std::to_string(c)).id());
      j.queries.push_back({synonym(t, t % synonyms), relevant});
    }
    return j;
  }();
  return fixture;
}

void evaluate(benchmark::State& state, const EmbedderFactory& embedder, const char* prefix) {
  LocalSearchIndex index(embedder);
  index.rebuild("s", judged().entries);
  double reciprocal = 0, ndcg = 0;
  for (const auto& [query, relevant] : judged().queries) {
    const auto results = index.rank(query);
    double dcg = 0;
    bool first = false;
    for (std::size_t i = 0; i < results.size(); ++i) {
      if (!relevant.contains(results[i].id)) continue;
      if (!first) {
        reciprocal += 1.0 / static_cast<double>(i + 1);
        first = true;
      }
      if (i < 10) dcg += 1.0 / std::log2(static_cast<double>(i + 2));
    }
    double ideal = 0;
    for (std::size_t i = 0; i < std::min<std::size_t>(10, relevant.size()); ++i)
      ideal += 1.0 / std::log2(static_cast<double>(i + 2));
    ndcg += dcg / ideal;
  }
  const double n = static_cast<double>(judged().queries.size());
  state.counters[std::string(prefix) + "_MRR"] = reciprocal / n;
  state.counters[std::string(prefix) + "_nDCG10"] = ndcg / n;
}

void BM_Relevance(benchmark::State& state) {
  judged();
  for (auto _ : state) {
    evaluate(state, {}, "keywords");
    evaluate(state, meaning::lsaEmbedder(), "lsa");
  }
}
BENCHMARK(BM_Relevance)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
