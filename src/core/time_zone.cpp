#include "core/time_zone.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace velmo {

namespace {

using civil::daysFromCivil;
using civil::floorDiv;

constexpr std::int64_t kDay = 86400;

// --- POSIX TZ rules ----------------------------------------------------------

// When in a year a rule's clock change happens: "Jn" (day 1 to 365, no
// leap day), "n" (day 0 to 365) or "Mm.w.d" (weekday d of week w of month m,
// week 5 the last), at `time` seconds of local time (may be negative or
// past midnight).
struct DateRule {
  enum class Kind { julianNoLeap, julian, monthWeekDay } kind = Kind::monthWeekDay;
  int day = 0;  // Jn, n
  int month = 0, week = 0, weekday = 0;
  int time = 7200;

  // Seconds since the epoch of the change, in the local time it is given in.
  std::int64_t localSeconds(std::int64_t year) const {
    std::int64_t days = 0;
    switch (kind) {
      case Kind::julianNoLeap:
        days = daysFromCivil(year, 1, 1) + day - 1 + (civil::isLeapYear(year) && day >= 60 ? 1 : 0);
        break;
      case Kind::julian: days = daysFromCivil(year, 1, 1) + day; break;
      case Kind::monthWeekDay: {
        const std::int64_t first = daysFromCivil(year, static_cast<unsigned>(month), 1);
        std::int64_t date = 1 + (weekday - civil::weekdayFromDays(first) + 7) % 7 + 7 * (week - 1);
        const auto length = static_cast<std::int64_t>(civil::daysInMonth(year, static_cast<unsigned>(month)));
        while (date > length) date -= 7;
        days = first + date - 1;
        break;
      }
    }
    return days * kDay + time;
  }
};

}  // namespace

struct TimeZone::Rule {
  int standard = 0;                 // offset east of UTC
  std::optional<int> daylight;      // when the rule has a daylight time
  DateRule start, end;              // to daylight time, back to standard

  // The two changes of a year, as UTC instants.
  std::pair<std::int64_t, std::int64_t> changes(std::int64_t year) const {
    return {start.localSeconds(year) - standard, end.localSeconds(year) - *daylight};
  }

  int offsetAt(std::int64_t t) const {
    if (!daylight) return standard;
    const std::int64_t days = floorDiv(t + standard, kDay);
    std::int64_t year;
    unsigned month, day;
    civil::civilFromDays(days, year, month, day);
    const auto [on, off] = changes(year);
    const bool daylightTime = on < off ? (t >= on && t < off) : !(t >= off && t < on);
    return daylightTime ? *daylight : standard;
  }
};

namespace {

// Reads "[+-]hh[:mm[:ss]]" with hours up to `maxHours`; seconds, as written.
std::optional<int> readClock(std::string_view s, std::size_t& i, int maxHours) {
  int sign = 1;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) sign = s[i++] == '-' ? -1 : 1;
  const auto number = [&](int most) -> std::optional<int> {
    std::size_t start = i;
    int value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3) value = value * 10 + (s[i++] - '0');
    if (i == start || value > most) return std::nullopt;
    return value;
  };
  const auto hours = number(maxHours);
  if (!hours) return std::nullopt;
  int seconds = *hours * 3600;
  for (int unit : {60, 1}) {
    if (i >= s.size() || s[i] != ':') break;
    ++i;
    const auto part = number(59);
    if (!part) return std::nullopt;
    seconds += *part * unit;
  }
  return sign * seconds;
}

bool readName(std::string_view s, std::size_t& i) {
  if (i < s.size() && s[i] == '<') {
    const std::size_t close = s.find('>', i + 1);
    if (close == std::string_view::npos || close - i - 1 < 3) return false;
    i = close + 1;
    return true;
  }
  const std::size_t start = i;
  while (i < s.size() && ((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= 'a' && s[i] <= 'z'))) ++i;
  return i - start >= 3;
}

