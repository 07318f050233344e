// File search: files whose name or words match a few words, optionally of a
// kind and changed in the last days, anywhere under one folder.
//
// Linux has no system-wide file index that every desktop keeps. By default
// a walker of our own does the work under a time limit: it visits the folder
// breadth first (entries of a folder in byte order of their names), never
// follows symbolic links, matches names, and reads the words of text-type
// files of at most 2 MB. When the user keeps a recoll index, recollq answers
// from it instead, with the user's own recoll configuration.
//
// The query a search program sees is built from words stripped of the query
// characters, so the user's or the model's text never becomes options or
// syntax of the program.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/local_search.h"

namespace velmo {

// The search program could not be started; what() is the system's reason.
class FileSearchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct FileQuery {
  static constexpr std::size_t maximumWords = 8;
  static constexpr int maximumDays = 3650;

  // Clean words, at most 8: split at white space, the 12 query characters
  // (" \ * ? ( ) | & = < > $) removed, empty pieces dropped.
  std::vector<std::string> words;
  std::optional<std::string> kind;  // a key of kinds()
  std::optional<int> days;          // 1 to 3650

  // The words of a text as the query takes them.
  static std::vector<std::string> cleanWords(std::string_view text);
  // The query, or nothing when there is nothing to search for: no word, no
  // kind from the table and no positive day count. An unknown kind and a
  // day count of 0 or less add nothing; more than 3,650 days count as 3,650.
  static std::optional<FileQuery> make(std::string_view words, const std::optional<std::string>& kind,
                                       std::optional<std::int64_t> days);
  // The query in the query language of the desktop index it was written for:
  // clauses joined with " && ", words, then kind, then date.
  std::string text() const;

  // Kinds and the content types they stand for, in the table's order.
  struct Kind {
    std::string_view name;
    std::vector<std::string_view> contentTypes;
  };
  static const std::vector<Kind>& kinds();
  static const Kind* kindNamed(std::string_view name);
};

class FileSearch {
 public:
  using Seconds = std::chrono::duration<double>;
  virtual ~FileSearch() = default;

  // Paths under `folder` that match, in the program's order, at most
  // `maximumPaths` of them. `keepHidden` false leaves out hidden entries and
  // everything inside a folder named "Library" (those results are dropped
  // anyway). Stops at the time limit or the stop request with what it found.
  // Throws FileSearchError when a search program cannot be started.
  virtual std::vector<std::string> find(const FileQuery& query, const std::string& folder, Seconds timeLimit,
                                        std::size_t maximumPaths, bool keepHidden, std::stop_token stop) = 0;

  // The one the user has: recoll when its index exists, else the walker.
  static std::shared_ptr<FileSearch> forUser(const std::string& home);

  // Hits of the home folder for local search: the query's words, first 6
  // usable paths under `home` within 2.5 seconds (paths with /Library/,
  // /.Trash/, /node_modules/, /.git/, /.build/ or /DerivedData/ dropped),
  // scored (6 − i) / 6. Never fails: a failed search gives no hits.
  static constexpr std::size_t homeHitLimit = 6;
  static constexpr double homeHitSeconds = 2.5;
  static std::vector<SearchResult> homeHits(FileSearch& search, const std::string& query, const std::string& home,
                                            std::stop_token stop = {}, const std::string& locale = {});
};

// The walker.
class FileWalker : public FileSearch {
 public:
  static constexpr std::uint64_t largestReadFile = 2'000'000;  // bytes of text read per file

  std::vector<std::string> find(const FileQuery& query, const std::string& folder, Seconds timeLimit,
                                std::size_t maximumPaths, bool keepHidden, std::stop_token stop) override;

  // Whether a file of this name is read for its words.
  static bool isTextFile(std::string_view name);
  // Whether a path (a folder when `folder`) is of the kind.
  static bool isOfKind(const FileQuery::Kind& kind, std::string_view name, bool folder, bool executable);
  // Whether a text (folded) holds a word that starts with `word` (folded).
  static bool hasWordStartingWith(std::string_view foldedText, std::string_view foldedWord);
};

// recollq over the user's recoll index.
class RecollSearch : public FileSearch {
 public:
  // `configDirectory` "" means recoll's own default (~/.recoll or
  // $RECOLL_CONFDIR); `program` is recollq's path.
  explicit RecollSearch(std::string configDirectory = {}, std::string program = "recollq");

  // True when the configuration folder holds an index.
  static bool hasIndex(const std::string& configDirectory);
  // The folder recoll keeps its configuration in for this user.
  static std::string defaultConfigDirectory(const std::string& home);

  // The arguments recollq gets for a query (exposed for tests).
  std::vector<std::string> arguments(const FileQuery& query, const std::string& folder, std::size_t maximumPaths) const;
  // The query in recoll's language: each word quoted, kind by MIME type, date
  // as a range from the first day on.
  static std::string recollQuery(const FileQuery& query, const std::string& folder);

  std::vector<std::string> find(const FileQuery& query, const std::string& folder, Seconds timeLimit,
                                std::size_t maximumPaths, bool keepHidden, std::stop_token stop) override;

 private:
  std::string configDirectory_;
  std::string program_;
};

}  // namespace velmo
