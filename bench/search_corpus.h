// The seeded synthetic corpus of the local search benchmarks, shared by the
// benchmarks that search it (the index itself, and the MCP server mode).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/local_search.h"

namespace velmo::bench {

// A pronounceable word from a number (distinct numbers give distinct words).
inline std::string word(std::uint32_t n) {
  static const char* consonants = "bcdfghjklmnprstvz";
  static const char* vowels = "aeiou";
  std::string w;
  do {
    w += consonants[n % 17];
    n /= 17;
    w += vowels[n % 5];
    n /= 5;
  } while (n > 0);
  if (w.size() < 4) w += "ra";
  return w;
}

struct Corpus {
  std::vector<SearchEntry> entries;
  std::vector<std::string> queries;
};

// Chunks of ~180 words: 40 % from the chunk's topic (60 words each), the
// rest Zipf-distributed over a general vocabulary of 30,000 words.
inline const Corpus& corpus(std::size_t chunks) {
  static std::map<std::size_t, std::unique_ptr<Corpus>> made;
  auto& slot = made[chunks];
  if (slot) return *slot;
  slot = std::make_unique<Corpus>();
  std::mt19937_64 random(42);
  constexpr std::uint32_t general = 30000, topics = 400, topicWords = 60;
  std::vector<double> weights(general);
  for (std::uint32_t i = 0; i < general; ++i) weights[i] = 1.0 / (i + 1);
  std::discrete_distribution<std::uint32_t> zipf(weights.begin(), weights.end());
  std::uniform_int_distribution<std::uint32_t> topicPick(0, topics - 1), inTopic(0, topicWords - 1);
  std::uniform_real_distribution<double> unit(0, 1);
  for (std::size_t i = 0; i < chunks; ++i) {
    const std::uint32_t topic = topicPick(random);
    std::string text;
    for (int w = 0; w < 180; ++w) {
      const std::uint32_t n = unit(random) < 0.4 ? 1'000'000 + topic * topicWords + inTopic(random) : zipf(random);
      if (!text.empty()) text += (w % 15 == 0) ? ". " : " ";
      text += word(n);
    }
    slot->entries.push_back({SearchKind::file, SearchTarget::file("/home/me/Notes/note" + std::to_string(i / 3) + ".md"),
                             "note" + std::to_string(i / 3) + ".md", "~/Notes", std::move(text)});
  }
  // Queries: a topic word, two topic words, a topic word and a common word.
  for (std::uint32_t q = 0; q < 20; ++q) {
    const std::uint32_t topic = (q * 37) % topics;
    std::string query = word(1'000'000 + topic * topicWords + q % topicWords);
    if (q % 3 == 1) query += " " + word(1'000'000 + topic * topicWords + (q + 7) % topicWords);
    if (q % 3 == 2) query += " " + word(q + 3);
    slot->queries.push_back(query);
  }
  return *slot;
}

}  // namespace velmo::bench