std::optional<DateRule> readDateRule(std::string_view s, std::size_t& i) {
  DateRule rule;
  const auto integer = [&](int low, int high) -> std::optional<int> {
    std::size_t start = i;
    int value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 4) value = value * 10 + (s[i++] - '0');
    if (i == start || value < low || value > high) return std::nullopt;
    return value;
  };
  if (i < s.size() && s[i] == 'M') {
    ++i;
    rule.kind = DateRule::Kind::monthWeekDay;
    const auto month = integer(1, 12);
    if (!month || i >= s.size() || s[i++] != '.') return std::nullopt;
    const auto week = integer(1, 5);
    if (!week || i >= s.size() || s[i++] != '.') return std::nullopt;
    const auto weekday = integer(0, 6);
    if (!weekday) return std::nullopt;
    rule.month = *month;
    rule.week = *week;
    rule.weekday = *weekday;
  } else if (i < s.size() && s[i] == 'J') {
    ++i;
    rule.kind = DateRule::Kind::julianNoLeap;
    const auto day = integer(1, 365);
    if (!day) return std::nullopt;
    rule.day = *day;
  } else {
    rule.kind = DateRule::Kind::julian;
    const auto day = integer(0, 365);
    if (!day) return std::nullopt;
    rule.day = *day;
  }
  if (i < s.size() && s[i] == '/') {
    ++i;
    // Times from -167 to 167 hours, as the TZif footers of today use them.
    const auto time = readClock(s, i, 167);
    if (!time) return std::nullopt;
    rule.time = *time;
  }
  return rule;
}

// "std offset [dst [offset] [,start[/time],end[/time]]]". Offsets are
// written west of Greenwich ("EST5"); the rule holds them east of it.
std::shared_ptr<const TimeZone::Rule> readRule(std::string_view s) {
  TimeZone::Rule rule;
  std::size_t i = 0;
  if (!readName(s, i)) return nullptr;
  const auto standard = readClock(s, i, 24);
  if (!standard) return nullptr;
  rule.standard = -*standard;
  if (i == s.size()) return std::make_shared<const TimeZone::Rule>(rule);
  if (!readName(s, i)) return nullptr;
  rule.daylight = rule.standard + 3600;
  if (i < s.size() && s[i] != ',') {
    const auto daylight = readClock(s, i, 24);
    if (!daylight) return nullptr;
    rule.daylight = -*daylight;
  }
  if (i == s.size()) {
    // No dates given: the rule of the USA since 2007, as the C library does.
    rule.start = DateRule{DateRule::Kind::monthWeekDay, 0, 3, 2, 0, 7200};
    rule.end = DateRule{DateRule::Kind::monthWeekDay, 0, 11, 1, 0, 7200};
    return std::make_shared<const TimeZone::Rule>(rule);
  }
  if (s[i++] != ',') return nullptr;
  const auto start = readDateRule(s, i);
  if (!start || i >= s.size() || s[i++] != ',') return nullptr;
  const auto end = readDateRule(s, i);
  if (!end || i != s.size()) return nullptr;
  rule.start = *start;
  rule.end = *end;
  return std::make_shared<const TimeZone::Rule>(rule);
}

// --- TZif ----------------------------------------------------------------------

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  std::size_t position() const { return at_; }
  void need(std::size_t n) const {
    if (bytes_.size() - at_ < n) throw TimeZoneError("The time zone file is cut short.");
  }
  std::uint64_t unsignedBigEndian(std::size_t width) {
    need(width);
    std::uint64_t value = 0;
    for (std::size_t k = 0; k < width; ++k) value = value << 8 | static_cast<unsigned char>(bytes_[at_ + k]);
    at_ += width;
    return value;
  }
  std::int64_t signedBigEndian(std::size_t width) {
    const std::uint64_t value = unsignedBigEndian(width);
    if (width == 8) return static_cast<std::int64_t>(value);
    const std::uint64_t sign = std::uint64_t{1} << (width * 8 - 1);
    return static_cast<std::int64_t>(value ^ sign) - static_cast<std::int64_t>(sign);
  }
  std::uint8_t byte() { return static_cast<std::uint8_t>(unsignedBigEndian(1)); }
  void skip(std::size_t n) {
    need(n);
    at_ += n;
  }
  std::string_view rest() const { return bytes_.substr(at_); }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

