#include "app/search/memory_store.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QTest>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/search/memory_tools.h"
#include "core/cancellation.h"
#include "core/memory.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

unsigned modeOf(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

std::vector<std::string> texts(const MemoryStore& store) {
  std::vector<std::string> out;
  for (const auto& item : store.items()) out.push_back(item.text);
  return out;
}

class MemoryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = testing::testHome() + "/memory-" + info->test_suite_name() + "-" + info->name() + "/Velmo";
    fs::remove_all(fs::path(dir_).parent_path());
    file_ = dir_ + "/Memory.json";
  }
  std::unique_ptr<MemoryStore> make() {
    return std::make_unique<MemoryStore>(file_, [this] { return enabled_; });
  }

  std::string dir_;
  std::string file_;
  bool enabled_ = true;
};

TEST_F(MemoryStoreTest, AddKeepsFactsTrimmedAndUnique) {
  auto store = make();
  EXPECT_TRUE(store->add("  Mirel is my manager \n"));
  struct Case {
    std::string text;
    bool added;
  } cases[] = {
      {"mirel IS my manager", false},
      {"", false},
      {" \t\n", false},
      {"\u00C9tienne likes tea", true},
      {"\u00E9tienne LIKES TEA", false},  // letter case only
      {"Etienne likes tea", true},        // accents still count
      {"E\u0301tienne likes tea", false}, // the same text in decomposed form
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(store->add(c.text), c.added);
  }
  EXPECT_EQ(texts(*store), (std::vector<std::string>{"Mirel is my manager", "\u00C9tienne likes tea",
                                                      "Etienne likes tea"}));
  const auto& first = store->items().front();
  EXPECT_EQ(first.id.size(), 36u);
  EXPECT_EQ(dates::unixSeconds(first.createdAt), std::floor(dates::unixSeconds(first.createdAt)));
}

TEST_F(MemoryStoreTest, WritesItsFileInTheBackground) {
  auto store = make();
  EXPECT_FALSE(store->add("   "));
  store->waitForWrites();
  EXPECT_EQ(store->saveCount(), 0u);
  EXPECT_FALSE(fs::exists(file_));

  ASSERT_TRUE(store->add("Mirel is my manager"));
  ASSERT_TRUE(store->add("Prefers short answers"));
  store->waitForWrites();
  EXPECT_EQ(readText(file_), memory::encode(store->items()));
  EXPECT_EQ(modeOf(file_), 0600u);
  EXPECT_EQ(modeOf(dir_), 0700u);

  auto again = make();
  EXPECT_EQ(again->items(), store->items());

  store->setItems({});
  store->save();
  store->waitForWrites();
  EXPECT_EQ(readText(file_), "[]");
}

