// Meaning for local search: the language guess (CLD2) and the one sentence
// embedding that exists on this system, a corpus model learnt from the
// index's own chunks by latent semantic analysis (LSA): TF-IDF weights of
// the index's terms, reduced to a few dozen dimensions by a truncated
// randomized SVD. Words that keep turning up together in the user's own
// material end up close, so a chunk can be lifted for a query whose words it
// does not contain. No model is downloaded or shipped; below a minimum corpus
// there is no embedding and search ranks by keywords alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/local_search.h"

namespace velmo::meaning {

// The dominant language of a text as CLD2 sees it ("en", "sv", "de"…), or
// "" when it recognises none.
std::string dominantLanguage(std::string_view text);

struct LsaOptions {
  // Below either size the corpus teaches nothing useful: no embedding.
  std::size_t minimumChunks = 200;
  std::size_t minimumTerms = 50;
  std::size_t dimensions = 64;
  std::size_t oversampling = 10;
  int powerIterations = 1;
  // Terms kept, those found in most chunks first; terms of a single chunk,
  // or of more than half of them, say nothing about meaning.
  std::size_t vocabulary = 100000;
  double commonFraction = 0.5;
  std::uint64_t seed = 0x5EED;
};

// The LSA embedding of one index: a text's vector is its TF-IDF vector over
// the model's vocabulary projected on the model's term basis; a text without
// any vocabulary term has none.
class LsaEmbedding : public SentenceEmbedding {
 public:
  // Learns the model from the index; null below the minimum corpus or when
  // the stop request comes first.
  static std::shared_ptr<const LsaEmbedding> learn(const LocalSearchIndex& index, const LsaOptions& options,
                                                   std::stop_token stop = {});

  std::optional<std::vector<double>> vector(std::string_view text) const override;
  std::size_t dimensions() const { return dimensions_; }
  std::size_t vocabularySize() const { return idf_.size(); }

 private:
  LsaEmbedding() = default;
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> rows_;  // term -> row of the basis
  std::vector<double> idf_;                             // by row
  std::vector<double> basis_;                           // rows × dimensions, row-major
  std::size_t dimensions_ = 0;
};

// The language guess by CLD2 and, for every language, one embedding (the
// corpus model has no language of its own).
class CorpusEmbedder : public Embedder {
 public:
  explicit CorpusEmbedder(std::shared_ptr<const SentenceEmbedding> embedding) : embedding_(std::move(embedding)) {}
  std::string dominantLanguage(std::string_view text) const override { return meaning::dominantLanguage(text); }
  std::shared_ptr<const SentenceEmbedding> sentenceEmbedding(const std::string&) const override { return embedding_; }

 private:
  std::shared_ptr<const SentenceEmbedding> embedding_;
};

// The LSA meaning model for each rebuilt index (null below the minimum).
EmbedderFactory lsaEmbedder(LsaOptions options = {});

// The meaning model search uses.
EmbedderFactory defaultEmbedder();

}  // namespace velmo::meaning
