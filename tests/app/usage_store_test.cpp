#include "app/providers/usage_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <thread>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "core/file_io.h"
#include "qt/test_home.h"
#include "qt/wait_until.h"

namespace velmo {

namespace VELMO_UNITY_ID {

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class UsageStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* zone = std::getenv("TZ")) previousZone_ = zone;
    ::setenv("TZ", "America/New_York", 1);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = testing::testHome() + "/usage-" + info->name();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    file_ = dir_ + "/Usage.json";
  }
  void TearDown() override {
    if (previousZone_) {
      ::setenv("TZ", previousZone_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
  }

  // A wall-clock time in New York.
  static dates::TimePoint local(int year, int month, int day, int hour = 12, int minute = 0) {
    return *dates::Calendar("America/New_York").date(year, month, day, hour, minute);
  }

  std::optional<std::string> previousZone_;
  std::string dir_;
  std::string file_;
};

TEST_F(UsageStoreTest, TheReportsOfOneRunMakeOneRequest) {
  UsageStore store(file_);
  const auto now = local(2025, 3, 10);
  store.record({100, 20, std::nullopt}, Provider::openAI, true, now);
  store.record({50, 5, std::nullopt}, Provider::openAI, false, now);
  EXPECT_EQ(store.days().at("2025-03-10").at("openAI"), (UsageStore::Tally{1, 150, 25, 0}));

  // Cost only where a provider reports it; reports without cost leave it.
  store.record({10, 1, 0.25}, Provider::openRouter, true, now);
  store.record({10, 1, std::nullopt}, Provider::openRouter, false, now);
  store.record({10, 1, 0.5}, Provider::openRouter, true, now);
  EXPECT_EQ(store.days().at("2025-03-10").at("openRouter"), (UsageStore::Tally{2, 30, 3, 0.75}));
}

TEST_F(UsageStoreTest, DaysFollowTheLocalCalendarAndTheFileKeepsThem) {
  UsageStore store(file_);
  store.record({1, 2, std::nullopt}, Provider::openAI, true, local(2025, 1, 15, 23, 59));
  store.record({3, 4, std::nullopt}, Provider::openAI, true, local(2025, 1, 16, 0, 1));
  store.record({5, 6, 0.125}, Provider::local, true, local(2025, 1, 16, 9, 30));
  ASSERT_EQ(store.days().size(), 2u);
  EXPECT_EQ(store.days().at("2025-01-15").size(), 1u);
  EXPECT_EQ(store.days().at("2025-01-16").size(), 2u);  // two providers, one day

  store.flush();
  EXPECT_EQ(readText(file_),
            "{\n"
            "  \"2025-01-15\" : {\n"
            "    \"openAI\" : {\n"
            "      \"cost\" : 0,\n"
            "      \"input\" : 1,\n"
            "      \"output\" : 2,\n"
            "      \"requests\" : 1\n"
            "    }\n"
            "  },\n"
            "  \"2025-01-16\" : {\n"
            "    \"local\" : {\n"
            "      \"cost\" : 0.125,\n"
            "      \"input\" : 5,\n"
            "      \"output\" : 6,\n"
            "      \"requests\" : 1\n"
            "    },\n"
            "    \"openAI\" : {\n"
            "      \"cost\" : 0,\n"
            "      \"input\" : 3,\n"
            "      \"output\" : 4,\n"
            "      \"requests\" : 1\n"
            "    }\n"
            "  }\n"
            "}");

  UsageStore reloaded(file_);
  EXPECT_EQ(reloaded.days(), store.days());

  // Day keys are padded, so text order is date order.
  EXPECT_EQ(UsageStore::dayKey(local(987, 2, 3)), "0987-02-03");
}

TEST_F(UsageStoreTest, MoreThan400DaysKeepTheLast366) {
  const auto recorded = local(2025, 6, 1);
  auto seed = [&](int count) {
    UsageStore::Days days;
    for (int i = 0; i < count; ++i) days[UsageStore::dayKey(UsageStore::addingDays(recorded, -i))]["openAI"] = {1, 1, 1, 0};
    file_io::writeFileAtomically(file_, UsageStore::encode(days));
  };

  seed(400);  // 400 days, plus the recorded day already among them
  {
    UsageStore store(file_);
    store.record({1, 1, std::nullopt}, Provider::openAI, true, recorded);
    EXPECT_EQ(store.days().size(), 400u);
  }

  seed(401);
  {
    UsageStore store(file_);
    store.record({1, 1, std::nullopt}, Provider::openAI, true, recorded);
    // From 366 days before the recorded date (2024-05-31) up to the newest.
    EXPECT_EQ(store.days().size(), 367u);
    EXPECT_EQ(store.days().begin()->first, "2024-05-31");
    EXPECT_EQ(store.days().rbegin()->first, "2025-06-01");
    store.flush();
    EXPECT_EQ(UsageStore(file_).days().size(), 367u);  // and so does the file
  }
}

// A clock set far ahead for a moment dates one report years from now: the
// days kept are still those of the year before now, in memory and on disk.
TEST_F(UsageStoreTest, AReportFromFarAheadKeepsThePast) {
  const auto now = dates::now();
  const auto ahead = local(2037, 6, 1);
  for (const int held : {400, 500}) {
    SCOPED_TRACE(held);
    UsageStore::Days days;
    for (int i = 0; i < held; ++i) days[UsageStore::dayKey(UsageStore::addingDays(now, -i))]["openAI"] = {1, 1, 1, 0};
    file_io::writeFileAtomically(file_, UsageStore::encode(days));
    UsageStore store(file_);
    store.record({1, 1, std::nullopt}, Provider::openAI, true, ahead);
    const std::string yearAgo = UsageStore::dayKey(UsageStore::addingDays(now, -365));
    const std::string today = UsageStore::dayKey(now);
    EXPECT_EQ(store.days().count("2037-06-01"), 1u);
    EXPECT_EQ(store.days().count(today), 1u);
    EXPECT_EQ(store.days().count(yearAgo), 1u);
    EXPECT_GE(store.days().size(), 367u);
    store.flush();
    const UsageStore reloaded(file_);
    EXPECT_EQ(reloaded.days(), store.days());
    // Later reports at the right time keep the same year.
    store.record({1, 1, std::nullopt}, Provider::openAI, true, now);
    EXPECT_EQ(store.days().count(yearAgo), 1u);
  }
  // Even while the clock itself is ahead, such a report drops only the
  // oldest days: the 366 newest, as many as a year holds, stay.
  UsageStore::Days days;
  const auto last = local(2025, 6, 1);
  for (int i = 0; i < 400; ++i) days[UsageStore::dayKey(UsageStore::addingDays(last, -i))]["openAI"] = {1, 1, 1, 0};
  file_io::writeFileAtomically(file_, UsageStore::encode(days));
  UsageStore store(file_);
  store.record({1, 1, std::nullopt}, Provider::openAI, true, ahead);
  EXPECT_EQ(store.days().size(), 366u);
  EXPECT_EQ(store.days().count(UsageStore::dayKey(UsageStore::addingDays(last, -364))), 1u);
}

TEST_F(UsageStoreTest, CountsStayWithinWhatTheyCanHold) {
  constexpr std::int64_t most = UsageStore::Tally::most;
  constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
  UsageStore store(file_);
  const auto day = local(2025, 3, 10);
  store.record({largest - 1, largest, std::nullopt}, Provider::openAI, true, day);
  store.record({5, 5, std::nullopt}, Provider::openAI, false, day);
  store.record({7, 0, std::nullopt}, Provider::local, true, day);
  EXPECT_EQ(store.days().at("2025-03-10").at("openAI"), (UsageStore::Tally{1, most, most, 0}));
  // A count reported below zero takes nothing away.
  store.record({-50, -1, -2.5}, Provider::local, false, day);
  EXPECT_EQ(store.days().at("2025-03-10").at("local"), (UsageStore::Tally{1, 7, 0, 0}));

  const auto totals = store.totals(7, day);
  ASSERT_EQ(totals.size(), 2u);
  EXPECT_EQ(totals[0].provider, Provider::openAI);  // the most, not a negative sum
  EXPECT_EQ(totals[0].tally, (UsageStore::Tally{1, most, most, 0}));
  EXPECT_EQ(totals[1].tally, (UsageStore::Tally{1, 7, 0, 0}));
  EXPECT_EQ(store.daily(1, day), (std::vector<std::int64_t>{most}));
  // A cost that would grow past what a number holds stays writable.
  store.record({1, 1, 1e308}, Provider::openRouter, true, day);
  store.record({1, 1, 1e308}, Provider::openRouter, false, day);
  EXPECT_TRUE(std::isfinite(store.days().at("2025-03-10").at("openRouter").cost));
  // And the file reads back as it was written, history kept.
  store.flush();
  EXPECT_EQ(UsageStore(file_).days(), store.days());
}

TEST_F(UsageStoreTest, TotalsAndDailySeries) {
  const auto today = local(2025, 3, 30, 8);
  UsageStore::Days days;
  days["2025-03-30"]["openAI"] = {2, 100, 50, 0};
  days["2025-03-30"]["local"] = {1, 400, 100, 0};
  days["2025-03-29"]["openRouter"] = {3, 10, 10, 0.5};
  days["2025-03-24"]["openAI"] = {1, 1000, 0, 0};      // the 7th day back: counted
  days["2025-03-23"]["chatGPT"] = {9, 99999, 0, 0};    // the 8th: not counted
  days["2025-03-28"]["someOtherProvider"] = {1, 7, 0, 0};
  file_io::writeFileAtomically(file_, UsageStore::encode(days));
  UsageStore store(file_);

  const auto week = store.totals(7, today);
  ASSERT_EQ(week.size(), 3u);  // the unknown key is left out
  EXPECT_EQ(week[0].provider, Provider::openAI);
  EXPECT_EQ(week[0].tally, (UsageStore::Tally{3, 1100, 50, 0}));
  EXPECT_EQ(week[1].provider, Provider::local);
  EXPECT_EQ(week[2].provider, Provider::openRouter);
  EXPECT_EQ(week[2].tally.cost, 0.5);

  const auto justToday = store.totals(1, today);
  ASSERT_EQ(justToday.size(), 2u);
  EXPECT_EQ(justToday[0].provider, Provider::local);
  EXPECT_TRUE(store.totals(0, today).empty());

  // Oldest first, today last; unknown keys count here.
  EXPECT_EQ(store.daily(7, today), (std::vector<std::int64_t>{1000, 0, 0, 0, 7, 20, 650}));
  const auto month = store.daily(30, today);
  ASSERT_EQ(month.size(), 30u);
  EXPECT_EQ(month.back(), 650);
  EXPECT_TRUE(store.daily(0, today).empty());

  // The unknown key survives a save.
  store.record({1, 1, std::nullopt}, Provider::openAI, true, today);
  store.flush();
  EXPECT_EQ(UsageStore(file_).days().at("2025-03-28").count("someOtherProvider"), 1u);
}

TEST_F(UsageStoreTest, AnUnreadableFileIsMovedAsideBeforeTheNextSave) {
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"tally without cost", R"({"2025-01-01":{"openAI":{"requests":1,"input":2,"output":3}}})"},
      {"fractional count", R"({"2025-01-01":{"openAI":{"requests":1.5,"input":2,"output":3,"cost":0}}})"},
      {"count as text", R"({"2025-01-01":{"openAI":{"requests":"1","input":2,"output":3,"cost":0}}})"},
      {"not JSON", "{\"2025-01-01\": "},
      {"not an object", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    file_io::writeFileAtomically(file_, c.text);

    UsageStore store(file_);
    EXPECT_TRUE(store.days().empty());
    EXPECT_EQ(readText(file_), c.text);  // reading alone changes nothing

    ::testing::internal::CaptureStderr();
    store.record({1, 1, std::nullopt}, Provider::openAI, true, local(2025, 2, 2));
    store.flush();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Velmo: Usage.json could not be read; it was moved to Usage.json.unreadable"),
              std::string::npos)
        << log;
    EXPECT_EQ(readText(file_ + ".unreadable"), c.text);
    const auto days = UsageStore(file_).days();
    ASSERT_EQ(days.size(), 1u);
    EXPECT_EQ(days.begin()->first, "2025-02-02");

    // Later saves just write; an earlier unreadable copy is never replaced.
    store.record({1, 1, std::nullopt}, Provider::openAI, false, local(2025, 2, 2));
    store.flush();
    EXPECT_EQ(readText(file_ + ".unreadable"), c.text);
  }

  file_io::writeFileAtomically(file_, "broken again");
  UsageStore again(file_);
  again.clear();
  again.flush();
  EXPECT_EQ(readText(file_ + ".unreadable.2"), "broken again");
  EXPECT_EQ(readText(file_), "{}");
}

