// UsageStore: requests, tokens and cost per local calendar day and provider,
// counted on this computer from the usage the backends report and kept in
// Usage.json in the data folder. Used on the main thread; the file is written
// by a background writer, so recording never waits for the disk. The file
// follows the rules of the other stores (StoreFile): a file the user removed
// (or the whole data folder) takes its counts with it, and only what was
// counted since is written; a file put in its place (a restore, another
// Velmo) is read again and what was counted here since is added to it, so
// nothing put back is written over; a file that can't be read (also a FIFO or
// a link to anything but a usage file) is moved aside, never written through.
#pragma once

#include <QObject>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/background_writer.h"
#include "core/backends.h"
#include "core/dates.h"
#include "core/store_file.h"
#include "core/unreadable_file.h"

namespace velmo {

class UsageStore : public QObject {
  Q_OBJECT

 public:
  struct Tally {
    std::int64_t requests = 0;
    std::int64_t input = 0;
    std::int64_t output = 0;
    double cost = 0;
    // The largest count: the file's numbers keep every whole number up to
    // it exactly. Sums stop there rather than grow past what reads back or
    // wrap round (a server's nonsense, a file edited by hand).
    static constexpr std::int64_t most = std::int64_t{1} << 53;
    static std::int64_t added(std::int64_t a, std::int64_t b) {
      std::int64_t sum = 0;
      if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? most : -most;
      return std::clamp(sum, -most, most);
    }
    // Input and output together.
    std::int64_t tokens() const { return added(input, output); }
    friend bool operator==(const Tally&, const Tally&) = default;
  };
  struct ProviderTally {
    Provider provider;
    Tally tally;
  };
  // Day key ("yyyy-MM-dd") to provider key (the provider's stored value) to tally.
  using Days = std::map<std::string, std::map<std::string, Tally>>;

  // The one store of the app, on VelmoFolder's Usage.json, loaded on first use.
  static UsageStore& shared();

  // The largest Usage.json read (400 days of every provider take a few
  // hundred kilobytes).
  static constexpr std::size_t largestFile = 16u << 20;

  // A store on the given file, loaded from it now. A missing file starts an
  // empty history; so does a file that cannot be read (or is larger than
  // largestFile, or no regular file), which is moved aside (to
  // "<name>.unreadable", or the next free "<name>.unreadable.<n>") before
  // anything is written over it; while it cannot be moved, nothing replaces
  // it.
  explicit UsageStore(std::string file, QObject* parent = nullptr);
  // Writes what is still queued.
  ~UsageStore() override;

  const Days& days() const { return days_; }
  const std::string& file() const { return file_; }

  // Adds one usage report to the day of `date` and saves. `newRequest` says
  // whether the report starts a request (the first report of a run).
  void record(const TokenUsage& usage, Provider provider, bool newRequest, dates::TimePoint date);
  // Has the writer write the counts, pretty-printed with sorted keys (0600):
  // the file as it is now (see above) with what was counted since the last
  // write added to it. A failure is logged, the counts stay in memory and
  // the writer tries again (BackgroundWriter).
  void save();
  // Waits until every save so far is written (or failed). Called at quit,
  // and by tests before they read the file.
  void flush();
  // Forgets every count and saves.
  void clear();

  // Sums per provider over today and the n - 1 days before `now`, most
  // tokens first; keys that name no provider are left out.
  std::vector<ProviderTally> totals(int days, dates::TimePoint now) const;
  // The token total (input + output, every key) of each of the n days that
  // end with the day of `now`, oldest first.
  std::vector<std::int64_t> daily(int days, dates::TimePoint now) const;

  // The day key of a moment in the current time zone.
  static std::string dayKey(dates::TimePoint date);
  // The moment `days` calendar days away (negative: earlier), same wall time.
  static dates::TimePoint addingDays(dates::TimePoint date, int days);

  // The file form; decode throws std::runtime_error on any decoding error.
  static std::string encode(const Days& days);
  static Days decode(const std::string& text);

  // Counts added together, tally by tally (empty days left out).
  static Days sum(const Days& a, const Days& b);

 signals:
  void daysChanged();

 private:
  // What the GUI thread and the writer share: the counts the file holds
  // and those made since, which the writer adds to the file as it finds it.
  struct Ledger {
    std::mutex mutex;
    Days onDisk;   // as the file held them when last read or written
    Days unsaved;  // counted since then, or since a clear
    bool cleared = false;  // everything before `unsaved` goes
    std::uint64_t clears = 0;
    std::string oldestKept;  // days before this one are dropped ("" none)
    // What shows: the file's counts and those made since.
    Days shown() const;
  };
  void load();
  // Shows the counts as the ledger has them, after a write found the file
  // changed from outside.
  void refresh();
  // The retention: the oldest day kept when `days` holds more than 400, for
  // a report dated `date`; nothing while fewer are held.
  static std::optional<std::string> retention(const Days& days, dates::TimePoint date);

  std::string file_;
  Days days_;
  UnreadableFile unreadable_;
  std::shared_ptr<StoreFile> onFile_;
  std::shared_ptr<Ledger> ledger_ = std::make_shared<Ledger>();
  std::unique_ptr<BackgroundWriter> writer_ = std::make_unique<BackgroundWriter>();
};

}  // namespace velmo