TEST_F(MemoryStoreTest, UpdateAndRemove) {
  auto store = make();
  store->add("First");
  store->add("Second");
  const auto first = store->items()[0];
  const auto saves = store->saveCount();

  store->update("00000000-0000-0000-0000-000000000000", "nothing");
  EXPECT_EQ(store->saveCount(), saves);

  store->update(first.id, "  First, edited ");
  EXPECT_EQ(store->items()[0].text, "First, edited");
  EXPECT_EQ(store->items()[0].id, first.id);
  EXPECT_EQ(store->items()[0].createdAt, first.createdAt);

  store->update(first.id, " \n ");
  EXPECT_EQ(texts(*store), std::vector<std::string>{"Second"});

  const auto before = store->saveCount();
  store->remove("00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(store->saveCount(), before + 1);  // saved all the same
  store->remove(store->items()[0].id);
  EXPECT_TRUE(store->items().empty());
}

TEST_F(MemoryStoreTest, Forget) {
  auto store = make();
  for (const char* fact : {"Mirel is the user's manager", "Dentist on Friday", "The user likes green tea",
                           "Tovan manages the budget"})
    store->add(fact);
  auto saves = store->saveCount();
  EXPECT_TRUE(store->forget("is it ok").empty());
  EXPECT_TRUE(store->forget("forget the user").empty());
  EXPECT_EQ(store->saveCount(), saves);  // nothing to match on: nothing written

  EXPECT_EQ(store->forget("forget the user's dentist appointment"), std::vector<std::string>{"Dentist on Friday"});
  EXPECT_EQ(store->forget("forget that Mirel is my manager"), std::vector<std::string>{"Mirel is the user's manager"});
  saves = store->saveCount();
  EXPECT_TRUE(store->forget("dentist").empty());
  EXPECT_EQ(store->saveCount(), saves + 1);  // saved also when nothing matched
  EXPECT_EQ(texts(*store), (std::vector<std::string>{"The user likes green tea", "Tovan manages the budget"}));
}

// The user removes Memory.json, or the whole data folder, while the app
// runs: the facts it held are forgotten. The next fact is written alone and
// the list, and so the instructions, drop the removed ones.
TEST_F(MemoryStoreTest, FactsRemovedFromOutsideStayRemoved) {
  for (const bool wholeFolder : {true, false}) {
    SCOPED_TRACE(wholeFolder ? "the data folder" : "the file");
    fs::remove_all(dir_);
    {
      auto earlier = make();
      earlier->add("An old fact from an earlier run");
      earlier->waitForWrites();
    }
    auto store = make();
    store->add("An old fact of this run");
    store->waitForWrites();
    ASSERT_NE(readText(file_).find("An old fact"), std::string::npos);

    fs::remove_all(wholeFolder ? dir_ : file_);
    store->add("A new fact");
    store->waitForWrites();
    const std::string written = readText(file_);
    EXPECT_NE(written.find("A new fact"), std::string::npos) << written;
    EXPECT_EQ(written.find("An old fact"), std::string::npos) << written;
    EXPECT_TRUE(QTest::qWaitFor([&] { return texts(*store) == std::vector<std::string>{"A new fact"}; }, 30000));
    // Told again in other words: a new fact, not an old one kept.
    EXPECT_TRUE(store->add("an old fact of this run"));
    store->waitForWrites();

    // Removed once more, now the file alone: the facts it held go too.
    fs::remove(file_);
    store->add("The newest fact");
    store->waitForWrites();
    const std::string again = readText(file_);
    EXPECT_NE(again.find("The newest fact"), std::string::npos) << again;
    EXPECT_EQ(again.find("A new fact"), std::string::npos) << again;
    EXPECT_TRUE(QTest::qWaitFor([&] { return texts(*store) == std::vector<std::string>{"The newest fact"}; }, 30000));
  }
}

// The user puts a file back by hand while the app runs (an export unpacked
// over the data folder, with or without removing the folder first): the
// next write reads it first and lays the app's own change over it, so what
// was put back stays, a fact edited there keeps its edit, and a fact the
// restore lacks is not written back.
TEST_F(MemoryStoreTest, AFilePutBackByHandIsNotWrittenOver) {
  for (const bool folderRemoved : {false, true}) {
    SCOPED_TRACE(folderRemoved ? "the folder removed, then restored" : "restored over the file");
    fs::remove_all(dir_);
    auto store = make();
    store->add("In the export");
    store->add("Edited in the export");
    store->waitForWrites();
    std::string exported = readText(file_);
    exported.replace(exported.find("Edited in the export"), 20, "Edited by hand");
    store->add("Made after the export");
    store->waitForWrites();

    if (folderRemoved) fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(file_ + ".restoring", std::ios::binary) << exported;
    fs::rename(file_ + ".restoring", file_);
    store->add("Made after the restore");
    store->waitForWrites();
    const std::vector<std::string> expected = {"In the export", "Edited by hand", "Made after the restore"};
    std::vector<std::string> written;
    for (const auto& item : memory::decode(readText(file_))) written.push_back(item.text);
    EXPECT_EQ(written, expected);
    EXPECT_TRUE(QTest::qWaitFor([&] { return texts(*store) == expected; }, 30000)) << ::testing::PrintToString(texts(*store));

    // The next write keeps it so, and so does a new start.
    store->add("Later");
    store->waitForWrites();
    store.reset();
    EXPECT_EQ(texts(*make()),
              (std::vector<std::string>{"In the export", "Edited by hand", "Made after the restore", "Later"}));
  }
}

// Two stores on one file (a second writer): each reads what the other wrote
// before it writes, so neither loses the other's facts or brings back one
// the other forgot.
TEST_F(MemoryStoreTest, TwoStoresOnOneFileLoseNothingOfEachOther) {
  auto first = make();
  auto second = make();
  const auto onDisk = [&] {
    std::vector<std::string> written;
    for (const auto& item : memory::decode(readText(file_))) written.push_back(item.text);
    return written;
  };
  first->add("Mirel likes green tea");
  first->waitForWrites();
  second->add("Tovan plays chess");
  second->waitForWrites();
  first->add("Ana writes poetry");
  first->waitForWrites();
  EXPECT_EQ(onDisk(), (std::vector<std::string>{"Mirel likes green tea", "Tovan plays chess", "Ana writes poetry"}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return texts(*second).size() == 2; }, 30000));
  EXPECT_EQ(second->forget("Mirel green tea"), std::vector<std::string>{"Mirel likes green tea"});
  second->waitForWrites();
  EXPECT_EQ(onDisk(), (std::vector<std::string>{"Tovan plays chess", "Ana writes poetry"}));
  first->add("Dario runs on Sundays");
  first->waitForWrites();
  EXPECT_EQ(onDisk(), (std::vector<std::string>{"Tovan plays chess", "Ana writes poetry", "Dario runs on Sundays"}));
}

