#include "core/history.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "core/file_io.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;
using Turn = ConversationRecord::Turn;

const std::string fixtures = std::string(VELMO_TEST_DATA_DIR) + "/history";
const std::string fullID = "6F0B2A4C-1D2E-4F60-9A8B-7C6D5E4F3A21";

dates::TimePoint at(const char* iso) { return *dates::parseISO8601(iso); }

ConversationRecord recordWith(std::vector<Turn> turns, std::optional<std::string> appName = std::nullopt) {
  return ConversationRecord{"0A1B2C3D-0000-4000-8000-00000000ABCD", at("2025-01-01T00:00:00Z"),
                            at("2025-01-01T00:00:00Z"), std::move(appName), std::move(turns)};
}

Turn turn(std::string prompt, std::string response) { return Turn{std::move(prompt), std::move(response), {}}; }

class HistoryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = fs::temp_directory_path().string() + "/velmo-history-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Two chats saved by `store`: one a test keeps, one it deletes.
  struct KeepAndDrop {
    ConversationRecord keep;
    ConversationRecord drop;
  };
  static KeepAndDrop saveKeepAndDrop(HistoryStore& store) {
    KeepAndDrop chats{recordWith({turn("keep", "1")}), recordWith({turn("drop", "2")})};
    chats.keep.id = "11111111-1111-4111-8111-111111111111";
    chats.drop.id = "ABCDEF12-3456-4789-8ABC-DEF123456789";
    store.save(chats.keep);
    store.save(chats.drop);
    return chats;
  }

  std::string dir_;
};

TEST(ConversationRecordText, Title) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "Untitled"},
      {" \n\t\r\n ", "Untitled"},
      {"\n\n  First line \nsecond", "First line "},  // trailing space of the line stays
      {"One\r\nTwo", "One"},
      {"One\u2028Two", "One"},
      {"One\u0085Two", "One"},
      {"One\vTwo", "One"},
      {std::string(80, 'a'), std::string(80, 'a')},
      {std::string(81, 'a'), std::string(80, 'a') + "\u2026"},
      {[] { std::string s; for (int i = 0; i < 81; ++i) s += "e\u0301"; return s; }(),
       [] { std::string s; for (int i = 0; i < 80; ++i) s += "e\u0301"; return s + "\u2026"; }()},
  };
  for (const auto& [prompt, title] : cases) {
    EXPECT_EQ(recordWith({turn(prompt, "r"), turn("later", "r")}).title(), title) << prompt;
  }
  EXPECT_EQ(recordWith({}).title(), "Untitled");
}

TEST(ConversationRecordText, Preview) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"  Line one\nLine two\r\n", "  Line one Line two\r "},
      {std::string(120, 'x'), std::string(120, 'x')},
      {std::string(121, 'x'), std::string(120, 'x') + "\u2026"},
      {"\U0001F44D\U0001F3FD" + std::string(120, 'x'), "\U0001F44D\U0001F3FD" + std::string(119, 'x') + "\u2026"},
  };
  for (const auto& [response, preview] : cases) {
    EXPECT_EQ(recordWith({turn("first", "not this"), turn("p", response)}).preview(), preview) << response;
  }
  EXPECT_EQ(recordWith({}).preview(), "");
}