struct Header {
  char version = 0;
  std::size_t isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt;
};

Header readHeader(Reader& in) {
  in.need(44);
  if (in.rest().substr(0, 4) != "TZif") throw TimeZoneError("The file is no time zone file.");
  in.skip(4);
  Header h;
  h.version = static_cast<char>(in.byte());
  in.skip(15);
  const auto count = [&] {
    const std::uint64_t n = in.unsignedBigEndian(4);
    // A zone has some hundreds of transitions; refuse absurd counts before
    // they turn into allocations.
    if (n > 1'000'000) throw TimeZoneError("The time zone file is damaged.");
    return static_cast<std::size_t>(n);
  };
  h.isutcnt = count();
  h.isstdcnt = count();
  h.leapcnt = count();
  h.timecnt = count();
  h.typecnt = count();
  h.charcnt = count();
  if (h.typecnt == 0) throw TimeZoneError("The time zone file is damaged.");
  return h;
}

// --- The cache of zones read from files ------------------------------------------

std::string zoneFolder() {
  const char* folder = std::getenv("TZDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/usr/share/zoneinfo";
}

bool isDatabaseID(std::string_view id) {
  if (id.empty() || id.size() > 255 || id.front() == '/' || id.back() == '/') return false;
  for (char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                    c == '_' || c == '-' || c == '+' || c == '.';
    if (!ok) return false;
  }
  // No "." or ".." piece: an id names a file inside the database, nowhere else.
  for (std::size_t from = 0; from <= id.size();) {
    std::size_t end = id.find('/', from);
    if (end == std::string_view::npos) end = id.size();
    const std::string_view piece = id.substr(from, end - from);
    if (piece.empty() || piece == "." || piece == "..") return false;
    from = end + 1;
  }
  return true;
}

// What identifies the content of a file without reading it.
std::string fileIdentity(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" + std::to_string(info.st_size) +
         ":" + std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
}

std::string readSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw TimeZoneError("The time zone file can't be read.");
  std::string bytes;
  char buffer[16384];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > 4'000'000) throw TimeZoneError("The time zone file is damaged.");
  }
  return bytes;
}

struct CachedFile {
  std::string identity;
  std::shared_ptr<const TimeZone> zone;
};

std::mutex cacheMutex;
std::map<std::string, CachedFile, std::less<>>& fileCache() {
  static auto* cache = new std::map<std::string, CachedFile, std::less<>>();
  return *cache;
}

// The zone in the file at `path` under the name `id`, read again only when
// the file changed since the last read.
std::shared_ptr<const TimeZone> zoneFromFile(const std::string& path, const std::string& id) {
  const std::string identity = fileIdentity(path);
  if (identity.empty()) throw TimeZoneError("No time zone file at " + path + ".");
  const std::string key = id + "\n" + path;
  {
    std::lock_guard lock(cacheMutex);
    auto it = fileCache().find(key);
    if (it != fileCache().end() && it->second.identity == identity) return it->second.zone;
  }
  auto zone = TimeZone::fromTZif(id, readSmallFile(path));
  std::lock_guard lock(cacheMutex);
  fileCache()[key] = CachedFile{identity, zone};
  return zone;
}

std::shared_ptr<const TimeZone> utc() {
  static const auto zone = std::make_shared<const TimeZone>("UTC", std::vector<std::int64_t>{}, std::vector<int>{},
                                                            0, nullptr);
  return zone;
}

// The id a zone file's path names: the part after ".../zoneinfo/".
std::string idFromPath(std::string_view path) {
  const std::string database = zoneFolder();
  for (std::string_view folder : {std::string_view(database), std::string_view("/usr/share/zoneinfo")}) {
    if (path.size() > folder.size() + 1 && path.starts_with(folder) && path[folder.size()] == '/')
      return std::string(path.substr(folder.size() + 1));
  }
  const std::size_t marker = path.rfind("zoneinfo/");
  if (marker != std::string_view::npos) return std::string(path.substr(marker + 9));
  return std::string(path);
}

