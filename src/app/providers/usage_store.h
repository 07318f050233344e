// UsageStore: requests, tokens and cost per local calendar day and provider,
// counted on this computer from the usage the backends report and kept in
// Usage.json in the data folder. Used on the main thread; the file is written
// by a background writer, so recording never waits for the disk.
#pragma once

#include <QObject>
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/backends.h"
#include "core/dates.h"
#include "core/background_writer.h"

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

  // A store on the given file, loaded from it now. A missing file starts an
  // empty history; so does a file that cannot be read, which is moved aside
  // (to "<name>.unreadable", or the next free "<name>.unreadable.<n>")
  // before anything is written over it; while it cannot be moved, nothing
  // replaces it.
  explicit UsageStore(std::string file, QObject* parent = nullptr);
  // Writes what is still queued.
  ~UsageStore() override;

  const Days& days() const { return days_; }
  const std::string& file() const { return file_; }

  // Adds one usage report to the day of `date` and saves. `newRequest` says
  // whether the report starts a request (the first report of a run).
  void record(const TokenUsage& usage, Provider provider, bool newRequest, dates::TimePoint date);
  // Hands every day to the writer, which writes them pretty-printed with
  // sorted keys (0600); a failure is logged, the counts stay in memory and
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

 signals:
  void daysChanged();

 private:
  void load();
  // Writer thread: moves an unreadable file out of the way; false when it is
  // still there.
  bool moveUnreadableAside();
  void write(const Days& days);

  std::string file_;
  Days days_;
  bool fileUnreadable_ = false;  // set by load, then used by the writer only
  std::unique_ptr<BackgroundWriter> writer_ = std::make_unique<BackgroundWriter>();
};

}  // namespace velmo