// The file is private to the user, and a damaged file whose copy cannot be
// kept (every backup name taken) is never overwritten.
TEST_F(UsageStoreTest, TheFileIsPrivateAndADamagedOneIsNeverOverwritten) {
  {
    UsageStore store(file_);
    store.record({1, 1, std::nullopt}, Provider::openAI, true, local(2025, 2, 2));
  }  // the last save is written when the store goes
  struct stat info {};
  ASSERT_EQ(::stat(file_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  file_io::writeFileAtomically(file_, "damaged");
  file_io::writeFileAtomically(file_ + ".unreadable", "older");
  for (int n = 2; n < 1000; ++n) file_io::writeFileAtomically(file_ + ".unreadable." + std::to_string(n), "older");
  UsageStore store(file_);
  store.record({1, 1, std::nullopt}, Provider::openAI, true, local(2025, 2, 3));
  store.flush();
  EXPECT_EQ(readText(file_), "damaged");
  EXPECT_EQ(readText(file_ + ".unreadable.999"), "older");
  EXPECT_EQ(store.days().size(), 1u) << "the counts stay in memory";
}

// The views connect to the shared store on the GUI thread: it lives there
// even when a worker (a finished run) touched it first.
TEST_F(UsageStoreTest, TheSharedStoreLivesOnTheGUIThreadWhoeverMadeIt) {
  UsageStore* shared = nullptr;
  std::thread worker([&] { shared = &UsageStore::shared(); });
  worker.join();
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->thread(), QCoreApplication::instance()->thread());
  EXPECT_EQ(shared->file(), testing::testHome() + "/data/Velmo/Usage.json");
}

TEST_F(UsageStoreTest, AMissingFileStartsEmptyWithoutMessage) {
  ::testing::internal::CaptureStderr();
  UsageStore store(file_);
  store.record({1, 1, std::nullopt}, Provider::chatGPT, true, local(2025, 2, 2));
  store.flush();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(std::filesystem::exists(file_ + ".unreadable"));
  EXPECT_EQ(UsageStore(file_).days().size(), 1u);
}

// The file follows the rules of the other stores. Replaced by a link while
// the app runs, it is never written through: the linked file stays as it
// was. Removed (with the whole data folder), it comes back with only what
// was counted since. A file put back by hand is not written over: what was
// counted since is added to it. Anything but a regular file at the path is
// read at once as nothing and moved aside.
TEST_F(UsageStoreTest, TheFileFollowsTheRulesOfTheOtherStores) {
  const auto day = local(2025, 3, 10);
  const auto nextDay = local(2025, 3, 11);
  const std::string linked = testing::testHome() + "/usage-linked-" + std::to_string(::getpid()) + ".txt";
  struct Case {
    const char* name;
    // What happens to the file after the first report is on disk.
    std::function<void()> meanwhile;
    // The counts of the openAI tally of each day in the file after one more
    // report on the next day.
    std::map<std::string, std::int64_t> inputs;
  };
  const std::string restored = UsageStore::encode({{"2025-03-01", {{"openAI", {1, 70, 7, 0}}}}});
  const Case cases[] = {
      {"replaced by a link to another file", [&] {
         std::ofstream(linked) << "the user's own notes";
         std::filesystem::remove(file_);
         std::filesystem::create_symlink(linked, file_);
       }, {{"2025-03-10", 5}, {"2025-03-11", 3}}},
      {"removed with the data folder", [&] { std::filesystem::remove_all(dir_); }, {{"2025-03-11", 3}}},
      {"put back by hand", [&] { file_io::writeFileAtomically(file_ + ".new", restored);
                                 std::filesystem::rename(file_ + ".new", file_); },
       {{"2025-03-01", 70}, {"2025-03-11", 3}}},
      {"replaced by a FIFO", [&] {
         std::filesystem::remove(file_);
         ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
       }, {{"2025-03-10", 5}, {"2025-03-11", 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::filesystem::remove(linked);
    UsageStore store(file_);
    store.record({5, 1, std::nullopt}, Provider::openAI, true, day);
    store.flush();
    c.meanwhile();
    store.record({3, 1, std::nullopt}, Provider::openAI, true, nextDay);
    store.flush();

    struct stat info {};
    ASSERT_EQ(::lstat(file_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << "a regular file of the store's own";
    std::map<std::string, std::int64_t> inputs;
    for (const auto& [key, providers] : UsageStore::decode(readText(file_))) inputs[key] = providers.at("openAI").input;
    EXPECT_EQ(inputs, c.inputs);
    if (std::filesystem::exists(linked)) {
      EXPECT_EQ(readText(linked), "the user's own notes");
    }
    // What shows follows the file.
    std::map<std::string, std::int64_t> shown;
    for (const auto& [key, providers] : store.days()) shown[key] = providers.at("openAI").input;
    ASSERT_TRUE(testing::waitUntil([&] {
      shown.clear();
      for (const auto& [key, providers] : store.days()) shown[key] = providers.at("openAI").input;
      return shown == c.inputs;
    })) << ::testing::PrintToString(shown);
  }
  std::filesystem::remove(linked);

  // A FIFO at the path as the store starts: read as nothing at once.
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
  ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
  UsageStore starting(file_);
  EXPECT_TRUE(starting.days().empty());
  starting.record({2, 1, std::nullopt}, Provider::openAI, true, day);
  starting.flush();
  EXPECT_EQ(UsageStore(file_).days().at("2025-03-10").at("openAI").input, 2);
}

}  // namespace

}  // namespace velmo