TEST(ConversationRecordText, Matches) {
  Turn withExtras{"Plan the trip", "Visit the Café Ñandú", {Citation("Wiki", "https://x.org")}, "Boom", std::nullopt,
                  std::nullopt, "Travel agent"};
  const auto record = recordWith({turn("hello", "world"), withExtras}, "Safari");
  struct Case {
    std::string query;
    bool expected;
  };
  const Case cases[] = {
      {"", true},          {"  \n ", true},     {"  CAFE ", true},   {"nandu", true},   {"ÑANDÚ", true},
      {"safari", true},    {"WORLD", true},     {"the trip", true},  {"wiki", false},   {"boom", false},
      {"travel", false},   {"nandu cafe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(record.matches(c.query), c.expected) << c.query;

  const auto empty = recordWith({});
  EXPECT_TRUE(empty.matches(" "));
  EXPECT_FALSE(empty.matches("x"));
  EXPECT_TRUE(recordWith({}, "Notes").matches("note"));
}

TEST(ConversationRecordJSON, FixtureRoundTripsByteForByte) {
  const std::string text = file_io::readFile(fixtures + "/" + fullID + ".json");
  const auto record = ConversationRecord::fromJSON(JSON::parse(text));

  EXPECT_EQ(record.id, fullID);
  EXPECT_EQ(dates::unixSeconds(record.created), 1741944413.0);
  EXPECT_EQ(record.updated, at("2025-03-14T10:00:00Z"));
  EXPECT_EQ(record.appName, "Safari");
  EXPECT_EQ(record.lastResponseID, "resp_123");
  EXPECT_EQ(record.provider, Provider::openRouter);
  EXPECT_EQ(record.projectID, "0A1B2C3D-0000-4000-8000-00000000ABCD");
  ASSERT_EQ(record.turns.size(), 2u);
  const Turn expectedFirst{"Café numbers\nplease",
                           "Here \"they\" are: …",
                           {Citation("Example", "https://example.org/a?b=c")},
                           "Stopped.",
                           std::vector<std::string>{"/home/ann/Pictures/Velmo/cat.png"},
                           std::vector<ChartSpec>{ChartSpec{"Sales / quarter", ChartSpec::Kind::bar, {"Q1", "Q2"},
                                                            {{"Sales", {12, 7.5}}}, "USD"}},
                           "Writer"};
  EXPECT_EQ(record.turns[0], expectedFirst);
  EXPECT_EQ(record.turns[1], turn("Thanks", "You're welcome."));
  EXPECT_FALSE(record.turns[1].images);
  EXPECT_FALSE(record.turns[1].charts);

  // Written back: sorted keys, no null, "/" unescaped, the same text.
  EXPECT_EQ(record.toJSON().prettyString(), text);
}

TEST(ConversationRecordJSON, NullOptionalsReadAsAbsentAndAreNeverWritten) {
  const auto record = ConversationRecord::fromJSON(
      JSON::parse(file_io::readFile(fixtures + "/2c1f0e9d-7a6b-4c5d-8e9f-0a1b2c3d4e5f.json")));
  EXPECT_EQ(record.id, "2C1F0E9D-7A6B-4C5D-8E9F-0A1B2C3D4E5F");
  EXPECT_EQ(record.updated, at("2025-03-14T11:00:00Z"));  // the offset is honoured
  EXPECT_EQ(record, (ConversationRecord{"2C1F0E9D-7A6B-4C5D-8E9F-0A1B2C3D4E5F", at("2025-03-14T08:00:00Z"),
                                        at("2025-03-14T11:00:00Z"), std::nullopt, {turn("Hi", "Hello")}}));
  EXPECT_EQ(record.toJSON().encodedString(),
            R"({"created":"2025-03-14T08:00:00Z","id":"2C1F0E9D-7A6B-4C5D-8E9F-0A1B2C3D4E5F",)"
            R"("turns":[{"citations":[],"prompt":"Hi","response":"Hello"}],"updated":"2025-03-14T11:00:00Z"})");
}

TEST(ConversationRecordJSON, BadFilesFailAsAWhole) {
  const char* bad[] = {"fractional-seconds.json", "missing-citations.json", "unknown-provider.json",
                       "wrong-type.json", "epoch-number-date.json"};
  for (const char* name : bad) {
    EXPECT_THROW(ConversationRecord::fromJSON(JSON::parse(file_io::readFile(fixtures + "/" + name))), JSONError)
        << name;
  }
  const char* more[] = {
      R"({"id":"not-a-uuid","created":"2025-03-14T09:00:00Z","updated":"2025-03-14T09:00:00Z","turns":[]})",
      R"({"id":"9E8D7C6B-5A49-4382-9170-6F5E4D3C2B1A","created":"2025-03-14T09:00:00Z","updated":"2025-03-14T09:00:00Z","turns":[],"projectID":"x"})",
      R"({"id":"9E8D7C6B-5A49-4382-9170-6F5E4D3C2B1A","created":"2025-03-14 09:00:00Z","updated":"2025-03-14T09:00:00Z","turns":[]})",
      R"({"id":"9E8D7C6B-5A49-4382-9170-6F5E4D3C2B1A","created":"2025-03-14T09:00:00Z","updated":"2025-03-14T09:00:00Z","turns":[{"prompt":"a","response":"b","citations":[],"charts":[{"title":"","kind":"area","labels":[],"series":[]}]}]})",
      R"({"id":"9E8D7C6B-5A49-4382-9170-6F5E4D3C2B1A","created":"2025-03-14T09:00:00Z","updated":"2025-03-14T09:00:00Z","turns":[{"prompt":"a","response":"b","citations":[{"title":"t"}]}]})",
      R"({"id":"9E8D7C6B-5A49-4382-9170-6F5E4D3C2B1A","created":"2025-03-14T09:00:00Z","updated":"2025-03-14T09:00:00Z","turns":null})",
  };
  for (const char* json : more) EXPECT_THROW(ConversationRecord::fromJSON(JSON::parse(json)), JSONError) << json;
}

TEST_F(HistoryStoreTest, DefaultDirectoryUsesTheDataFolder) {
  EXPECT_EQ(HistoryStore::defaultDirectory("/data"), "/data/Velmo/History");
  const char* old = getenv("XDG_DATA_HOME");
  std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", dir_.c_str(), 1);
  EXPECT_EQ(HistoryStore::defaultDirectory(), dir_ + "/Velmo/History");
  if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1); else unsetenv("XDG_DATA_HOME");
  EXPECT_FALSE(fs::exists(dir_ + "/Velmo"));
}

TEST_F(HistoryStoreTest, LoadAllSkipsBadFilesAndSortsNewestFirst) {
  fs::copy(fixtures, dir_ + "/History");
  HistoryStore store(dir_ + "/History");
  ::testing::internal::CaptureStderr();
  const auto records = store.loadAll();
  store.loadAll();
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Each damaged chat file is named in the log, once however often it is read.
  for (const char* name : {"epoch-number-date.json", "fractional-seconds.json", "missing-citations.json",
                           "not-json.json", "unknown-provider.json", "wrong-type.json"}) {
    const std::string line = std::string("Velmo: skipped the saved chat ") + name + ", which can't be read: ";
    const auto at = log.find(line);
    EXPECT_NE(at, std::string::npos) << name << "\n" << log;
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << name << "\n" << log;
  }
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 6) << log;
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].id, "9E8D7C6B-5A49-4382-9170-6F5E4D3C2B1A");  // 12:00
  EXPECT_EQ(records[1].id, "2C1F0E9D-7A6B-4C5D-8E9F-0A1B2C3D4E5F");  // 11:00
  EXPECT_EQ(records[2].id, fullID);                                  // 10:00
  // Skipped files stay where they were.
  EXPECT_TRUE(fs::exists(dir_ + "/History/not-json.json"));
  EXPECT_TRUE(fs::exists(dir_ + "/History/66666666-6666-4666-8666-666666666666.JSON"));
}

