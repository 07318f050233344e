#include "core/time_zone.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/dates.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sets an environment variable for one test and puts it back after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
    ::tzset();
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::int64_t utcSeconds(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return civil::daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + s;
}

// "Thu Apr 24 21:59:59 2025" as seconds since the epoch.
std::optional<std::int64_t> parseZdumpDate(std::istringstream& in) {
  static const std::map<std::string, int> months = {{"Jan", 1}, {"Feb", 2}, {"Mar", 3}, {"Apr", 4},
                                                    {"May", 5}, {"Jun", 6}, {"Jul", 7}, {"Aug", 8},
                                                    {"Sep", 9}, {"Oct", 10}, {"Nov", 11}, {"Dec", 12}};
  std::string weekday, month, clock;
  int day = 0, year = 0;
  if (!(in >> weekday >> month >> day >> clock >> year) || !months.contains(month) || clock.size() != 8)
    return std::nullopt;
  return utcSeconds(year, months.at(month), day, std::stoi(clock.substr(0, 2)), std::stoi(clock.substr(3, 2)),
                    std::stoi(clock.substr(6, 2)));
}

// Zones with every kind of history: the five whose rules changed after the
// platform's built-in data (Cairo, Mexico City, Nuuk, Almaty, Asunción),
// daylight time north and south, negative daylight time (Dublin, Casablanca),
// half-hour and 45-minute zones, a skipped day (Apia) and a +14 zone.
const char* const kZones[] = {"Africa/Cairo",      "America/Mexico_City", "America/Nuuk",   "Asia/Almaty",
                              "America/Asuncion",  "Europe/Berlin",       "America/New_York", "Australia/Sydney",
                              "Australia/Lord_Howe", "Europe/Dublin",     "Africa/Casablanca", "Asia/Kathmandu",
                              "Pacific/Chatham",   "Pacific/Apia",        "Pacific/Kiritimati", "America/St_Johns",
                              "Asia/Tehran",       "America/Santiago",    "Antarctica/Troll", "UTC"};

TEST(TimeZone, OffsetsAgreeWithTheSystemsZdump) {
  // zdump lists each clock change as the second before it and the change
  // itself, with the offset at each; the years after 2037 come from the
  // files' footer rules.
  std::string command = "zdump -v -c 1970,2045";
  for (const char* zone : kZones) command += std::string(" ") + zone;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe);
  std::string output;
  char buffer[65536];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe.get())) output.append(buffer, n);

  std::map<std::string, std::shared_ptr<const TimeZone>> zones;
  std::istringstream lines(output);
  std::string line;
  std::size_t checked = 0;
  std::map<std::string, std::size_t> perZone;
  while (std::getline(lines, line)) {
    const std::size_t gmtoff = line.find("gmtoff=");
    if (line.find(" UT = ") == std::string::npos || gmtoff == std::string::npos) continue;
    std::istringstream in(line);
    std::string zone;
    in >> zone;
    const auto at = parseZdumpDate(in);
    ASSERT_TRUE(at.has_value()) << line;
    if (!zones.contains(zone)) zones[zone] = TimeZone::named(zone);
    EXPECT_EQ(zones[zone]->offsetAt(*at), std::stoi(line.substr(gmtoff + 7))) << line;
    ++checked;
    ++perZone[zone];
  }
  EXPECT_GT(checked, 1000u);
  // Every zone with clock changes in these years was seen (UTC, Kiritimati,
  // and the ones that dropped daylight time have few or none).
  for (const char* zone : {"Africa/Cairo", "America/Nuuk", "Europe/Berlin", "Australia/Sydney", "Europe/Dublin"})
    EXPECT_GT(perZone[zone], 40u) << zone;
}

