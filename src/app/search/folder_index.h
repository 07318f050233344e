// FolderIndex: the text of the documents in the user's watched folders, cut
// into passages of about 1,200 characters and kept in memory (nothing is
// written to disk). A GUI-thread object: refresh() walks and reads the
// folders on a worker thread and publishes the result back on the GUI thread,
// and only when a cheap signature of the folders' files changed since the
// last published read, or a document that gave no text then for a reason
// that may pass (no permission, its reader missing or too slow) gives it now.
//
// Readers: the local search index reads passages() (or snapshot(), which may
// cross threads) and compares version() to notice a new index; the MCP
// server mode calls refresh() once when it starts; the watched-folders
// settings section shows fileCount() and isReading() and calls refresh() from
// "Read Again"; read_document reads through the same DocumentText readers.
// The shell calls follow(AppSettings::shared()) once at launch.
#pragma once

#include <QObject>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/watched_folders.h"

namespace velmo {

class AppSettings;

class FolderIndex : public QObject {
  Q_OBJECT

 public:
  using Passage = WatchedFolders::Passage;
  using Passages = std::vector<Passage>;
  static constexpr int refreshInterval = 600;  // seconds
  static constexpr int refreshTolerance = 60;  // seconds

  // The one index of the app, on AppSettings::shared().watchedFolders().
  static FolderIndex& shared();

  // An index of the folders `watchedFolders` lists when asked (paths as the
  // setting holds them; a leading "~" is expanded).
  explicit FolderIndex(std::function<std::vector<std::string>()> watchedFolders,
                       WatchedFolders::Options options = {}, QObject* parent = nullptr);
  // Stops the readers still running and waits for them.
  ~FolderIndex() override;

  // The passages of the last published read, in reading order.
  const Passages& passages() const { return *passages_; }
  // The same list, shared: it never changes once published.
  std::shared_ptr<const Passages> snapshot() const { return passages_; }
  // Documents that gave text in the last published read.
  int fileCount() const { return fileCount_; }
  // True while a read that started without a known signature runs (the first
  // read, or the first after the list was emptied).
  bool isReading() const { return isReading_; }
  // Raised by one every time the passages and the count are replaced or cleared.
  std::uint64_t version() const { return version_; }
  // The folders' signature taken just before the last published read.
  std::optional<std::uint64_t> lastSignature() const { return lastSignature_; }

  // True while a worker of this index still runs (tests wait for quiet).
  bool busy() const;

  // Refreshes every 600 s from now on; a second call does nothing.
  void start();
  // Re-reads the watched folders in the background when their files changed,
  // or a document that gave no text for a reason that may pass gives it now,
  // and publishes the result; a newer refresh supersedes an older one.
  void refresh();
  // Follows the setting: refreshes (queued) now and whenever the list
  // changes to a different value, then starts the timer.
  void follow(AppSettings& settings);

  // The readers, for any thread.
  static std::optional<std::string> text(const std::string& path) { return WatchedFolders::text(path); }
  static std::vector<std::string> chunks(std::string_view text, std::size_t size) {
    return WatchedFolders::chunks(text, size);
  }

 signals:
  // After passages, fileCount and version were replaced or cleared.
  void published();
  void isReadingChanged(bool reading);

 private:
  struct Worker {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  };
  struct Result {
    std::shared_ptr<const Passages> passages;
    int count = -1;  // -1: nothing to publish
    std::uint64_t signature = 0;  // of the folders just before they were read
    std::vector<std::string> unread;  // WatchedFolders::Reading::unread
  };
  // Whether one of the documents gives text now.
  static bool givesTextNow(const std::vector<std::string>& unread, const std::stop_token& stop);
  std::vector<std::string> folders() const;
  void setReading(bool reading);
  void finish(std::uint64_t generation, Result result);
  // Joins workers that have ended.
  void reap();

  std::function<std::vector<std::string>()> watchedFolders_;
  WatchedFolders::Options options_;
  std::shared_ptr<const Passages> passages_;
  int fileCount_ = 0;
  bool isReading_ = false;
  std::uint64_t version_ = 0;
  std::optional<std::uint64_t> lastSignature_;
  std::vector<std::string> unread_;  // of the last published read
  std::unique_ptr<QTimer> timer_;
  std::uint64_t generation_ = 0;  // of the latest refresh
  std::optional<std::vector<std::string>> followed_;
  std::unique_ptr<Worker> reading_;
  std::vector<std::unique_ptr<Worker>> retired_;
};

}  // namespace velmo
