#include "core/meaning.h"

#include <Eigen/Dense>
#include <Eigen/Sparse>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include "core/language_guess.h"
#include "core/text.h"

namespace velmo::meaning {

std::string dominantLanguage(std::string_view input) {
  LanguageGuess* guess = languageGuess();
  return guess != nullptr ? guess->reliable(text::decodeUTF8Lossy(input)) : std::string();
}

namespace {

using Sparse = Eigen::SparseMatrix<double, Eigen::RowMajor>;
using Dense = Eigen::MatrixXd;

double tfWeight(double count) { return 1.0 + std::log(count); }

// Orthonormal columns spanning the columns of `m` (tall and thin): Q = M R⁻¹
// with R from the Cholesky factor of MᵀM, done twice for accuracy; falls
// back to Householder when the columns are nearly dependent.
Dense orthonormal(const Dense& m) {
  Dense q = m;
  for (int pass = 0; pass < 2; ++pass) {
    const Dense gram = q.transpose() * q;
    Eigen::LLT<Dense> llt(gram);
    if (llt.info() != Eigen::Success) {
      Eigen::HouseholderQR<Dense> qr(m);
      return qr.householderQ() * Dense::Identity(m.rows(), m.cols());
    }
    const Dense upper = llt.matrixU();
    q = upper.triangularView<Eigen::Upper>().solve<Eigen::OnTheRight>(q);
  }
  return q;
}

}  // namespace

std::shared_ptr<const LsaEmbedding> LsaEmbedding::learn(const LocalSearchIndex& index, const LsaOptions& options,
                                                        std::stop_token stop) {
  const std::size_t n = index.chunkCount();
  if (n < options.minimumChunks || options.dimensions == 0) return nullptr;

  // Vocabulary: terms of at least two chunks and at most the common
  // fraction, the most widespread first.
  std::vector<std::uint32_t> candidates;
  const double common = options.commonFraction * static_cast<double>(n);
  for (std::uint32_t term = 0; term < index.termCount(); ++term) {
    const std::size_t df = index.postings(term).size();
    if (df >= 2 && static_cast<double>(df) <= common) candidates.push_back(term);
  }
  if (candidates.size() < options.minimumTerms) return nullptr;
  if (candidates.size() > options.vocabulary) {
    std::stable_sort(candidates.begin(), candidates.end(), [&](std::uint32_t a, std::uint32_t b) {
      return index.postings(a).size() > index.postings(b).size();
    });
    candidates.resize(options.vocabulary);
    std::sort(candidates.begin(), candidates.end());
  }
  const std::size_t v = candidates.size();

  std::shared_ptr<LsaEmbedding> model(new LsaEmbedding());
  model->idf_.resize(v);
  std::vector<std::uint32_t> rowOfTerm(index.termCount(), UINT32_MAX);
  for (std::size_t row = 0; row < v; ++row) {
    const std::uint32_t term = candidates[row];
    rowOfTerm[term] = static_cast<std::uint32_t>(row);
    model->idf_[row] = std::log(static_cast<double>(n) / static_cast<double>(index.postings(term).size()));
  }

  // Chunks × terms, each chunk's row of weights scaled to length 1.
  std::vector<std::vector<std::pair<std::uint32_t, double>>> rows(n);
  for (std::size_t row = 0; row < v; ++row)
    for (const auto& posting : index.postings(candidates[row]))
      rows[posting.chunk].emplace_back(static_cast<std::uint32_t>(row), tfWeight(posting.count) * model->idf_[row]);
  if (stop.stop_requested()) return nullptr;
  std::vector<Eigen::Triplet<double>> triplets;
  for (std::size_t chunk = 0; chunk < n; ++chunk) {
    double norm = 0;
    for (const auto& [row, weight] : rows[chunk]) norm += weight * weight;
    if (norm == 0) continue;
    norm = std::sqrt(norm);
    for (const auto& [row, weight] : rows[chunk])
      triplets.emplace_back(static_cast<int>(chunk), static_cast<int>(row), weight / norm);
  }
  rows.clear();
  rows.shrink_to_fit();
  Sparse m(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(v));
  m.setFromTriplets(triplets.begin(), triplets.end());
  triplets.clear();
  triplets.shrink_to_fit();
  const Sparse mt = m.transpose();

  // Randomized range finder on the terms' side, then the SVD of the small
  // projected matrix.
  const std::size_t k = std::min({options.dimensions, v, n});
  const std::size_t l = std::min({k + options.oversampling, v, n});
  std::mt19937_64 random(options.seed);
  std::normal_distribution<double> gaussian(0.0, 1.0);
  Dense omega(static_cast<Eigen::Index>(v), static_cast<Eigen::Index>(l));
  for (Eigen::Index c = 0; c < omega.cols(); ++c)
    for (Eigen::Index r = 0; r < omega.rows(); ++r) omega(r, c) = gaussian(random);
  Dense q = orthonormal(m * omega);  // chunks × l
  for (int i = 0; i < options.powerIterations; ++i) {
    if (stop.stop_requested()) return nullptr;
    const Dense z = orthonormal(mt * q);  // terms × l
    q = orthonormal(m * z);
  }
  if (stop.stop_requested()) return nullptr;
  const Dense bt = mt * q;  // terms × l: Bᵀ with B = Qᵀ M
  Eigen::SelfAdjointEigenSolver<Dense> eigen(bt.transpose() * bt);  // l × l, ascending
  const Eigen::VectorXd values = eigen.eigenvalues();
  const Dense vectors = eigen.eigenvectors();

  // Term basis: the right singular vectors of M for the k largest values,
  // V = Bᵀ U Σ⁻¹.
  model->dimensions_ = 0;
  std::vector<Eigen::Index> kept;
  for (Eigen::Index i = static_cast<Eigen::Index>(l) - 1; i >= 0 && kept.size() < k; --i)
    if (values(i) > 1e-12) kept.push_back(i);
  if (kept.empty()) return nullptr;
  model->dimensions_ = kept.size();
  Dense chosen(static_cast<Eigen::Index>(l), static_cast<Eigen::Index>(kept.size()));
  for (std::size_t c = 0; c < kept.size(); ++c)
    chosen.col(static_cast<Eigen::Index>(c)) = vectors.col(kept[c]) / std::sqrt(values(kept[c]));
  // Row-major, so that a term's row is one run of memory.
  const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> basis = bt * chosen;
  model->basis_.assign(basis.data(), basis.data() + basis.size());
  // Term texts for folding new texts in.
  model->rows_.reserve(v);
  for (std::size_t row = 0; row < v; ++row)
    model->rows_.emplace(std::string(index.termText(candidates[row])), static_cast<std::uint32_t>(row));
  return model;
}

std::optional<std::vector<double>> LsaEmbedding::vector(std::string_view input) const {
  std::vector<std::uint32_t> found;
  LocalSearchIndex::forEachTerm(input, [&](std::string_view term) {
    auto at = rows_.find(term);
    if (at != rows_.end()) found.push_back(at->second);
  });
  if (found.empty()) return std::nullopt;
  std::sort(found.begin(), found.end());
  std::vector<std::pair<std::uint32_t, double>> counts;
  for (std::uint32_t row : found) {
    if (!counts.empty() && counts.back().first == row) {
      counts.back().second += 1;
    } else {
      counts.emplace_back(row, 1.0);
    }
  }
  double norm = 0;
  for (auto& [row, count] : counts) {
    count = tfWeight(count) * idf_[row];
    norm += count * count;
  }
  norm = std::sqrt(norm);
  std::vector<double> out(dimensions_, 0.0);
  for (const auto& [row, weight] : counts) {
    const double w = weight / norm;
    const double* basis = &basis_[static_cast<std::size_t>(row) * dimensions_];
    for (std::size_t c = 0; c < dimensions_; ++c) out[c] += w * basis[c];
  }
  return out;
}

EmbedderFactory lsaEmbedder(LsaOptions options) {
  return [options](const LocalSearchIndex& index, std::stop_token stop) -> std::shared_ptr<const Embedder> {
    auto embedding = LsaEmbedding::learn(index, options, stop);
    if (!embedding) return nullptr;
    return std::make_shared<CorpusEmbedder>(std::move(embedding));
  };
}

EmbedderFactory defaultEmbedder() { return lsaEmbedder(); }

}  // namespace velmo::meaning
