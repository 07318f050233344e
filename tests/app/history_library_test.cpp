// The saved chats: the library's list over the history folder.
#include "app/history/history_library.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;

std::string freshFolder() {
  static int counter = 0;
  const std::string folder = testing::testHome() + "/library-" + std::to_string(++counter) + "/History";
  fs::remove_all(folder);
  return folder;
}

std::string idFor(int n) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "00000000-0000-4000-8000-%012d", n);
  return buffer;
}

ConversationRecord chat(int n, std::string prompt, std::string response = "An answer",
                        std::optional<std::string> app = std::nullopt) {
  ConversationRecord record;
  record.id = idFor(n);
  record.created = dates::fromUnixSeconds(1741950000 + n);
  record.updated = dates::fromUnixSeconds(1741950000 + n * 60);
  record.appName = std::move(app);
  record.turns = {ConversationRecord::Turn{std::move(prompt), std::move(response)}};
  return record;
}

std::vector<std::string> ids(const HistoryLibrary& library) {
  std::vector<std::string> out;
  for (const auto& record : library.records()) out.push_back(record.id);
  return out;
}

// Waits until the library has read its folder and every queued file job has
// posted what it changes.
void settle(HistoryLibrary& library) {
  ASSERT_TRUE(QTest::qWaitFor([&] { return library.isLoaded(); }, 10000));
  library.waitForWrites();
  // The last job posts its list change just before it reports done.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
}

void writeText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const std::string& path) { return file_io::readFile(path); }

TEST(HistoryLibrary, ReadsTheFolderInTheBackgroundNewestFirst) {
  const std::string folder = freshFolder();
  HistoryStore store(folder);
  store.save(chat(1, "Oldest"));
  store.save(chat(3, "Newest"));
  store.save(chat(2, "Middle"));
  HistoryLibrary library(folder);
  QSignalSpy loaded(&library, &HistoryLibrary::loaded);
  // Nothing was read on this thread.
  EXPECT_FALSE(library.isLoaded());
  EXPECT_TRUE(library.records().empty());
  settle(library);
  EXPECT_EQ(loaded.count(), 1);
  EXPECT_EQ(ids(library), (std::vector<std::string>{idFor(3), idFor(2), idFor(1)}));
  ASSERT_NE(library.record(idFor(2)), nullptr);
  EXPECT_EQ(library.record(idFor(2))->title(), "Middle");
  EXPECT_EQ(library.record(idFor(9)), nullptr);
}

TEST(HistoryLibrary, KeepsFilesItCannotReadAndFilesOfANewerVersion) {
  const std::string folder = freshFolder();
  HistoryStore(folder).save(chat(1, "Mine"));
  // A half-written file, bytes that are no text at all, a chat of a newer
  // version with fields this one doesn't know (listed), and one with a chart
  // kind this one can't draw (skipped).
  const std::map<std::string, std::string> others = {
      {folder + "/" + idFor(2) + ".json", R"({"id": ")" + idFor(2) + R"(", "created": "2025-03-14T09:00)"},
      {folder + "/" + idFor(3) + ".json", std::string("\xff\xfe\x00\x01garbage", 11)},
      {folder + "/" + idFor(4) + ".json",
       R"({"id": ")" + idFor(4) + R"(", "created": "2025-03-14T09:00:00Z", "updated": "2025-03-14T12:00:00Z",
           "pinned": true, "folder": {"name": "Work"},
           "turns": [{"prompt": "From the future", "response": "Hi", "citations": [], "reasoning": "…"}]})"},
      {folder + "/" + idFor(5) + ".json",
       R"({"id": ")" + idFor(5) + R"(", "created": "2025-03-14T09:00:00Z", "updated": "2025-03-14T11:00:00Z",
           "turns": [{"prompt": "Scatter", "response": "", "citations": [],
                      "charts": [{"title": "", "kind": "scatter", "labels": ["a"], "series": []}]}]})"},
  };
  for (const auto& [path, bytes] : others) writeText(path, bytes);

  HistoryLibrary library(folder);
  settle(library);
  EXPECT_EQ(ids(library), (std::vector<std::string>{idFor(4), idFor(1)}));
  EXPECT_EQ(library.record(idFor(4))->title(), "From the future");

  // Saving and deleting other chats leaves every one of those files as it was.
  library.save(chat(6, "New"));
  library.deleteRecord(idFor(1));
  settle(library);
  EXPECT_EQ(ids(library), (std::vector<std::string>{idFor(6), idFor(4)}));
  for (const auto& [path, bytes] : others) EXPECT_EQ(readText(path), bytes) << path;
  EXPECT_FALSE(fs::exists(folder + "/" + idFor(1) + ".json"));
}