// Files in the folder that are no chat to read, whatever their names say:
// a pipe with no writer (which would hold the read), a link to an endless
// device (which would fill the memory), a folder, a link that leads
// nowhere. Each is skipped and named; the chats beside them load.
TEST_F(HistoryStoreTest, LoadAllSkipsWhatIsNoRegularFile) {
  HistoryStore store(dir_);
  const auto [keep, drop] = saveKeepAndDrop(store);
  ASSERT_EQ(::mkfifo((dir_ + "/pipe.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ + "/zero.json");
  fs::create_symlink("/dev/urandom", dir_ + "/random.json");
  fs::create_directory(dir_ + "/folder.json");
  fs::create_symlink("loop.json", dir_ + "/loop.json");
  ::testing::internal::CaptureStderr();
  std::set<std::string> ids;
  for (const auto& record : HistoryStore(dir_).loadAll()) ids.insert(record.id);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ids, (std::set<std::string>{keep.id, drop.id}));
  for (const char* name : {"pipe.json", "zero.json", "random.json", "folder.json", "loop.json"})
    EXPECT_NE(log.find(std::string("skipped the saved chat ") + name + ", which can't be read"), std::string::npos)
        << name << "\n" << log;
  // A delete looks into them no more than the read does.
  store.deleteRecord(drop.id);
  EXPECT_TRUE(fs::exists(dir_ + "/pipe.json"));
  EXPECT_TRUE(fs::is_symlink(dir_ + "/zero.json"));
}

TEST_F(HistoryStoreTest, MissingFolderLoadsEmptyAndIsNotCreated) {
  HistoryStore store(dir_ + "/Velmo/History");
  EXPECT_TRUE(store.loadAll().empty());
  store.deleteAll();
  store.deleteRecord(fullID);
  EXPECT_FALSE(fs::exists(dir_ + "/Velmo"));
}

TEST_F(HistoryStoreTest, SaveCreatesTheFolderReplacesAndCutsToTheSecond) {
  HistoryStore store(dir_ + "/Velmo/History");
  auto record = recordWith({turn("one", "1")});
  record.id = "0a1b2c3d-0000-4000-8000-00000000abcd";  // written under the upper-case name
  record.created = dates::fromUnixSeconds(1741944413.75);  // 09:26:53.750
  store.save(record);
  record.turns = {turn("two", "2"), turn("three", "3")};
  store.save(record);

  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_ + "/Velmo/History")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"0A1B2C3D-0000-4000-8000-00000000ABCD.json"});

  const auto loaded = store.loadAll();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].turns, record.turns);
  EXPECT_EQ(dates::iso8601(loaded[0].created), "2025-03-14T09:26:53Z");
  EXPECT_EQ(dates::unixSeconds(loaded[0].created), 1741944413.0);
  const std::string text = file_io::readFile(dir_ + "/Velmo/History/0A1B2C3D-0000-4000-8000-00000000ABCD.json");
  EXPECT_NE(text.find("\n  \"created\" : \"2025-03-14T09:26:53Z\",\n"), std::string::npos) << text;
}

