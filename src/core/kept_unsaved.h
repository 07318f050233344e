// KeptUnsaved: what the app could not save as it quit (its disk full, its
// folder read-only), kept in another folder of the user's until it can be
// put in place. As the app quits, every writer's failed saves
// (SaveFailures::unsavedFiles) are written, whole, to the first place that
// takes them: a folder "Velmo/Unsaved" in the user's state, cache or runtime
// folder, or a folder of the user's own ("velmo-unsaved-<uid>") in /var/tmp
// or the temporary folder; each place is a folder only the user may enter
// (made 0700, checked to be the user's and no link), its files 0600, with a
// list (Unsaved.json) of the files kept, for which file each is, and how that
// file was as it was kept.
//
// As the app next starts, before any store reads, each kept file is put in
// place of its file (atomically), as long as that file is as it was when it
// was kept. Where there is no room yet, it waits: it is told to SaveFailures
// as a save that failed (so the user is told, and it is tried again with the
// others), and a store that reads the file meanwhile reads the kept one
// (StoreFile::bytes), so that what it writes holds it. A file that changed
// since (a restore, another Velmo) is not written over: the kept one stays
// where it is, and the start says so.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/store_file.h"

namespace velmo {

struct UnsavedFile;
class BackgroundWriter;

class KeptUnsaved {
 public:
  // The process's own, on standardPlaces() as they are when it is first used.
  static KeptUnsaved& shared();
  explicit KeptUnsaved(std::vector<std::string> places);
  ~KeptUnsaved();
  KeptUnsaved(const KeptUnsaved&) = delete;
  KeptUnsaved& operator=(const KeptUnsaved&) = delete;

  // The folders tried, in order: $XDG_STATE_HOME/Velmo/Unsaved,
  // $XDG_CACHE_HOME/Velmo/Unsaved, /var/tmp/velmo-unsaved-<uid>, the
  // temporary folder's velmo-unsaved-<uid>, $XDG_RUNTIME_DIR/Velmo/Unsaved
  // (last: it goes with the session).
  static std::vector<std::string> standardPlaces();

  struct Kept {
    std::string folder;               // where the first ones went; "" for none
    std::vector<std::string> files;   // the files kept
    std::vector<std::string> lost;    // the files no place took
  };
  // As the app quits: keeps the files in the first place with room, after
  // putting back what waits where there is room now. A file kept earlier
  // that a store has read since (and so holds) gives way to the new one.
  Kept keep(const std::vector<UnsavedFile>& files);

  struct Report {
    std::vector<std::string> putBack;  // the files put in place
    std::vector<std::string> waiting;  // still waiting for room
    // Files that changed since they were kept, and where the kept one is.
    std::vector<std::pair<std::string, std::string>> changed;
  };
  // As the app starts: reads what the places hold and puts it back where
  // it can (see above); from then on, what waits is tried again with the
  // failed saves (SaveFailures::retryAll). The report is kept for report().
  Report putBack();
  Report report() const;

  // Whether a kept copy of `path` waits to be put back.
  bool isWaiting(const std::string& path) const;
  // The kept copy of `path` while it waits and `path` is as it was when it
  // was kept (a store reads it in place of the file); throws
  // file_io::FileError when it is larger than `maxBytes` or can't be read.
  std::optional<std::string> waitingFor(const std::string& path, std::size_t maxBytes);

  // Tries again to put back what waits, on a thread of its own
  // (SaveFailures::retryAll calls it). Waits for none of it.
  void retry();
  // Blocks until the tries asked so far are done (tests).
  void flush();

 private:
  using Stamp = StoreFile::Stamp;
  struct Copy {
    std::string place;  // the folder it is kept in
    std::string file;   // its name there
    std::string path;   // the file it is a copy of
    unsigned mode = 0600;
    Stamp before;       // `path` as it was when it was kept
    bool read = false;  // a store read it in this run
  };
  struct Settled {
    std::vector<std::string> putBack;
    std::vector<std::pair<std::string, std::string>> changed;
    // Told to SaveFailures once the lock is let go.
    std::vector<std::string> saved;
    std::vector<std::pair<std::string, int>> failed;
  };

  // The place as a private folder, made when missing; nothing when it
  // can't be.
  static std::optional<std::string> usable(const std::string& place);
  std::vector<Copy> readList(const std::string& folder) const;
  // Writes the list of what `folder` holds (or removes it and the folder
  // once nothing is kept there).
  void writeList(const std::string& folder);
  void drop(const Copy& copy, bool removeFile);
  Settled settleLocked();
  static void tell(const Settled& settled);

  std::vector<std::string> places_;
  mutable std::mutex mutex_;
  std::vector<Copy> waiting_;
  std::atomic<bool> any_ = false;
  bool started_ = false;
  std::uint64_t retrier_ = 0;
  Report report_;
  std::unique_ptr<BackgroundWriter> writer_;
};

}  // namespace velmo
