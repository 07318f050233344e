#include "app/providers/usage_store.h"

#include <QCoreApplication>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>

#include "app/foundation/async_wait.h"
#include "app/foundation/velmo_folder.h"
#include "core/json.h"

namespace velmo {

namespace {

// Days beyond which old days are dropped, and how many are kept then.
constexpr std::size_t retentionLimit = 400;
constexpr int retainedDays = 366;

void addInto(UsageStore::Tally& sum, const UsageStore::Tally& tally) {
  sum.requests = UsageStore::Tally::added(sum.requests, tally.requests);
  sum.input = UsageStore::Tally::added(sum.input, tally.input);
  sum.output = UsageStore::Tally::added(sum.output, tally.output);
  sum.cost += tally.cost;
  if (!std::isfinite(sum.cost)) sum.cost = std::numeric_limits<double>::max();
}

// What `all` counted beyond `part` (counted first): tallies that part
// counted whole go.
UsageStore::Days without(const UsageStore::Days& all, const UsageStore::Days& part) {
  UsageStore::Days rest;
  for (const auto& [day, providers] : all) {
    for (const auto& [provider, tally] : providers) {
      UsageStore::Tally left = tally;
      if (auto d = part.find(day); d != part.end()) {
        if (auto p = d->second.find(provider); p != d->second.end()) {
          left.requests = std::max<std::int64_t>(0, left.requests - p->second.requests);
          left.input = std::max<std::int64_t>(0, left.input - p->second.input);
          left.output = std::max<std::int64_t>(0, left.output - p->second.output);
          left.cost = std::max(0.0, left.cost - p->second.cost);
          // Sums of costs differ from their parts in the last digits.
          if (left.requests == 0 && left.input == 0 && left.output == 0 && left.cost <= 1e-9 * tally.cost) continue;
        }
      }
      rest[day][provider] = left;
    }
  }
  return rest;
}

std::vector<std::string> dayKeys(const UsageStore::Days& days) {
  std::vector<std::string> keys;
  for (const auto& [day, providers] : days) keys.push_back(day);
  return keys;
}

std::int64_t wholeNumber(const JSON& object, std::string_view key) {
  const JSON* value = object.find(key);
  if (value == nullptr) throw std::runtime_error("missing \"" + std::string(key) + "\"");
  auto number = value->number();
  // Whole numbers that fit a 64-bit integer, as an integer field decodes.
  if (!number || std::trunc(*number) != *number || *number < -9.2233720368547758e18 ||
      *number >= 9.2233720368547758e18) {
    throw std::runtime_error("\"" + std::string(key) + "\" is no whole number");
  }
  return static_cast<std::int64_t>(*number);
}

}  // namespace

UsageStore& UsageStore::shared() {
  static UsageStore* store = [] {
    auto* made = new UsageStore(VelmoFolder::url("Usage.json"));
    // Views connect to it on the main thread, whichever thread asked first;
    // what is still queued is written before the app quits.
    if (QCoreApplication* app = QCoreApplication::instance()) {
      made->moveToThread(app->thread());
      QObject::connect(app, &QCoreApplication::aboutToQuit, made, &UsageStore::flush, Qt::DirectConnection);
    }
    return made;
  }();
  return *store;
}

UsageStore::UsageStore(std::string file, QObject* parent)
    : QObject(parent), file_(std::move(file)), unreadable_(file_), onFile_(std::make_shared<StoreFile>(file_)) {
  load();
}

UsageStore::~UsageStore() { writer_.reset(); }

// Days are reckoned in the system's zone as it is at the moment (the zone
// database's rules, following a change of zone while running).
std::string UsageStore::dayKey(dates::TimePoint date) {
  const auto c = dates::Calendar::current().components(date);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", c.year, c.month, c.day);
  return text;
}

dates::TimePoint UsageStore::addingDays(dates::TimePoint date, int days) {
  const auto result = dates::Calendar::current().addingDays(date, days);
  if (!result) throw std::runtime_error("date out of the calendar's range");
  return *result;
}

std::string UsageStore::encode(const Days& days) {
  JSON::Object root;
  for (const auto& [day, providers] : days) {
    JSON::Object byProvider;
    for (const auto& [provider, tally] : providers) {
      byProvider.emplace(provider, JSON::object({{"requests", JSON::number(static_cast<double>(tally.requests))},
                                                 {"input", JSON::number(static_cast<double>(tally.input))},
                                                 {"output", JSON::number(static_cast<double>(tally.output))},
                                                 {"cost", JSON::number(tally.cost)}}));
    }
    root.emplace(day, JSON(std::move(byProvider)));
  }
  return JSON(std::move(root)).prettyString();
}

UsageStore::Days UsageStore::decode(const std::string& text) {
  const JSON json = JSON::parse(text);
  const JSON::Object* root = json.object();
  if (!root) throw std::runtime_error("not an object");
  Days days;
  for (const auto& [day, value] : *root) {
    const JSON::Object* providers = value.object();
    if (!providers) throw std::runtime_error("a day is not an object");
    auto& byProvider = days[day];
    for (const auto& [provider, tallyJSON] : *providers) {
      if (!tallyJSON.isObject()) throw std::runtime_error("a tally is not an object");
      Tally tally;
      tally.requests = wholeNumber(tallyJSON, "requests");
      tally.input = wholeNumber(tallyJSON, "input");
      tally.output = wholeNumber(tallyJSON, "output");
      const JSON* cost = tallyJSON.find("cost");
      if (cost == nullptr || !cost->number()) throw std::runtime_error("\"cost\" is no number");
      tally.cost = *cost->number();
      byProvider.emplace(provider, tally);
    }
  }
  return days;
}

UsageStore::Days UsageStore::sum(const Days& a, const Days& b) {
  Days days = a;
  for (const auto& [day, providers] : b)
    for (const auto& [provider, tally] : providers) addInto(days[day][provider], tally);
  return days;
}

UsageStore::Days UsageStore::Ledger::shown() const {
  Days days = sum(cleared ? Days{} : onDisk, unsaved);
  if (days.size() > retentionLimit && !oldestKept.empty()) days.erase(days.begin(), days.lower_bound(oldestKept));
  return days;
}

void UsageStore::load() {
  const StoreFile::Stamp stamp = onFile_->stamp();
  try {
    if (std::optional<Days> read = StoreFile::read(file_, largestFile, decode)) days_ = std::move(*read);
  } catch (const std::exception&) {
    days_.clear();
    unreadable_.mark();
  }
  onFile_->read(stamp, dayKeys(days_));
  ledger_->onDisk = days_;
}

void UsageStore::save() {
  struct Taken {
    Days written;
    Days unsaved;
    std::uint64_t clears = 0;
    bool fromOutside = false;
  };
  auto taken = std::make_shared<Taken>();
  QPointer<UsageStore> self(this);
  writer_->write(
      file_,
      [ledger = ledger_, onFile = onFile_, file = file_, unreadable = unreadable_,
       taken]() mutable -> std::optional<std::string> {
        Days theirs;
        std::string oldestKept;
        bool cleared = false;
        {
          const std::lock_guard lock(ledger->mutex);
          theirs = ledger->onDisk;
          taken->unsaved = ledger->unsaved;
          taken->clears = ledger->clears;
          cleared = ledger->cleared;
          oldestKept = ledger->oldestKept;
        }
        taken->fromOutside = false;
        if (cleared) {
          theirs.clear();
        } else if (!onFile->removedSinceLastLook().empty()) {
          // Removed by the user: its counts went with it.
          theirs.clear();
          taken->fromOutside = true;
        } else if (onFile->replacedSinceLastLook()) {
          // Put in place of ours: what it holds stays, and what was counted
          // here since is added to it.
          try {
            if (std::optional<Days> there = StoreFile::read(file, largestFile, decode)) {
              theirs = std::move(*there);
              taken->fromOutside = true;
            }
          } catch (const std::exception&) {
            unreadable.mark();  // kept aside before the write
          }
        }
        if (taken->fromOutside) {
          // Also for a write that fails: what the file holds now is the base.
          const std::lock_guard lock(ledger->mutex);
          ledger->onDisk = theirs;
        }
        taken->written = sum(theirs, taken->unsaved);
        if (taken->written.size() > retentionLimit && !oldestKept.empty())
          taken->written.erase(taken->written.begin(), taken->written.lower_bound(oldestKept));
        return encode(taken->written);
      },
      0600, unreadable_.preparation(),
      [self, ledger = ledger_, onFile = onFile_, taken] {
        onFile->written(dayKeys(taken->written));
        {
          const std::lock_guard lock(ledger->mutex);
          ledger->onDisk = taken->written;
          // What was counted meanwhile is still to be written; a clear
          // meanwhile leaves it all to the next write.
          if (ledger->clears == taken->clears) {
            ledger->unsaved = without(ledger->unsaved, taken->unsaved);
            ledger->cleared = false;
          }
        }
        if (taken->fromOutside) postToGui([self] {
          if (self) self->refresh();
        });
      });
}

void UsageStore::refresh() {
  Days shown;
  {
    const std::lock_guard lock(ledger_->mutex);
    shown = ledger_->shown();
  }
  if (shown == days_) return;
  days_ = std::move(shown);
  emit daysChanged();
}

void UsageStore::flush() { writer_->flush(); }

std::optional<std::string> UsageStore::retention(const Days& days, dates::TimePoint date) {
  if (days.size() <= retentionLimit) return std::nullopt;
  // The year kept ends now, or at the report when it is dated earlier: a
  // report from a clock set ahead counts on its day but moves nothing.
  // And whatever the clock says, the newest days of a year's worth stay,
  // so that a clock far ahead can drop only the oldest.
  const std::string oldest = dayKey(addingDays(std::min(date, dates::now()), -retainedDays));
  auto cut = days.lower_bound(oldest);
  const auto newestKept = std::prev(days.end(), retainedDays);
  if (cut == days.end() || newestKept->first < cut->first) cut = newestKept;
  return cut->first;
}

void UsageStore::record(const TokenUsage& usage, Provider provider, bool newRequest, dates::TimePoint date) {
  const std::string day = dayKey(date);
  // Nothing a server reports takes counts away or makes them unwritable.
  Tally report;
  report.requests = newRequest ? 1 : 0;
  report.input = std::clamp<std::int64_t>(usage.input, 0, Tally::most);
  report.output = std::clamp<std::int64_t>(usage.output, 0, Tally::most);
  const double cost = usage.cost.value_or(0);
  report.cost = std::isfinite(cost) && cost > 0 ? cost : 0;
  const std::string key = provider::rawValue(provider);
  addInto(days_[day][key], report);

  const std::optional<std::string> oldest = retention(days_, date);
  if (oldest) days_.erase(days_.begin(), days_.lower_bound(*oldest));
  {
    const std::lock_guard lock(ledger_->mutex);
    addInto(ledger_->unsaved[day][key], report);
    if (oldest && *oldest > ledger_->oldestKept) ledger_->oldestKept = *oldest;
  }
  emit daysChanged();
  save();
}

void UsageStore::clear() {
  days_.clear();
  {
    const std::lock_guard lock(ledger_->mutex);
    ledger_->unsaved.clear();
    ledger_->cleared = true;
    ++ledger_->clears;
    ledger_->oldestKept.clear();
  }
  emit daysChanged();
  save();
}

std::vector<UsageStore::ProviderTally> UsageStore::totals(int days, dates::TimePoint now) const {
  std::map<std::string, Tally> sums;
  for (int i = 0; i < days; ++i) {
    auto found = days_.find(dayKey(addingDays(now, -i)));
    if (found == days_.end()) continue;
    for (const auto& [provider, tally] : found->second) addInto(sums[provider], tally);
  }
  std::vector<ProviderTally> result;
  for (Provider p : provider::allCases) {
    auto found = sums.find(provider::rawValue(p));
    if (found != sums.end()) result.push_back({p, found->second});
  }
  std::stable_sort(result.begin(), result.end(), [](const ProviderTally& a, const ProviderTally& b) {
    return a.tally.tokens() > b.tally.tokens();
  });
  return result;
}

std::vector<std::int64_t> UsageStore::daily(int days, dates::TimePoint now) const {
  std::vector<std::int64_t> result;
  for (int i = 0; i < days; ++i) {
    std::int64_t total = 0;
    auto found = days_.find(dayKey(addingDays(now, i - (days - 1))));
    if (found != days_.end()) {
      for (const auto& [provider, tally] : found->second) total = Tally::added(total, tally.tokens());
    }
    result.push_back(total);
  }
  return result;
}

}  // namespace velmo