TEST(TimeZone, WallTimesAroundEveryClockChange) {
  // Around each change from 1970 to 2045: a skipped wall time gives the
  // change itself, a repeated one its first occurrence, any other the one
  // instant that shows it.
  for (const char* name : kZones) {
    SCOPED_TRACE(name);
    const auto zone = TimeZone::named(name);
    for (const TimeZone::Transition& change : zone->transitions(utcSeconds(1970, 1, 1), utcSeconds(2045, 12, 31))) {
      for (std::int64_t local = change.at + std::min(change.before, change.after) - 3600;
           local <= change.at + std::max(change.before, change.after) + 3600; local += 600) {
        const std::int64_t t = zone->instantOf(local);
        const bool shown = t + zone->offsetAt(t) == local;
        if (local >= change.at + change.before && local < change.at + change.after) {
          EXPECT_EQ(t, change.at) << "skipped " << local;
        } else if (local >= change.at + change.after && local < change.at + change.before) {
          EXPECT_TRUE(shown);
          EXPECT_EQ(t, local - change.before) << "repeated " << local;
        } else {
          EXPECT_TRUE(shown) << local;
        }
      }
    }
  }
}

TEST(TimeZone, CalendarUsesTheDatabaseNotBuiltInRules) {
  // Rules the platform's built-in data predates: Egypt's daylight time from
  // the last Friday of April 2025, Mexico without daylight time since 2022.
  const dates::Calendar cairo("Africa/Cairo", "ar_EG");
  EXPECT_EQ(cairo.secondsFromGMT(dates::fromUnixSeconds(static_cast<double>(utcSeconds(2025, 4, 25, 12)))), 3 * 3600);
  EXPECT_EQ(cairo.components(dates::fromUnixSeconds(static_cast<double>(utcSeconds(2025, 4, 25, 12)))).hour, 15);
  // Midnight of that Friday does not exist: the day starts at 01:00, the change.
  EXPECT_EQ(dates::iso8601(*cairo.date(2025, 4, 25, 0, 30)), "2025-04-24T22:00:00Z");
  EXPECT_EQ(dates::iso8601(cairo.startOfDay(*cairo.date(2025, 4, 25, 12))), "2025-04-24T22:00:00Z");
  const auto thursday = *cairo.date(2025, 4, 24, 12);
  EXPECT_EQ(dates::unixSeconds(*cairo.addingDays(thursday, 1)) - dates::unixSeconds(thursday), 23 * 3600.0);

  const dates::Calendar mexico("America/Mexico_City", "es_MX");
  for (int day : {1, 15, 31}) {
    const auto noon = mexico.date(2025, 7, day, 12);
    ASSERT_TRUE(noon.has_value());
    EXPECT_EQ(dates::iso8601(*noon), "2025-07-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + "T18:00:00Z");
    EXPECT_EQ(mexico.secondsFromGMT(*noon), -6 * 3600);
  }
  // The other three of the issue, one instant each in 2025 (from zdump).
  struct Case {
    const char* zone;
    std::int64_t at;
    int offset;
  } cases[] = {
      {"America/Nuuk", utcSeconds(2025, 7, 1), -1 * 3600},
      {"Asia/Almaty", utcSeconds(2025, 1, 15), 5 * 3600},
      {"America/Asuncion", utcSeconds(2025, 7, 1), -3 * 3600},
  };
  for (const Case& c : cases) EXPECT_EQ(TimeZone::named(c.zone)->offsetAt(c.at), c.offset) << c.zone;
}

TEST(TimeZone, RulesAgreeWithTheCLibrary) {
  // POSIX rules as TZ holds them and as TZif footers carry them, read by
  // the C library for comparison: odd change times (negative, past 24
  // hours), Julian days with and without the leap day, southern daylight
  // time, negative daylight time and daylight time all year.
  const char* const rules[] = {
      "EST5EDT,M3.2.0,M11.1.0",
      "CET-1CEST,M3.5.0,M10.5.0/3",
      "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",
      "IST-1GMT0,M10.5.0,M3.5.0/1",
      "<-02>2<-01>,M3.5.0/-1,M10.5.0/0",
      "AAA3BBB,J60/2,J300/2",
      "CCC-2DDD,59/0,300/167",
      "EEE-3FFF,M4.5.5/0,M10.5.4/24",
      "<-0330>3:30<-0230>,M3.2.0/0:01,M11.1.0/0:01",
      "GGG0HHH-2:30:15,M3.1.0,M9.5.6",
      "EST5EDT",
      "<+0545>-5:45",
      "UTC0",
  };
  for (const char* rule : rules) {
    SCOPED_TRACE(rule);
    const auto zone = TimeZone::fromRule(rule);
    ScopedEnv tz("TZ", std::string(rule));
    // Without dates a rule changes when the USA does since 2007; the C
    // library takes New York's changes (its "posixrules"), older dates
    // included, so only a zone with New York's offsets and later years
    // compare.
    const bool undated = std::string_view(rule).find(',') == std::string_view::npos;
    for (std::int64_t t = utcSeconds(undated ? 2008 : 1999, 12, 20); t < utcSeconds(2029, 1, 10); t += 3 * 3600 + 17 * 60) {
      const time_t value = static_cast<time_t>(t);
      tm fields{};
      ASSERT_NE(localtime_r(&value, &fields), nullptr);
      ASSERT_EQ(zone->offsetAt(t), fields.tm_gmtoff) << t;
    }
  }
  // Undated, at 02:00 local time on the second Sunday in March and the first in November.
  const auto newfoundland = TimeZone::fromRule("NST3:30NDT");
  EXPECT_EQ(newfoundland->transitions(utcSeconds(2009, 1, 1), utcSeconds(2009, 12, 31)),
            (std::vector<TimeZone::Transition>{{utcSeconds(2009, 3, 8, 5, 30), -12600, -9000},
                                               {utcSeconds(2009, 11, 1, 4, 30), -9000, -12600}}));

  // Daylight time all year, as the files write it: from January 1 at 00:00
  // to December 31 at 24:00 plus the hour. (The C library reckons the year
  // in UTC and so gives standard time for the first hours of each year.)
  const auto allYear = TimeZone::fromRule("<+04>-4<+05>,0/0,J365/25");
  for (std::int64_t t = utcSeconds(1999, 12, 20); t < utcSeconds(2029, 1, 10); t += 3 * 3600 + 17 * 60)
    ASSERT_EQ(allYear->offsetAt(t), 5 * 3600) << t;
  EXPECT_TRUE(allYear->transitions(utcSeconds(2000, 1, 1), utcSeconds(2030, 1, 1)).empty());

  for (const char* bad : {"", "E", "EST", "EST5EDT,M13.1.0,M11.1.0", "EST5EDT,M3.6.0,M11.1.0", "EST5EDT,M3.2.7,M11.1.0",
                          "EST5EDT,J0,J300", "EST5EDT,366,300", "EST5EDT,M3.2.0/168,M11.1.0", "<E>5", "EST25",
                          "EST5EDT,M3.2.0", "EST5EDT,M3.2.0,M11.1.0x", "5EST"}) {
    EXPECT_THROW(TimeZone::fromRule(bad), TimeZoneError) << bad;
  }
}

TEST(TimeZone, DamagedFilesAreRefused) {
  const std::string good = readFile("/usr/share/zoneinfo/Europe/Berlin");
  ASSERT_GT(good.size(), 200u);
  ASSERT_NO_THROW(TimeZone::fromTZif("Europe/Berlin", good));
  // Every cut of the file, and each of its header bytes changed: either a
  // zone or TimeZoneError, never a crash or a read past the end.
  for (std::size_t length = 0; length < good.size(); length += 1) {
    try {
      TimeZone::fromTZif("cut", std::string_view(good).substr(0, length));
      ADD_FAILURE() << "a file cut at " << length << " bytes was read";
    } catch (const TimeZoneError&) {
    }
  }
  for (std::size_t at = 0; at < 100; ++at) {
    for (unsigned char value : {0x00, 0x7F, 0xFF}) {
      std::string damaged = good;
      damaged[at] = static_cast<char>(value);
      try {
        const auto zone = TimeZone::fromTZif("damaged", damaged);
        (void)zone->offsetAt(0);
        (void)zone->instantOf(utcSeconds(2025, 3, 30, 2, 30));
      } catch (const TimeZoneError&) {
      }
    }
  }
  EXPECT_THROW(TimeZone::fromTZif("text", "not a zone file at all, but long enough to hold a header of 44 bytes"),
               TimeZoneError);
}

TEST(TimeZone, NamesStayInsideTheDatabase) {
  for (const char* id : {"", "../../etc/passwd", "/etc/localtime", "Europe/../Europe/Berlin", "Europe//Berlin",
                         "Europe/Berlin/", "Europe/Berlin\n", "Mars/Olympus", ".", "Europe/.", "posixrules/x"}) {
    EXPECT_THROW(TimeZone::named(id), TimeZoneError) << id;
  }
  EXPECT_EQ(TimeZone::named("Asia/Tokyo")->id(), "Asia/Tokyo");
  EXPECT_EQ(TimeZone::named("Asia/Tokyo"), TimeZone::named("Asia/Tokyo"));  // read once
}

TEST(TimeZone, TheSystemZoneFollowsTZAndItsFile) {
  const std::int64_t january = utcSeconds(2025, 1, 15, 12);
  {
    ScopedEnv tz("TZ", std::string("America/New_York"));
    EXPECT_EQ(TimeZone::system()->id(), "America/New_York");
    EXPECT_EQ(dates::Calendar::current().timeZoneID(), "America/New_York");
    EXPECT_EQ(dates::Calendar::current().components(dates::fromUnixSeconds(static_cast<double>(january))).hour, 7);
    tz.set(std::string(":Asia/Tokyo"));
    EXPECT_EQ(dates::Calendar::current().timeZoneID(), "Asia/Tokyo");
    EXPECT_EQ(dates::Calendar::current().components(dates::fromUnixSeconds(static_cast<double>(january))).hour, 21);
    tz.set(std::string("/usr/share/zoneinfo/Asia/Kolkata"));
    EXPECT_EQ(TimeZone::system()->id(), "Asia/Kolkata");
    EXPECT_EQ(TimeZone::system()->offsetAt(january), 5 * 3600 + 1800);
    tz.set(std::string("<+0330>-3:30"));
    EXPECT_EQ(TimeZone::system()->offsetAt(january), 3 * 3600 + 1800);
    tz.set(std::string(""));
    EXPECT_EQ(TimeZone::system()->offsetAt(january), 0);
    tz.set(std::string("no zone and no rule 1"));
    EXPECT_EQ(TimeZone::system()->offsetAt(january), 0);
    // Unset: /etc/localtime, as the C library reads it.
    tz.set(std::nullopt);
    for (std::int64_t t = utcSeconds(2024, 1, 1); t < utcSeconds(2026, 1, 1); t += 86400 * 7 + 3600) {
      const time_t value = static_cast<time_t>(t);
      tm fields{};
      ASSERT_NE(localtime_r(&value, &fields), nullptr);
      EXPECT_EQ(TimeZone::system()->offsetAt(t), fields.tm_gmtoff) << t;
    }
  }

  // A zone file replaced while running, as a tzdata update or a change of
  // the system's zone does it.
  const std::string folder = (fs::temp_directory_path() / ("velmo-zones-" + std::to_string(::getpid()))).string();
  fs::create_directories(folder + "/Test");
  fs::copy_file("/usr/share/zoneinfo/Europe/Berlin", folder + "/Test/Zone", fs::copy_options::overwrite_existing);
  {
    ScopedEnv dir("TZDIR", folder);
    ScopedEnv tz("TZ", std::string("Test/Zone"));
    const dates::Calendar before = dates::Calendar::current();
    EXPECT_EQ(TimeZone::system()->offsetAt(january), 3600);
    fs::copy_file("/usr/share/zoneinfo/Asia/Tokyo", folder + "/Test/Zone.new");
    fs::rename(folder + "/Test/Zone.new", folder + "/Test/Zone");
    EXPECT_EQ(TimeZone::system()->offsetAt(january), 9 * 3600);
    EXPECT_EQ(dates::Calendar::current().secondsFromGMT(dates::fromUnixSeconds(static_cast<double>(january))), 9 * 3600);
    // A calendar made before keeps its zone.
    EXPECT_EQ(before.secondsFromGMT(dates::fromUnixSeconds(static_cast<double>(january))), 3600);
    // Gone: the calendar falls back to UTC rather than failing.
    fs::remove(folder + "/Test/Zone");
    EXPECT_EQ(TimeZone::system()->offsetAt(january), 0);
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace velmo
