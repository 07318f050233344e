#include "platform/user_defaults.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/json.h"
#include "qt/test_home.h"

namespace velmo {

namespace VELMO_UNITY_ID {

using Dict = DefaultsValue::Dictionary;
using Array = DefaultsValue::Array;

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

ino_t inodeOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_ino;
}

class UserDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = testing::testHome() + "/defaults-" + info->name();
    // Fresh for every run, also when the tests are repeated in one process.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  std::string file(const std::string& name = "defaults.json") const { return dir_ + "/" + name; }
  std::string dir_;
};

// Every kind survives a write and a read by a fresh process (a new file
// reading), including the cases a plain JSON file would blur.
TEST_F(UserDefaultsTest, EveryKindRoundTripsThroughTheFile) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    DefaultsValue value;
  };
  const Case cases[] = {
      {"text", DefaultsValue("héllo \"quoted\" / slash")},
      {"emptyText", DefaultsValue("")},
      {"textLooksLikeNumber", DefaultsValue("42")},
      {"whole", DefaultsValue(15)},
      {"negativeWhole", DefaultsValue(-7)},
      {"bigWhole", DefaultsValue(std::int64_t{9007199254740993})},
      {"minWhole", DefaultsValue(std::numeric_limits<std::int64_t>::min())},
      {"fraction", DefaultsValue::real(0.6)},
      {"wholeFraction", DefaultsValue::real(5.0)},
      {"hugeFraction", DefaultsValue::real(1e20)},
      {"nan", DefaultsValue::real(nan)},
      {"inf", DefaultsValue::real(std::numeric_limits<double>::infinity())},
      {"on", DefaultsValue(true)},
      {"off", DefaultsValue(false)},
      {"data", DefaultsValue::data(std::string("[{\"a\":1}]\0\xff", 11))},
      {"emptyData", DefaultsValue::data("")},
      {"list", DefaultsValue(Array{DefaultsValue("a"), DefaultsValue(1), DefaultsValue::real(2.0),
                                   DefaultsValue(Array{}), DefaultsValue::data("x")})},
      {"map", DefaultsValue(Dict{{"a", DefaultsValue(true)}, {"b", DefaultsValue("x")}})},
      {"tagLikeMap", DefaultsValue(Dict{{"$data", DefaultsValue("not base64!")}})},
      {"tagLikeMap2", DefaultsValue(Dict{{"$real", DefaultsValue(1)}})},
      {"emptyMap", DefaultsValue(Dict{})},
  };
  {
    // Dropping the last handle writes what is still queued.
    UserDefaults defaults(file());
    for (const Case& c : cases) defaults.set(c.name, c.value);
  }
  // A new reading of the file, as the next start of the app makes.
  Dict reread = defaults_file::decode(readText(file()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(reread.count(c.name));
    EXPECT_EQ(reread.at(c.name), c.value) << describe(reread.at(c.name)) << " vs " << describe(c.value);
  }
}

TEST_F(UserDefaultsTest, RegisteredDefaultsAreReadButNeverWritten) {
  UserDefaults defaults(file());
  defaults.registerDefaults({{"voice", DefaultsValue("coral")}, {"soundVolume", DefaultsValue::real(0.6)}});
  EXPECT_EQ(defaults.string("voice"), "coral");
  EXPECT_FALSE(defaults.persistentObject("voice"));
  EXPECT_FALSE(std::filesystem::exists(file())) << "registration alone writes nothing";

  defaults.set("other", DefaultsValue(1));
  defaults.flush();
  Dict written = defaults_file::decode(readText(file()));
  EXPECT_EQ(written.size(), 1u);
  EXPECT_FALSE(written.count("voice"));

  // A value of the user's own wins; removing it brings the default back.
  defaults.set("voice", DefaultsValue("ash"));
  EXPECT_EQ(defaults.string("voice"), "ash");
  defaults.remove("voice");
  EXPECT_EQ(defaults.string("voice"), "coral");
  defaults.flush();
  EXPECT_FALSE(defaults_file::decode(readText(file())).count("voice"));
}

TEST_F(UserDefaultsTest, ObjectTellsAbsentFromPresent) {
  UserDefaults defaults(file());
  EXPECT_FALSE(defaults.object("k").has_value());
  defaults.set("k", DefaultsValue(false));
  ASSERT_TRUE(defaults.object("k").has_value());
  EXPECT_EQ(defaults.object("k")->boolean(), false);
  defaults.set("e", DefaultsValue(""));
  ASSERT_TRUE(defaults.object("e").has_value());
  EXPECT_EQ(*defaults.object("e")->string(), "");
}