TEST_F(HistoryStoreTest, SavedChatsAreTheUsersAlone) {
  const mode_t oldMask = umask(022);
  const std::string folder = dir_ + "/Velmo/History";
  HistoryStore store(folder);
  auto record = recordWith({turn("one", "1")});
  record.id = "0A1B2C3D-0000-4000-8000-00000000ABCD";
  const std::string file = folder + "/" + record.id + ".json";
  const auto modeOf = [](const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  };
  store.save(record);
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(file), 0600u);
  // Made open by an earlier version: the next save closes both.
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  store.save(record);
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(file), 0600u);
  umask(oldMask);
}

TEST_F(HistoryStoreTest, SaveReportsFailuresAndRefusesIdsThatAreNoUUID) {
  HistoryStore blocked(dir_ + "/file/History");
  std::ofstream(dir_ + "/file") << "x";
  EXPECT_THROW(blocked.save(recordWith({})), file_io::FileError);

  HistoryStore store(dir_ + "/History");
  auto record = recordWith({});
  record.id = "../escape";
  EXPECT_THROW(store.save(record), JSONError);
  EXPECT_FALSE(fs::exists(dir_ + "/escape.json"));
}

TEST_F(HistoryStoreTest, DeleteOneAndAll) {
  HistoryStore store(dir_);
  auto a = recordWith({});
  auto b = recordWith({});
  b.id = "9E8D7C6B-5A49-4382-9170-6F5E4D3C2B1A";
  store.save(a);
  store.save(b);
  std::ofstream(dir_ + "/keep.txt") << "x";
  std::ofstream(dir_ + "/KEEP.JSON") << "x";
  fs::create_directory(dir_ + "/folder.json");
  std::ofstream(dir_ + "/folder.json/inner") << "x";

  store.deleteRecord("00000000-0000-4000-8000-000000000000");  // no such file: nothing happens
  store.deleteRecord("../keep.txt");                           // not an id: nothing happens
  store.deleteRecord("9e8d7c6b-5a49-4382-9170-6f5e4d3c2b1a");
  ASSERT_EQ(store.loadAll().size(), 1u);
  store.deleteAll();
  EXPECT_TRUE(store.loadAll().empty());
  EXPECT_TRUE(fs::exists(dir_ + "/keep.txt"));
  EXPECT_TRUE(fs::exists(dir_ + "/KEEP.JSON"));
  EXPECT_TRUE(fs::exists(dir_ + "/folder.json/inner"));
}

// A chat held by more than one file: a sync tool's conflict copy, a copy
// renamed by hand, its file under a lower-case name. Deleting the chat removes
// every file it was read from, so it does not come back with the next read.
TEST_F(HistoryStoreTest, DeletingAChatRemovesEveryFileItWasReadFrom) {
  HistoryStore store(dir_);
  const auto [keep, drop] = saveKeepAndDrop(store);
  const std::string own = dir_ + "/" + drop.id + ".json";
  fs::copy_file(own, dir_ + "/" + drop.id + ".sync-conflict-20250314-101500-QWERTY1.json");
  fs::copy_file(own, dir_ + "/Copy of the chat.json");
  fs::rename(own, dir_ + "/abcdef12-3456-4789-8abc-def123456789.json");
  ASSERT_EQ(store.loadAll().size(), 4u);

  store.deleteRecord(drop.id);
  const auto left = store.loadAll();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, keep.id);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{keep.id + ".json"});
}

