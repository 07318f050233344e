// Xapian as the peer of the local search: its C++ API over a glass database
// of the same chunks' words (folded and cut as the index cuts them), BM25
// with the same k1 and b, one hit per target by collapsing on it. The
// database lives in a folder of its own, removed with the peer.
#pragma once

#include <benchmark/benchmark.h>
#include <xapian.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/local_search.h"
#include "scratch_folder.h"

namespace velmo::bench {

class XapianPeer {
 public:
  explicit XapianPeer(const std::vector<SearchEntry>& entries) : folder_(scratchFolder("velmo-bench-xapian")) {
    {
      Xapian::WritableDatabase writable(folder_, Xapian::DB_CREATE_OR_OVERWRITE);
      writable.begin_transaction(false);
      for (const auto& entry : entries) {
        Xapian::Document document;
        LocalSearchIndex::forEachTerm(entry.title + " " + entry.text,
                                      [&](std::string_view term) { document.add_term(std::string(term)); });
        document.add_value(0, entry.target.id());
        document.add_value(1, entry.title);
        document.set_data(entry.text);
        writable.add_document(document);
      }
      writable.commit_transaction();
    }
    db_ = std::make_unique<Xapian::Database>(folder_);
  }
  ~XapianPeer() {
    db_.reset();
    std::filesystem::remove_all(folder_);
  }
  XapianPeer(const XapianPeer&) = delete;
  XapianPeer& operator=(const XapianPeer&) = delete;

  // `same`: one hit per target and each hit's text, as ours gives; without
  // it, the 24 best chunks' numbers alone (less work than ours does).
  std::size_t run(const std::string& q, bool same) {
    const Xapian::MSet hits = best(q, same);
    std::size_t bytes = 0;
    if (same)
      for (auto hit = hits.begin(); hit != hits.end(); ++hit) bytes += hit.get_document().get_data().size();
    benchmark::DoNotOptimize(bytes);
    return hits.size();
  }

  // The best hits, one per target, each as its title and text.
  std::vector<std::pair<std::string, std::string>> hits(const std::string& q) {
    const Xapian::MSet found = best(q, true);
    std::vector<std::pair<std::string, std::string>> out;
    for (auto hit = found.begin(); hit != found.end(); ++hit) {
      const Xapian::Document document = hit.get_document();
      out.emplace_back(document.get_value(1), document.get_data());
    }
    return out;
  }

 private:
  Xapian::MSet best(const std::string& q, bool collapse) {
    const std::vector<std::string> words = LocalSearchIndex::terms(q);
    Xapian::Enquire enquire(*db_);
    enquire.set_query(Xapian::Query(Xapian::Query::OP_OR, words.begin(), words.end()));
    enquire.set_weighting_scheme(Xapian::BM25Weight(LocalSearchIndex::k1, 0, 1, LocalSearchIndex::b, 0.5));
    if (collapse) enquire.set_collapse_key(0);
    return enquire.get_mset(0, LocalSearchIndex::rankedLimit);
  }

  std::string folder_;
  std::unique_ptr<Xapian::Database> db_;
};

}  // namespace velmo::bench