// Typed reads never turn one kind into another, except the flag and number
// reads that the settings rely on.
TEST_F(UserDefaultsTest, TypedReads) {
  UserDefaults defaults(file());
  defaults.set("text", DefaultsValue("1"));
  defaults.set("whole", DefaultsValue(3));
  defaults.set("negativeFraction", DefaultsValue::real(-2.7));
  defaults.set("flag", DefaultsValue(true));
  defaults.set("zero", DefaultsValue::real(0.0));
  defaults.set("data", DefaultsValue::data("abc"));
  defaults.set("mixed", DefaultsValue(Array{DefaultsValue("a"), DefaultsValue(1)}));
  defaults.set("strings", DefaultsValue::stringArray({"a", "b"}));

  EXPECT_EQ(defaults.string("text"), "1");
  EXPECT_FALSE(defaults.string("whole"));
  EXPECT_FALSE(defaults.string("data")) << "data is not text";
  EXPECT_EQ(defaults.data("data"), "abc");
  EXPECT_FALSE(defaults.data("text"));

  EXPECT_FALSE(defaults.boolValue("text")) << "a text is no flag";
  EXPECT_TRUE(defaults.boolValue("whole"));
  EXPECT_TRUE(defaults.boolValue("negativeFraction"));
  EXPECT_FALSE(defaults.boolValue("zero"));
  EXPECT_FALSE(defaults.boolValue("missing"));

  EXPECT_EQ(defaults.integer("whole"), 3);
  EXPECT_EQ(defaults.integer("negativeFraction"), -2) << "truncated toward zero";
  EXPECT_EQ(defaults.integer("flag"), 1);
  EXPECT_EQ(defaults.integer("text"), 0);
  EXPECT_DOUBLE_EQ(defaults.doubleValue("whole"), 3.0);
  EXPECT_DOUBLE_EQ(defaults.doubleValue("negativeFraction"), -2.7);
  EXPECT_DOUBLE_EQ(defaults.doubleValue("text"), 0.0);

  EXPECT_FALSE(defaults.stringArray("mixed")) << "one element of another kind";
  EXPECT_EQ(defaults.stringArray("strings"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(defaults.array("mixed"));
  EXPECT_FALSE(defaults.dictionary("strings"));
}

TEST_F(UserDefaultsTest, EveryChangeIsWrittenByTheWriterAndAtomically) {
  UserDefaults defaults(file());
  defaults.set("a", DefaultsValue(1));
  defaults.flush();
  ino_t first = inodeOf(file());
  ASSERT_NE(first, 0u);
  // The same value again is still a write: a new file replaces the old one.
  defaults.set("a", DefaultsValue(1));
  defaults.flush();
  ino_t second = inodeOf(file());
  EXPECT_NE(first, second);
  EXPECT_EQ(defaults_file::decode(readText(file())).at("a"), DefaultsValue(1));
  // No temporary file is left beside it; only the lock file.
  std::set<std::string> entries;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) entries.insert(e.path().filename().string());
  EXPECT_EQ(entries, (std::set<std::string>{"defaults.json", "defaults.json.lock"}));
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(UserDefaultsTest, StoresOnOneFileShareTheirState) {
  UserDefaults a(file());
  UserDefaults b(dir_ + "/./defaults.json");
  a.registerDefaults({{"r", DefaultsValue("registered")}});
  a.set("k", DefaultsValue("from a"));
  EXPECT_EQ(b.string("k"), "from a");
  b.set("k", DefaultsValue("from b"));
  EXPECT_EQ(a.string("k"), "from b");
  EXPECT_EQ(b.string("r"), "registered");
}

TEST_F(UserDefaultsTest, AChangeOfTheFileFromOutsideIsPickedUp) {
  UserDefaults defaults(file());
  defaults.set("k", DefaultsValue("old"));
  defaults.flush();
  // Another process replaces the file.
  writeText(file() + ".tmp", "{\"k\": \"new\", \"n\": {\"$real\": 2}}");
  std::filesystem::rename(file() + ".tmp", file());
  EXPECT_EQ(defaults.string("k"), "new");
  EXPECT_EQ(defaults.object("n"), DefaultsValue::real(2.0));
}

TEST_F(UserDefaultsTest, AnUnreadableFileIsKeptAsideNotOverwritten) {
  writeText(file(), "{ this is not json");
  UserDefaults defaults(file());
  EXPECT_FALSE(defaults.object("k"));
  defaults.set("k", DefaultsValue(1));
  defaults.flush();
  EXPECT_EQ(readText(file() + ".unreadable"), "{ this is not json");
  EXPECT_EQ(defaults_file::decode(readText(file())).at("k"), DefaultsValue(1));

  // Damaged again later: the new copy gets the next number, the first stays.
  writeText(file(), "[\"second\"]");
  defaults.set("k", DefaultsValue(2));
  defaults.flush();
  EXPECT_EQ(readText(file() + ".unreadable"), "{ this is not json");
  EXPECT_EQ(readText(file() + ".unreadable.2"), "[\"second\"]");
  EXPECT_EQ(defaults_file::decode(readText(file())).at("k"), DefaultsValue(2));
}

// The app asks at its start where a damaged settings file was kept, so that
// it can say so: the file is kept aside then, and only a file that could
// not be read gives an answer.
TEST_F(UserDefaultsTest, WhereAnUnreadableFileWasKeptIsToldOnce) {
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // nothing: no file
    bool kept;
  } cases[] = {
      {"truncated", std::string("{\"onboardingCompleted\": tr"), true},
      {"empty", std::string(), true},
      {"not an object", std::string("[1, 2]"), true},
      {"readable", std::string("{\"k\": 1}"), false},
      {"missing", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "/" + c.name + "/defaults.json";
    std::filesystem::create_directories(dir_ + "/" + c.name);
    if (c.bytes) writeText(path, *c.bytes);
    UserDefaults defaults(path);
    EXPECT_FALSE(defaults.object("onboardingCompleted"));
    const auto kept = defaults.keepUnreadableAside();
    if (!c.kept) {
      EXPECT_EQ(kept, std::nullopt);
      continue;
    }
    ASSERT_EQ(kept, path + ".unreadable");
    EXPECT_EQ(readText(*kept), *c.bytes);
    EXPECT_FALSE(std::filesystem::exists(path));
    // Asked again, or after the first write: the same copy, no other.
    defaults.set("k", DefaultsValue(1));
    defaults.flush();
    EXPECT_EQ(defaults.keepUnreadableAside(), path + ".unreadable");
    EXPECT_FALSE(std::filesystem::exists(path + ".unreadable.2"));
  }
  // A write that came first and kept the file aside is told too.
  const std::string path = dir_ + "/written/defaults.json";
  writeText(path, "{ damaged");
  UserDefaults defaults(path);
  defaults.set("k", DefaultsValue(2));
  defaults.flush();
  EXPECT_EQ(defaults.keepUnreadableAside(), path + ".unreadable");
}

// A settings file damaged while Velmo runs, with its settings in memory, is
// kept aside at the next write and the settings are written again whole: the
// next start is no new user's. Where it was kept is told, as settings held
// (not starting as new); a file unreadable from the start is told as
// starting as new.
TEST_F(UserDefaultsTest, AFileDamagedWhileRunningIsKeptAsideAndWrittenAgainWhole) {
  std::mutex mutex;
  std::vector<std::pair<std::string, bool>> told;
  const auto listen = [&](UserDefaults& defaults) {
    defaults.onKeptAside([&](const std::string& keptAs, bool startsAsNew) {
      std::lock_guard lock(mutex);
      told.emplace_back(keptAs, startsAsNew);
    });
  };
  writeText(file(), R"({"onboardingCompleted": true, "theme": "dark"})");
  UserDefaults defaults(file());
  listen(defaults);
  EXPECT_TRUE(defaults.boolValue("onboardingCompleted"));
  struct Case {
    const char* name;
    std::string damage;
    std::string keptAs;
  };
  const Case cases[] = {
      {"cut short", R"({"onboardingCompleted": tr)", file() + ".unreadable"},
      {"emptied", "", file() + ".unreadable.2"},
      {"no object", "[1, 2, 3]", file() + ".unreadable.3"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeText(file(), c.damage);
    ++n;
    defaults.set("change " + std::to_string(n), DefaultsValue(n));
    defaults.flush();
    const Dict written = defaults_file::decode(readText(file()));
    EXPECT_EQ(written.at("onboardingCompleted"), DefaultsValue(true));
    EXPECT_EQ(written.at("theme"), DefaultsValue("dark"));
    EXPECT_EQ(written.at("change " + std::to_string(n)), DefaultsValue(n));
    EXPECT_EQ(readText(c.keptAs), c.damage);
    std::lock_guard lock(mutex);
    ASSERT_EQ(told.size(), std::size_t(n));
    EXPECT_EQ(told.back(), std::make_pair(c.keptAs, false));
  }

  // Damaged and then read: the settings read as they were, and are written
  // again without waiting for a change.
  writeText(file(), "{ damaged under a reader");
  EXPECT_EQ(defaults.string("theme"), "dark");
  EXPECT_TRUE(defaults.boolValue("onboardingCompleted"));
  defaults.flush();
  EXPECT_EQ(defaults_file::decode(readText(file())).at("theme"), DefaultsValue("dark"));
  EXPECT_EQ(readText(file() + ".unreadable.4"), "{ damaged under a reader");

  // Unreadable from the start: the settings start as new, and that is told.
  const std::string fresh = file("fresh.json");
  writeText(fresh, "{ damaged before the start");
  UserDefaults starting(fresh);
  listen(starting);
  starting.set("k", DefaultsValue(1));
  starting.flush();
  std::lock_guard lock(mutex);
  EXPECT_EQ(told.back(), std::make_pair(fresh + ".unreadable", true));
}

// When no backup can be made, the damaged file is not replaced: the values
// stay in memory and the write is tried again with the next change.
TEST_F(UserDefaultsTest, AnUnreadableFileThatCannotBeKeptIsNotOverwritten) {
  writeText(file(), "{ damaged");
  // Every name a backup could take is taken already.
  writeText(file() + ".unreadable", "older copy");
  for (int n = 2; n < 1000; ++n) writeText(file() + ".unreadable." + std::to_string(n), "older copy");
  UserDefaults defaults(file());
  defaults.set("k", DefaultsValue("kept in memory"));
  defaults.flush();
  EXPECT_EQ(readText(file()), "{ damaged");
  EXPECT_EQ(readText(file() + ".unreadable"), "older copy");
  EXPECT_EQ(readText(file() + ".unreadable.999"), "older copy");
  EXPECT_EQ(defaults.string("k"), "kept in memory");

  // Once a name is free, the next change keeps the copy and writes.
  std::filesystem::remove(file() + ".unreadable.500");
  defaults.set("other", DefaultsValue(true));
  defaults.flush();
  EXPECT_EQ(readText(file() + ".unreadable.500"), "{ damaged");
  const Dict written = defaults_file::decode(readText(file()));
  EXPECT_EQ(written.at("k"), DefaultsValue("kept in memory"));
  EXPECT_EQ(written.at("other"), DefaultsValue(true));
}

// Two stores with their own state on one file, as the app and its "--mcp"
// process have: each write merges into what the file holds under the file
// lock, so neither loses the other's changes.
TEST_F(UserDefaultsTest, TwoStoresOnOneFileLoseNoUpdates) {
  std::filesystem::create_directory_symlink(dir_, dir_ + "-alias");
  UserDefaults first(file());
  UserDefaults second(dir_ + "-alias/defaults.json");
  ASSERT_NE(first.path(), second.path()) << "the two stores must not share their state";
  constexpr int perStore = 60;
  auto writeMany = [](UserDefaults& store, const std::string& prefix) {
    for (int i = 0; i < perStore; ++i) {
      store.set(prefix + std::to_string(i), DefaultsValue(i));
      if (i % 3 == 0) store.flush();
    }
    store.flush();
  };
  std::thread a([&] { writeMany(first, "a"); });
  std::thread b([&] { writeMany(second, "b"); });
  a.join();
  b.join();
  const Dict written = defaults_file::decode(readText(file()));
  for (int i = 0; i < perStore; ++i) {
    EXPECT_EQ(written.count("a" + std::to_string(i)), 1u) << "lost a" << i;
    EXPECT_EQ(written.count("b" + std::to_string(i)), 1u) << "lost b" << i;
  }
  // Each store sees the other's values once it reads the file again.
  EXPECT_EQ(first.integer("b7"), 7);
  EXPECT_EQ(second.integer("a7"), 7);
  std::filesystem::remove(dir_ + "-alias");
}

TEST_F(UserDefaultsTest, HandWrittenValuesReadByTheirJSONKind) {
  writeText(file(),
            "{\"whole\": 5, \"fraction\": 2.5, \"big\": {\"$int\": \"-9223372036854775808\"},"
            " \"null\": null, \"list\": [1, null, \"a\"], \"tag\": {\"$data\": 3}, \"two\": {\"$data\": \"\", \"x\": 1}}");
  UserDefaults defaults(file());
  EXPECT_EQ(defaults.object("whole"), DefaultsValue(5));
  EXPECT_EQ(defaults.object("fraction"), DefaultsValue::real(2.5));
  EXPECT_EQ(defaults.object("big"), DefaultsValue(std::numeric_limits<std::int64_t>::min()));
  EXPECT_FALSE(defaults.object("null")) << "null reads as absent";
  EXPECT_EQ(defaults.object("list"), DefaultsValue(Array{DefaultsValue(1), DefaultsValue("a")}));
  // A tag with the wrong payload, or beside other keys, is an ordinary map.
  ASSERT_TRUE(defaults.dictionary("tag"));
  EXPECT_EQ(defaults.dictionary("tag")->at("$data"), DefaultsValue(3));
  EXPECT_EQ(defaults.dictionary("two")->size(), 2u);
}

// A value handed over to be made later reads, and is written, as set()
// would have it; made as nothing (or failing) it removes the key.
TEST_F(UserDefaultsTest, ValuesMadeLaterReadAndAreWrittenAsSet) {
  struct Case {
    const char* name;
    UserDefaults::Maker make;
    std::optional<DefaultsValue> expected;  // nothing: the key is removed
  };
  const Case cases[] = {
      {"data", [] { return std::optional(DefaultsValue::data("[{\"a\":1}]")); }, DefaultsValue::data("[{\"a\":1}]")},
      {"nothing", [] { return std::optional<DefaultsValue>(); }, std::nullopt},
      {"failing", []() -> std::optional<DefaultsValue> { throw std::runtime_error("no"); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = file(std::string(c.name) + ".json");
    {
      UserDefaults defaults(path);
      defaults.registerDefaults({{"k", DefaultsValue("registered")}, {"other", DefaultsValue(2)}});
      defaults.set("k", DefaultsValue("earlier"));
      defaults.set("other", DefaultsValue(1));
      defaults.flush();
      defaults.setLater("k", c.make);
      // Read at once, before the writer may have made it.
      EXPECT_EQ(defaults.persistentObject("k"), c.expected);
      EXPECT_EQ(defaults.object("k"), c.expected.value_or(DefaultsValue("registered")));
      Dict expectedDomain{{"other", DefaultsValue(1)}};
      if (c.expected) expectedDomain.emplace("k", *c.expected);
      EXPECT_EQ(defaults.persistentDomain(), expectedDomain);
    }
    // Dropping the last handle writes it; a new reading of the file.
    const Dict reread = defaults_file::decode(readText(path));
    EXPECT_EQ(reread.count("k"), c.expected ? 1u : 0u);
    if (c.expected && reread.count("k")) {
      EXPECT_EQ(reread.at("k"), *c.expected);
    }
    EXPECT_EQ(reread.at("other"), DefaultsValue(1));
  }
}

// A value that cannot be made takes nothing else with it, whatever its maker
// throws: the key is removed (as when made as nothing), the changes around it
// are written, a read of the key never throws, and a good value made later is
// stored.
TEST_F(UserDefaultsTest, AValueThatCannotBeMadeLosesNoOtherChange) {
  struct Case {
    const char* name;
    UserDefaults::Maker make;
  };
  const Case cases[] = {
      {"nothing", [] { return std::optional<DefaultsValue>(); }},
      {"error", []() -> std::optional<DefaultsValue> { throw std::runtime_error("no"); }},
      {"notAnError", []() -> std::optional<DefaultsValue> { throw 42; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = file(std::string(c.name) + ".json");
    {
      UserDefaults defaults(path);
      defaults.registerDefaults({{"k", DefaultsValue("registered")}});
      defaults.set("k", DefaultsValue("earlier"));
      defaults.flush();
      defaults.setLater("k", c.make);
      defaults.set("before", DefaultsValue(1));
      defaults.flush();
      const Dict written = defaults_file::decode(readText(path));
      EXPECT_EQ(written.count("k"), 0u);
      EXPECT_EQ(written.count("before"), 1u) << "a change queued with it was not written";
      std::optional<DefaultsValue> read;
      EXPECT_NO_THROW(read = defaults.object("k"));
      EXPECT_EQ(read, DefaultsValue("registered"));
      defaults.set("after", DefaultsValue(2));
      defaults.flush();
      EXPECT_EQ(defaults_file::decode(readText(path)).count("after"), 1u) << "a later change was not written";
      defaults.setLater("k", [] { return std::optional(DefaultsValue::data("good")); });
    }
    const Dict reread = defaults_file::decode(readText(path));
    EXPECT_EQ(reread.count("before") + reread.count("after"), 2u);
    ASSERT_EQ(reread.count("k"), 1u);
    EXPECT_EQ(reread.at("k"), DefaultsValue::data("good"));
  }
}

// Holds the writer thread inside a maker until the test lets it go.
class Gate {
 public:
  void arrive() {
    std::unique_lock lock(mutex_);
    arrived_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void waitForArrival() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return arrived_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool arrived_ = false;
  bool open_ = false;
};

// The value is made by the writer, not by the thread that sets it (the GUI
// thread of the app); a read while the writer is still making it makes its
// own rather than wait, and a newer change of the key wins over it.
TEST_F(UserDefaultsTest, AValueMadeLaterIsMadeByTheWriterAndNeverWaitedFor) {
  const std::thread::id here = std::this_thread::get_id();
  std::mutex mutex;
  std::vector<std::thread::id> makers;
  auto gate = std::make_shared<Gate>();
  bool gated = false;
  const auto make = [&]() -> std::optional<DefaultsValue> {
    bool hold = false;
    {
      std::lock_guard lock(mutex);
      makers.push_back(std::this_thread::get_id());
      hold = gated && std::this_thread::get_id() != here;
    }
    if (hold) gate->arrive();
    return DefaultsValue::data("made");
  };
  UserDefaults defaults(file());
  // Let go before the store goes, also when the test stops early.
  struct Opener {
    Gate& gate;
    ~Opener() { gate.open(); }
  } opener{*gate};

  defaults.setLater("k", make);
  defaults.flush();
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(makers.size(), 1u);
    EXPECT_NE(makers[0], here) << "made on the thread that set it";
  }
  EXPECT_EQ(defaults.data("k"), "made");
  EXPECT_EQ(defaults_file::decode(readText(file())).at("k"), DefaultsValue::data("made"));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(makers.size(), 1u) << "made once";
    makers.clear();
    gated = true;
  }

  defaults.setLater("k", make);
  gate->waitForArrival();
  // The writer is inside the maker: the read makes the value here.
  EXPECT_EQ(defaults.data("k"), "made");
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(makers.size(), 2u);
    EXPECT_EQ(makers[1], here);
  }
  defaults.set("k", DefaultsValue("newer"));
  EXPECT_EQ(defaults.string("k"), "newer");
  gate->open();
  defaults.flush();
  EXPECT_EQ(defaults.string("k"), "newer");
  EXPECT_EQ(defaults_file::decode(readText(file())).at("k"), DefaultsValue("newer"));
}

TEST_F(UserDefaultsTest, DomainFiles) {
  const std::string config = testing::testHome() + "/config";
  EXPECT_EQ(UserDefaults::filePath("org.velmo.app"), config + "/Velmo/defaults.json");
  EXPECT_EQ(UserDefaults::filePath("app.zolt.mac"), config + "/Zolt/defaults.json");
  EXPECT_EQ(UserDefaults::standard().path(), config + "/Velmo/defaults.json");
  // The standard store and a store made for the same domain share their state.
  UserDefaults other = UserDefaults::forDomain("org.velmo.app");
  other.set("sharedKey", DefaultsValue("v"));
  EXPECT_EQ(UserDefaults::standard().string("sharedKey"), "v");
}

TEST_F(UserDefaultsTest, InvalidUTF8TextDoesNotSpoilTheFile) {
  UserDefaults defaults(file());
  defaults.set("bad", DefaultsValue(std::string("a\xff" "b")));
  defaults.set("good", DefaultsValue("ok"));
  defaults.flush();
  Dict reread = defaults_file::decode(readText(file()));
  EXPECT_EQ(reread.at("good"), DefaultsValue("ok"));
  EXPECT_EQ(reread.at("bad"), DefaultsValue("a\xEF\xBF\xBD" "b"));
}

}  // namespace
}  // namespace velmo