TEST_F(MemoryStoreTest, Instructions) {
  auto store = make();
  EXPECT_EQ(store->instructions(), std::nullopt);
  store->add("A");
  store->add("B");
  EXPECT_EQ(store->instructions(),
            "What you know about the user from earlier (use it when it helps; don't recite it):\n- A\n- B");
  enabled_ = false;
  EXPECT_EQ(store->instructions(), std::nullopt);
}

TEST_F(MemoryStoreTest, AnUnreadableFileIsMovedAsideBeforeTheFirstSave) {
  fs::create_directories(dir_);
  const std::string unreadable =
      R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","text":"kept aside","createdAt":"2026-01-31T09:15:00Z"},)"
      R"({"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","text":"no date"}])";
  std::ofstream(file_) << unreadable;
  std::ofstream(file_ + ".unreadable") << "an earlier copy";

  auto store = make();
  EXPECT_TRUE(store->items().empty());
  EXPECT_EQ(readText(file_), unreadable);  // untouched until something is saved

  ::testing::internal::CaptureStderr();
  store->add("New fact");
  store->add("Another");
  store->waitForWrites();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(readText(file_ + ".unreadable.2"), unreadable);
  EXPECT_EQ(readText(file_ + ".unreadable"), "an earlier copy");
  EXPECT_EQ(readText(file_), memory::encode(store->items()));
  EXPECT_NE(log.find("Velmo: Memory.json could not be read; it was moved to Memory.json.unreadable.2"),
            std::string::npos)
      << log;
  EXPECT_FALSE(fs::exists(file_ + ".unreadable.3"));  // moved once only
}

// --- The tools -------------------------------------------------------------------

class MemoryToolsTest : public MemoryStoreTest {
 protected:
  // Runs the tool on a worker thread, as the agent loop does, while this
  // (GUI) thread serves the store.
  ToolResult runOnWorker(const AgentTool& tool, const JSON& arguments) {
    std::optional<ToolResult> result;
    std::exception_ptr error;
    std::atomic<bool> done{false};
    std::thread worker([&] {
      try {
        result = tool.run(arguments, ToolContext{testing::testHome()});
      } catch (...) {
        error = std::current_exception();
      }
      done = true;
    });
    const bool finished = QTest::qWaitFor([&] { return done.load(); }, 30000);
    worker.join();
    EXPECT_TRUE(finished);
    if (error) std::rethrow_exception(error);
    return *result;
  }
  static std::string failure(const AgentTool& tool, const JSON& arguments) {
    try {
      tool.run(arguments, ToolContext{testing::testHome()});
    } catch (const ToolFailure& e) {
      return e.message();
    }
    return "";
  }
};

TEST_F(MemoryToolsTest, Definitions) {
  auto store = make();
  RememberTool remember(*store);
  ForgetTool forget(*store);
  EXPECT_EQ(remember.name(), "remember");
  EXPECT_EQ(forget.name(), "forget");
  EXPECT_FALSE(remember.requiresApproval());
  EXPECT_FALSE(forget.requiresApproval());
  EXPECT_EQ(remember.description(),
            "Save a lasting fact about the user or their work: preferences, people and their roles, projects, how "
            "they like things written. Use it when the user asks you to remember something, or tells you something "
            "clearly worth knowing next time. One short sentence in the third person, e.g. \"Mirel is the user's "
            "manager\". Never save passwords, codes, card numbers or other secrets, or one-off details.");
  EXPECT_EQ(forget.description(),
            "Forget a fact you were told earlier, when the user asks you to forget it or says it's no longer true.");
  const auto schema = [](const char* description) {
    return JSON::object({{"type", "object"},
                         {"properties", JSON::object({{"fact", JSON::object({{"type", "string"},
                                                                             {"description", description}})}})},
                         {"required", JSON::array({"fact"})},
                         {"additionalProperties", false}});
  };
  EXPECT_EQ(remember.parameters(), schema("The fact, as one short sentence."));
  EXPECT_EQ(forget.parameters(), schema("What to forget, in a few words."));
}