std::string localtimeID() {
  char target[4096];
  const ssize_t n = ::readlink("/etc/localtime", target, sizeof target - 1);
  if (n > 0) return idFromPath(std::string_view(target, static_cast<std::size_t>(n)));
  std::ifstream in("/etc/timezone");
  std::string line;
  if (std::getline(in, line) && isDatabaseID(line)) return line;
  return "localtime";
}

}  // namespace

// --- TimeZone --------------------------------------------------------------------

TimeZone::TimeZone(std::string id, std::vector<std::int64_t> times, std::vector<int> offsets, int initialOffset,
                   std::shared_ptr<const Rule> rule)
    : id_(std::move(id)),
      times_(std::move(times)),
      offsets_(std::move(offsets)),
      initialOffset_(initialOffset),
      rule_(std::move(rule)) {}

TimeZone::~TimeZone() = default;

std::shared_ptr<const TimeZone> TimeZone::fromTZif(std::string id, std::string_view bytes) {
  Reader in(bytes);
  Header header = readHeader(in);
  std::size_t timeWidth = 4;
  if (header.version >= '2') {
    // Skip the 32-bit data to the second header and its 64-bit data.
    in.skip(header.timecnt * 5 + header.typecnt * 6 + header.charcnt + header.leapcnt * 8 + header.isstdcnt +
            header.isutcnt);
    header = readHeader(in);
    timeWidth = 8;
  }
  std::vector<std::int64_t> times(header.timecnt);
  for (auto& t : times) t = in.signedBigEndian(timeWidth);
  std::vector<std::uint8_t> typeOf(header.timecnt);
  for (auto& index : typeOf) {
    index = in.byte();
    if (index >= header.typecnt) throw TimeZoneError("The time zone file is damaged.");
  }
  std::vector<int> typeOffsets(header.typecnt);
  for (auto& offset : typeOffsets) {
    const std::int64_t value = in.signedBigEndian(4);
    if (value < -25 * 3600 || value > 26 * 3600) throw TimeZoneError("The time zone file is damaged.");
    offset = static_cast<int>(value);
    in.skip(2);  // daylight flag, abbreviation
  }
  in.skip(header.charcnt + header.leapcnt * (timeWidth + 4) + header.isstdcnt + header.isutcnt);
  if (!std::is_sorted(times.begin(), times.end()) ||
      std::adjacent_find(times.begin(), times.end()) != times.end())
    throw TimeZoneError("The time zone file is damaged.");

  std::shared_ptr<const Rule> rule;
  if (header.version >= '2') {
    // The footer: a POSIX rule between line feeds, for the times after the
    // last transition. An empty one means the last type goes on.
    const std::string_view rest = in.rest();
    if (rest.empty() || rest.front() != '\n') throw TimeZoneError("The time zone file is damaged.");
    const std::size_t end = rest.find('\n', 1);
    if (end == std::string_view::npos) throw TimeZoneError("The time zone file is damaged.");
    const std::string_view footer = rest.substr(1, end - 1);
    if (!footer.empty()) {
      rule = readRule(footer);
      if (!rule) throw TimeZoneError("The time zone file's rule does not read.");
    }
  }
  std::vector<int> offsets(times.size());
  for (std::size_t k = 0; k < times.size(); ++k) offsets[k] = typeOffsets[typeOf[k]];
  return std::make_shared<const TimeZone>(std::move(id), std::move(times), std::move(offsets), typeOffsets[0],
                                          std::move(rule));
}

std::shared_ptr<const TimeZone> TimeZone::fromRule(std::string_view text) {
  auto rule = readRule(text);
  if (!rule) throw TimeZoneError("\"" + std::string(text) + "\" is no time zone rule.");
  return std::make_shared<const TimeZone>(std::string(text), std::vector<std::int64_t>{}, std::vector<int>{},
                                          rule->standard, std::move(rule));
}

std::shared_ptr<const TimeZone> TimeZone::named(std::string_view id) {
  if (!isDatabaseID(id)) throw TimeZoneError("Unknown time zone \"" + std::string(id) + "\".");
  try {
    return zoneFromFile(zoneFolder() + "/" + std::string(id), std::string(id));
  } catch (const TimeZoneError&) {
    throw TimeZoneError("Unknown time zone \"" + std::string(id) + "\".");
  }
}