// Files that hold the chat made after the store last read the folder (a
// sync tool's conflict copy of a chat that went on meanwhile): the delete
// removes them too, and leaves other chats' files and what is no chat.
TEST_F(HistoryStoreTest, DeletingAChatRemovesTheFilesMadeSinceTheLastRead) {
  HistoryStore store(dir_);
  const auto [keep, drop] = saveKeepAndDrop(store);
  ASSERT_EQ(store.loadAll().size(), 2u);
  const std::string own = dir_ + "/" + drop.id + ".json";
  const std::vector<std::string> copies = {drop.id + ".sync-conflict-20250314-101500-QWERTY1.json",
                                           drop.id + " (conflicted copy 2025-03-14).json", "Copy of the chat.json",
                                           "abcdef12-3456-4789-8abc-def123456789.json"};
  for (const std::string& name : copies) fs::copy_file(own, dir_ + "/" + name);
  // Not this chat: another chat's conflict copy, a damaged file, a folder.
  fs::copy_file(dir_ + "/" + keep.id + ".json", dir_ + "/" + keep.id + " (1).json");
  std::ofstream(dir_ + "/" + drop.id + " (2).json") << "{ not a chat";
  fs::create_directory(dir_ + "/" + drop.id + " (3).json");

  store.deleteRecord(drop.id);
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{keep.id + ".json", keep.id + " (1).json", drop.id + " (2).json",
                                          drop.id + " (3).json"}));
  for (const auto& record : HistoryStore(dir_).loadAll()) EXPECT_EQ(record.id, keep.id);
}

// The user removes the History folder, or one chat's file, while a chat
// goes on: its next save writes only the turns that came after, and a save
// with nothing new writes nothing.
TEST_F(HistoryStoreTest, AChatRemovedFromOutsideKeepsOnlyWhatCameAfter) {
  for (const bool wholeFolder : {true, false}) {
    SCOPED_TRACE(wholeFolder ? "the folder" : "the file");
    const std::string folder = dir_ + "/History";
    fs::remove_all(folder);
    auto other = recordWith({turn("other old question", "1")});
    other.id = "11111111-1111-4111-8111-111111111111";
    auto record = recordWith({turn("old question", "old answer"), turn("second old question", "2")});
    {
      HistoryStore earlier(folder);
      earlier.save(other);
      earlier.save(record);
    }
    HistoryStore store(folder);
    ASSERT_EQ(store.loadAll().size(), 2u);
    EXPECT_TRUE(store.removedFromOutside().empty());

    const std::string file = folder + "/" + record.id + ".json";
    fs::remove_all(wholeFolder ? folder : file);
    const std::vector<std::string> removed =
        wholeFolder ? std::vector<std::string>{record.id, other.id} : std::vector<std::string>{};
    EXPECT_EQ(store.removedFromOutside(), removed);
    EXPECT_EQ(store.save(record), std::nullopt);  // nothing new: nothing written
    EXPECT_FALSE(fs::exists(file));

    record.turns.push_back(turn("new question", "new answer"));
    const auto written = store.save(record);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->turns, std::vector<Turn>{turn("new question", "new answer")});
    record.turns.push_back(turn("newer question", "newer answer"));
    store.save(record);
    const std::string text = file_io::readFile(file);
    EXPECT_NE(text.find("newer question"), std::string::npos) << text;
    EXPECT_NE(text.find("\"new question"), std::string::npos) << text;
    EXPECT_EQ(text.find("old question"), std::string::npos) << text;
    EXPECT_EQ(fs::exists(folder + "/" + other.id + ".json"), !wholeFolder);
  }
}

TEST_F(HistoryStoreTest, ConcurrentSavesNeverLeaveAPartialFile) {
  // Two store objects on one folder do not exclude each other; the atomic
  // write must keep every reader on a whole file.
  HistoryStore first(dir_), second(dir_);
  auto small = recordWith({turn("small", "s")});
  auto large = recordWith({turn("large", std::string(200000, 'x'))});
  std::jthread a([&] { for (int i = 0; i < 30; ++i) first.save(small); });
  std::jthread b([&] { for (int i = 0; i < 30; ++i) second.save(large); });
  for (int i = 0; i < 30; ++i) {
    auto records = first.loadAll();
    if (!records.empty()) {
      ASSERT_EQ(records.size(), 1u);
      EXPECT_TRUE(records[0] == small || records[0] == large);
    }
  }
}

}  // namespace
}  // namespace velmo
