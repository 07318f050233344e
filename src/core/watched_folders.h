// WatchedFolders: the reading of the folders the user chose to watch into
// passages of about 1,200 characters, and the cheap signature that tells
// whether their files changed. Pure functions that touch no shared state, so
// they run on any worker thread; the app's FolderIndex runs them in the
// background and publishes the result on the GUI thread.
//
// The walk lists each folder depth first, entries in byte order of their
// names. It passes over hidden entries (names starting with "."), never
// follows a symbolic link (a link is neither hashed nor read, and a linked
// folder is not entered) and takes only regular files. A folder that cannot
// be listed contributes nothing; errors inside a walk are passed over.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/dates.h"

namespace velmo {

struct WatchedFolders {
  // One chunk of one document's text.
  struct Passage {
    std::string url;     // the document's absolute path, as the walk found it
    std::string title;   // its file name with the extension
    // The path of the folder that holds it with every occurrence of the home
    // folder's path replaced by "~", then, when the modification date is
    // known, " · " and that date in the locale's abbreviated date style.
    std::string detail;
    std::string text;    // the chunk
    friend bool operator==(const Passage&, const Passage&) = default;
  };

  // Only files whose lower-cased extension is listed are hashed or read.
  static constexpr std::array<std::string_view, 14> extensions = {
      "txt", "md", "markdown", "text", "pdf", "docx", "doc", "rtf", "csv", "html", "htm", "json", "org", "tex"};
  // A file whose path contains one of these is neither read nor hashed.
  static constexpr std::array<std::string_view, 5> skipMarkers = {"/node_modules/", "/.git/", "/.build/",
                                                                  "/DerivedData/", "/Library/"};

  static constexpr int filesReadPerRefresh = 3000;      // over all folders
  static constexpr std::uint64_t largestFile = 30'000'000;  // files of this size or more are skipped
  static constexpr std::size_t charactersPerDocument = 400'000;
  static constexpr std::size_t chunkSize = 1200;

  struct Reading {
    std::vector<Passage> passages;  // in reading order
    int fileCount = 0;              // documents that gave text
    bool cancelled = false;         // the stop request came before the end
    // Documents that gave no text for a reason that may pass (DocumentText:
    // unreadable, its reader missing or timed out), in reading order.
    std::vector<std::string> unread;
  };

  // Tunables for tests; the app uses the defaults.
  struct Options {
    std::string homeDirectory;   // "" means the user's home folder
    std::string locale;          // for the date in the detail; "" means the user's
    int filesReadPerRefresh = WatchedFolders::filesReadPerRefresh;
  };

  // Hash of the paths, modification dates and sizes of every file the read
  // could take: files of a listed extension without a skip marker, that
  // hold no keys by their name and are under the size limit. No cap, so any
  // such file added, removed or changed changes the value; the cost is one
  // lstat per file (under a second for 100,000 files on a busy machine),
  // on the index's worker thread. Equal folders give equal
  // values within one run of the app.
  static std::uint64_t signature(const std::vector<std::string>& folders, std::stop_token stop = {});

  // Walks the folders in order and reads at most 3,000 documents in all into
  // passages. Skips files of an unlisted extension, with a skip marker in
  // their path, that hold keys or passwords (SecretFiles), of 30,000,000
  // bytes or more, and those that give no text (naming those that may give
  // it later); keeps a document's first 400,000 characters and cuts them
  // with chunks(_, 1200).
  static Reading read(const std::vector<std::string>& folders, std::stop_token stop, const Options& options);
  static Reading read(const std::vector<std::string>& folders, std::stop_token stop = {});

  // The text of one document (DocumentText), or nothing.
  static std::optional<std::string> text(const std::string& path, std::stop_token stop = {});

  // Cuts a text into chunks: paragraphs (split at every "\n\n") are joined
  // with "\n\n" while the chunk and the next paragraph together stay within
  // `size` characters; a longer paragraph becomes pieces of exactly `size`
  // characters (the last may be shorter). A final chunk of white space only
  // is dropped. Characters are grapheme clusters.
  static std::vector<std::string> chunks(std::string_view text, std::size_t size);

  // `path` with every occurrence of `home` replaced by "~" (textually).
  static std::string abbreviatingHome(std::string_view path, std::string_view home);
  // The date as the detail shows it ("Mar 4, 2025" in US English), in the
  // current time zone.
  static std::string abbreviatedDate(dates::TimePoint date, const std::string& locale = {});
};

}  // namespace velmo
