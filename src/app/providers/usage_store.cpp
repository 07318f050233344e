#include "app/providers/usage_store.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "app/foundation/velmo_folder.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/log.h"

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

UsageStore::UsageStore(std::string file, QObject* parent) : QObject(parent), file_(std::move(file)) { load(); }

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

void UsageStore::load() {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(file_, error);
  if (error || !std::filesystem::exists(status)) return;  // no history yet
  try {
    days_ = decode(file_io::readFile(file_));
  } catch (const std::exception&) {
    days_.clear();
    fileUnreadable_ = true;
  }
}

bool UsageStore::moveUnreadableAside() {
  namespace fs = std::filesystem;
  std::error_code error;
  if (!fs::exists(fs::symlink_status(file_, error))) {
    fileUnreadable_ = false;
    return true;
  }
  const std::string name = fs::path(file_).filename().string();
  try {
    // Never over an earlier unreadable copy.
    const std::string target = file_io::moveAside(file_);
    logLine(name + " could not be read; it was moved to " + fs::path(target).filename().string() +
            " and a new usage history was started");
  } catch (const file_io::FileError& e) {
    logLine(name + " could not be read and could not be moved aside (" + e.what() +
            "); the usage counts are kept in memory only");
    return false;
  }
  fileUnreadable_ = false;
  return true;
}

void UsageStore::write(const Days& days) {
  if (fileUnreadable_ && !moveUnreadableAside()) return;
  // A failure is logged and kept by the writer, which tries again.
  file_io::writePrivateFile(file_, encode(days), 0600);
}

void UsageStore::save() {
  // The writer gets its own copy: the counts may change again meanwhile.
  writer_->save(file_, [this, days = days_] { write(days); });
}

void UsageStore::flush() { writer_->flush(); }

void UsageStore::record(const TokenUsage& usage, Provider provider, bool newRequest, dates::TimePoint date) {
  const std::string day = dayKey(date);
  // Nothing a server reports takes counts away or makes them unwritable.
  Tally report;
  report.requests = newRequest ? 1 : 0;
  report.input = std::clamp<std::int64_t>(usage.input, 0, Tally::most);
  report.output = std::clamp<std::int64_t>(usage.output, 0, Tally::most);
  const double cost = usage.cost.value_or(0);
  report.cost = std::isfinite(cost) && cost > 0 ? cost : 0;
  Tally& tally = days_[day][provider::rawValue(provider)];
  addInto(tally, report);
  if (!std::isfinite(tally.cost)) tally.cost = std::numeric_limits<double>::max();

  if (days_.size() > retentionLimit) {
    // The year kept ends now, or at the report when it is dated earlier: a
    // report from a clock set ahead counts on its day but moves nothing.
    // And whatever the clock says, the newest days of a year's worth stay,
    // so that a clock far ahead can drop only the oldest.
    const std::string oldest = dayKey(addingDays(std::min(date, dates::now()), -retainedDays));
    auto cut = days_.lower_bound(oldest);
    const auto newestKept = std::prev(days_.end(), retainedDays);
    if (cut == days_.end() || newestKept->first < cut->first) cut = newestKept;
    days_.erase(days_.begin(), cut);
  }
  emit daysChanged();
  save();
}

void UsageStore::clear() {
  days_.clear();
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