TEST(HistoryLibrary, SavingPutsTheChatFirstAndNeverTwice) {
  const std::string folder = freshFolder();
  HistoryStore(folder).save(chat(1, "First"));
  HistoryStore(folder).save(chat(2, "Second"));
  HistoryLibrary library(folder);
  settle(library);
  QSignalSpy changes(&library, &HistoryLibrary::recordsChanged);

  library.save(chat(3, "Third"));
  settle(library);
  EXPECT_EQ(ids(library), (std::vector<std::string>{idFor(3), idFor(2), idFor(1)}));

  ConversationRecord again = chat(1, "First, continued");
  again.turns.push_back(ConversationRecord::Turn{"More", "Yes"});
  library.save(again);
  settle(library);
  EXPECT_EQ(ids(library), (std::vector<std::string>{idFor(1), idFor(3), idFor(2)}));
  EXPECT_EQ(library.records().front().turns.size(), 2u);
  EXPECT_EQ(changes.count(), 2);
  // And on disk.
  EXPECT_EQ(HistoryStore(folder).loadAll().size(), 3u);
}

TEST(HistoryLibrary, AFailedSaveIsLoggedAndLeavesTheList) {
  const std::string parent = testing::testHome() + "/library-blocked";
  fs::remove_all(parent);
  // The History folder cannot be made: a file stands where its parent should be.
  writeText(parent, "a file, not a folder");
  HistoryLibrary library(parent + "/History");
  settle(library);
  ::testing::internal::CaptureStderr();
  library.save(chat(1, "Lost"));
  settle(library);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(library.records().empty());
  EXPECT_EQ(log.rfind("Velmo: couldn't save history: ", 0), 0u) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

// A sync tool's conflict copy of a chat, there at the start or made while
// the app runs: deleted with the chat, which then stays deleted at the next
// start.
TEST(HistoryLibrary, ADeletedChatStaysDeletedWhenASecondFileHeldIt) {
  for (const bool afterStart : {false, true}) {
    SCOPED_TRACE(afterStart ? "copied after the start" : "copied before the start");
    const std::string folder = freshFolder();
    HistoryStore store(folder);
    store.save(chat(1, "Keep"));
    store.save(chat(2, "Drop"));
    const auto copy = [&] {
      fs::copy_file(folder + "/" + idFor(2) + ".json",
                    folder + "/" + idFor(2) + ".sync-conflict-20250314-101500-QWERTY1.json");
    };
    if (!afterStart) copy();
    {
      HistoryLibrary library(folder);
      settle(library);
      ASSERT_EQ(ids(library), (std::vector<std::string>{idFor(2), idFor(1)}));
      if (afterStart) copy();
      library.deleteRecord(idFor(2));
      settle(library);
    }
    HistoryLibrary later(folder);
    settle(later);
    EXPECT_EQ(ids(later), std::vector<std::string>{idFor(1)});
  }
}

// The user removes the History folder while the app runs: the next save
// takes the removed chats out of the list, and a chat that goes on keeps only
// the turns that came after.
TEST(HistoryLibrary, ChatsRemovedFromOutsideLeaveTheListAtTheNextSave) {
  const std::string folder = freshFolder();
  HistoryStore store(folder);
  store.save(chat(1, "Old one"));
  store.save(chat(2, "Old two"));
  HistoryLibrary library(folder);
  settle(library);
  ASSERT_EQ(ids(library), (std::vector<std::string>{idFor(2), idFor(1)}));

  fs::remove_all(folder);
  auto goingOn = chat(2, "Old two");
  goingOn.turns.push_back(ConversationRecord::Turn{"New question", "New answer"});
  library.save(goingOn);
  library.save(chat(3, "New three"));
  settle(library);
  EXPECT_EQ(ids(library), (std::vector<std::string>{idFor(3), idFor(2)}));
  ASSERT_NE(library.record(idFor(2)), nullptr);
  EXPECT_EQ(library.record(idFor(2))->turns.size(), 1u);
  const std::string text = readText(folder + "/" + idFor(2) + ".json");
  EXPECT_EQ(text.find("Old two"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(folder + "/" + idFor(1) + ".json"));
}

TEST(HistoryLibrary, DeletingTakesTheChatOutAtOnceAndASaveAskedBeforeNeverBringsItBack) {
  const std::string folder = freshFolder();
  HistoryLibrary library(folder);
  settle(library);
  library.save(chat(1, "Keep"));
  library.save(chat(2, "Drop"));
  settle(library);
  ASSERT_EQ(ids(library), (std::vector<std::string>{idFor(2), idFor(1)}));

  // A save still on its way, then the delete: the list changes at once…
  library.save(chat(2, "Drop, edited"));
  library.deleteRecord(idFor(2));
  EXPECT_EQ(ids(library), (std::vector<std::string>{idFor(1)}));
  // …and the save that finishes afterwards doesn't bring the chat back.
  settle(library);
  EXPECT_EQ(ids(library), (std::vector<std::string>{idFor(1)}));
  EXPECT_FALSE(fs::exists(folder + "/" + idFor(2) + ".json"));
  // Saved again after the delete, it is back.
  library.save(chat(2, "Drop, once more"));
  settle(library);
  EXPECT_EQ(ids(library), (std::vector<std::string>{idFor(2), idFor(1)}));

  // A chat whose file can't be removed (or is gone) leaves the list anyway.
  fs::remove(folder + "/" + idFor(1) + ".json");
  library.deleteRecord(idFor(1));
  settle(library);
  EXPECT_EQ(ids(library), (std::vector<std::string>{idFor(2)}));
}

TEST(HistoryLibrary, DeletesAndSavesBeforeTheFolderIsReadWin) {
  const std::string folder = freshFolder();
  HistoryStore store(folder);
  store.save(chat(1, "On disk"));
  store.save(chat(2, "On disk too"));
  ConversationRecord edited = chat(2, "Edited");
  HistoryLibrary library(folder);
  // Before the folder's records arrive.
  library.deleteRecord(idFor(1));
  library.save(edited);
  settle(library);
  ASSERT_EQ(ids(library), (std::vector<std::string>{idFor(2)}));
  EXPECT_EQ(library.records()[0].title(), "Edited");
}

TEST(HistoryLibrary, DeletingEverythingEmptiesTheListAndTheFolderButNothingElse) {
  const std::string folder = freshFolder();
  HistoryStore(folder).save(chat(1, "One"));
  writeText(folder + "/notes.txt", "mine");
  HistoryLibrary library(folder);
  settle(library);
  library.save(chat(2, "Two"));
  library.deleteAll();
  EXPECT_TRUE(library.records().empty());
  settle(library);
  EXPECT_TRUE(library.records().empty());
  EXPECT_TRUE(HistoryStore(folder).loadAll().empty());
  EXPECT_TRUE(fs::exists(folder + "/notes.txt"));
}

TEST(HistoryLibrary, SearchFindsWhatMatchesFinds) {
  const std::string folder = freshFolder();
  HistoryLibrary library(folder);
  settle(library);
  library.save(chat(1, "Plan the trip to Malmö", "Take the train", "Firefox"));
  library.save(chat(2, "Café menu", "Coffee and buns"));
  library.save(chat(3, "Untitled thoughts", "IMPORTANT notes", "Text Editor"));
  settle(library);
  // Newest first: 3, 2, 1.
  struct Case {
    std::string query;
    std::vector<std::size_t> expected;
  };
  const std::vector<Case> cases = {
      {"", {0, 1, 2}},
      {" \n\t ", {0, 1, 2}},
      {"malmo", {2}},
      {"MALMÖ", {2}},
      {"cafe", {1}},
      {"important", {0}},
      {"firefox", {2}},
      {"editor", {0}},
      {"  train ", {2}},
      // Never across the end of one field and the start of the next.
      {"buns\nCafé", {}},
      {"menuCoffee", {}},
      {"nothing like it", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(library.search(c.query), c.expected) << "query: " << c.query;
    for (std::size_t i = 0; i < library.records().size(); ++i) {
      const bool listed = std::find(c.expected.begin(), c.expected.end(), i) != c.expected.end();
      EXPECT_EQ(library.records()[i].matches(c.query), listed) << c.query << " / " << i;
    }
  }
}

}  // namespace
}  // namespace velmo