std::shared_ptr<const TimeZone> TimeZone::system() {
  const char* variable = std::getenv("TZ");
  if (variable == nullptr) {
    try {
      return zoneFromFile("/etc/localtime", localtimeID());
    } catch (const TimeZoneError&) {
      return utc();
    }
  }
  std::string_view tz = variable;
  if (tz.starts_with(':')) tz.remove_prefix(1);
  if (tz.empty()) return utc();
  try {
    if (tz.starts_with('/')) return zoneFromFile(std::string(tz), idFromPath(tz));
    if (isDatabaseID(tz)) return zoneFromFile(zoneFolder() + "/" + std::string(tz), std::string(tz));
  } catch (const TimeZoneError&) {
    // Not a readable zone file: perhaps a rule.
  }
  // A rule is kept per text, so that a calendar built twice shares one zone.
  static std::mutex rulesMutex;
  static auto* rules = new std::map<std::string, std::shared_ptr<const TimeZone>, std::less<>>();
  std::lock_guard lock(rulesMutex);
  if (auto it = rules->find(tz); it != rules->end()) return it->second;
  std::shared_ptr<const TimeZone> zone;
  try {
    zone = fromRule(tz);
  } catch (const TimeZoneError&) {
    zone = utc();  // as the C library reads a TZ it does not understand
  }
  if (rules->size() < 64) rules->emplace(std::string(tz), zone);
  return zone;
}

int TimeZone::offsetAt(std::int64_t t) const {
  if (times_.empty()) return rule_ ? rule_->offsetAt(t) : initialOffset_;
  if (t < times_.front()) return initialOffset_;
  const auto k = static_cast<std::size_t>(std::upper_bound(times_.begin(), times_.end(), t) - times_.begin()) - 1;
  if (k + 1 == times_.size() && rule_ && t > times_.back()) return rule_->offsetAt(t);
  return offsets_[k];
}

std::vector<TimeZone::Transition> TimeZone::transitions(std::int64_t from, std::int64_t to) const {
  std::set<std::int64_t> candidates;
  auto first = std::lower_bound(times_.begin(), times_.end(), from);
  for (auto it = first; it != times_.end() && *it <= to; ++it) candidates.insert(*it);
  if (rule_ && rule_->daylight) {
    // The rule's changes in the years around the interval, where it applies.
    const auto yearOf = [](std::int64_t t) {
      std::int64_t year;
      unsigned month, day;
      civil::civilFromDays(floorDiv(t, kDay), year, month, day);
      return year;
    };
    const std::int64_t lastYear = yearOf(to) + 1;
    for (std::int64_t year = yearOf(from) - 1; year <= lastYear; ++year) {
      const auto [on, off] = rule_->changes(year);
      for (std::int64_t t : {on, off}) {
        if (t >= from && t <= to && (times_.empty() || t > times_.back())) candidates.insert(t);
      }
    }
  }
  std::vector<Transition> out;
  for (std::int64_t t : candidates) {
    const int before = offsetAt(t - 1);
    const int after = offsetAt(t);
    if (before != after) out.push_back({t, before, after});
  }
  return out;
}

std::int64_t TimeZone::instantOf(std::int64_t local) const {
  // Offsets stay within a day and a bit, so every instant that can show
  // this wall time lies within two days of it.
  const std::int64_t from = local - 2 * kDay;
  const std::int64_t to = local + 2 * kDay;
  const std::vector<Transition> changes = transitions(from, to);
  std::optional<std::int64_t> first;
  const auto consider = [&](int offset) {
    const std::int64_t t = local - offset;
    if (offsetAt(t) == offset && (!first || t < *first)) first = t;
  };
  consider(offsetAt(from));
  for (const Transition& change : changes) consider(change.after);
  if (first) return *first;
  // Skipped by a clock change: the change is the next time that exists.
  for (const Transition& change : changes) {
    if (change.at + change.before <= local && local < change.at + change.after) return change.at;
  }
  return local - offsetAt(local);
}

}  // namespace velmo