TEST_F(MemoryToolsTest, Remember) {
  auto store = make();
  std::vector<ToastNotice> toasts;
  RememberTool remember(*store, [&](const ToastNotice& notice) { toasts.push_back(notice); });

  EXPECT_EQ(runOnWorker(remember, JSON::object({{"fact", "Mirel is my manager "}})).text, "Saved.");
  EXPECT_EQ(texts(*store), std::vector<std::string>{"Mirel is my manager"});
  const std::vector<ToastNotice> expected = {{"Remembered: Mirel is my manager ", "brain", 3}};
  EXPECT_EQ(toasts, expected);

  EXPECT_EQ(runOnWorker(remember, JSON::object({{"fact", "MIREL is my manager"}})).text, "Already known.");
  EXPECT_EQ(runOnWorker(remember, JSON::object({{"fact", "  "}})).text, "Already known.");
  EXPECT_EQ(toasts.size(), 1u);
  EXPECT_EQ(store->items().size(), 1u);

  EXPECT_EQ(failure(remember, JSON::object({{"fact", 5}})), "Missing \"fact\".");
  EXPECT_EQ(failure(remember, JSON::emptyObject()), "Missing \"fact\".");
  EXPECT_EQ(failure(remember, JSON::array({"fact"})), "Missing \"fact\".");
}

TEST_F(MemoryToolsTest, Forget) {
  auto store = make();
  std::vector<ToastNotice> toasts;
  ForgetTool forget(*store, [&](const ToastNotice& notice) { toasts.push_back(notice); });
  store->add("Mirel is my manager");
  store->add("Tovan manages the budget");
  EXPECT_EQ(runOnWorker(forget, JSON::object({{"fact", "my manager"}})).text, "Forgot: Mirel is my manager");

  const auto saves = store->saveCount();
  EXPECT_EQ(runOnWorker(forget, JSON::object({{"fact", "it"}})).text, "Nothing matched.");
  EXPECT_EQ(runOnWorker(forget, JSON::object({{"fact", "the weather"}})).text, "Nothing matched.");
  EXPECT_EQ(store->saveCount(), saves + 1);

  store->add("Budget meeting on Monday");
  EXPECT_EQ(runOnWorker(forget, JSON::object({{"fact", "the budget"}})).text,
            "Forgot: Tovan manages the budget; Budget meeting on Monday");
  EXPECT_EQ(failure(forget, JSON::object({{"fact", JSON()}})), "Missing \"fact\".");
  // The user sees what went, and only when something went.
  const std::vector<ToastNotice> expected = {
      {"Forgot: Mirel is my manager", "brain", 3},
      {"Forgot: Tovan manages the budget; Budget meeting on Monday", "brain", 3}};
  EXPECT_EQ(toasts, expected);
}

// A week of facts and four requests, each about one of them: each removes
// that fact and nothing else.
TEST_F(MemoryToolsTest, EachRequestRemovesOnlyTheFactItNames) {
  auto store = make();
  const std::vector<std::string> week = {
      "Mirel is the user's manager",      "The user's manager prefers short e-mails",
      "The user likes coffee black",      "The user likes hiking on weekends",
      "Tovan is the user's sister",       "The user's sister lives in Malmö",
      "The user works from home on Fridays", "The user's standup is at 10",
  };
  for (const auto& fact : week) store->add(fact);
  ForgetTool forget(*store);
  const std::pair<std::string, std::string> requests[] = {
      {"Mirel is the user's manager", "Mirel is the user's manager"},
      {"likes coffee", "The user likes coffee black"},
      {"Tovan is my sister", "Tovan is the user's sister"},
      {"works from home", "The user works from home on Fridays"},
  };
  std::vector<std::string> left = week;
  for (const auto& [request, fact] : requests) {
    SCOPED_TRACE(request);
    EXPECT_EQ(runOnWorker(forget, JSON::object({{"fact", request}})).text, "Forgot: " + fact);
    std::erase(left, fact);
    EXPECT_EQ(texts(*store), left);
  }
}

TEST_F(MemoryToolsTest, ACancelledRunStopsWaiting) {
  auto store = make();
  ForgetTool forget(*store);
  std::stop_source stop;
  stop.request_stop();
  std::exception_ptr error;
  // The GUI thread is busy (not serving events) while the worker waits.
  std::thread worker([&] {
    try {
      forget.run(JSON::object({{"fact", "anything"}}), ToolContext{testing::testHome(), stop.get_token()});
    } catch (...) {
      error = std::current_exception();
    }
  });
  worker.join();
  ASSERT_TRUE(error);
  EXPECT_THROW(std::rethrow_exception(error), CancellationError);
  QCoreApplication::processEvents();
}

}  // namespace
}  // namespace velmo
