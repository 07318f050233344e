#include "app/meetings/meeting_store.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/meetings/meeting_notes.h"
#include "qt/test_home.h"

namespace velmo {
namespace {

namespace fs = std::filesystem;

std::string folder() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string dir = testing::testHome() + "/meetings-" + info->name();
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string meeting(const std::string& id, const std::string& started, const std::string& extra = "",
                    const std::string& speaker = "you") {
  return R"({"id":")" + id + R"(","title":"T )" + id.substr(0, 1) + R"(","startedAt":")" + started +
         R"(","segments":[{"id":"BBBBBBBB-0000-4000-8000-000000000001","speaker":")" + speaker +
         R"(","start":2.25,"text":"Hi"}])" + extra + "}";
}

TEST(MeetingStore, LoadsReadableFilesNewestFirst) {
  const std::string dir = folder();
  write(dir + "/a.json", meeting("AAAAAAAA-0000-4000-8000-000000000001", "2025-03-01T10:00:00Z"));
  write(dir + "/b.json", meeting("bbbbbbbb-0000-4000-8000-000000000002", "2025-03-05T10:00:00Z",
                                 R"(,"summary":null,"app":"Zoom","endedAt":"2025-03-05T11:00:00Z","attendees":["Mirel"],"remindersAdded":true,"future":1)"));
  // Not read: another extension, a capitalised speaker, a fractional date, a missing title.
  write(dir + "/c.JSON", meeting("CCCCCCCC-0000-4000-8000-000000000003", "2025-03-09T10:00:00Z"));
  write(dir + "/d.json", meeting("DDDDDDDD-0000-4000-8000-000000000004", "2025-03-09T10:00:00Z", "", "Others"));
  write(dir + "/e.json", meeting("EEEEEEEE-0000-4000-8000-000000000005", "2025-03-09T10:00:00.5Z"));
  write(dir + "/f.json", R"({"id":"FFFFFFFF-0000-4000-8000-000000000006","startedAt":"2025-03-09T10:00:00Z","segments":[]})");
  write(dir + "/g.json", "not json");
  const auto meetings = MeetingStore::load(dir);
  ASSERT_EQ(meetings.size(), 2u);
  EXPECT_EQ(meetings[0].id, "BBBBBBBB-0000-4000-8000-000000000002");
  EXPECT_EQ(meetings[0].app, "Zoom");
  EXPECT_EQ(meetings[0].summary, std::nullopt);
  EXPECT_EQ(meetings[0].attendees, std::vector<std::string>{"Mirel"});
  EXPECT_EQ(meetings[0].remindersAdded, true);
  EXPECT_EQ(meetings[1].segments.at(0).start, 2.25);
  EXPECT_EQ(meetings[1].segments.at(0).speaker, Meeting::Speaker::you);
  EXPECT_TRUE(MeetingStore::load(dir + "/missing").empty());
}

TEST(MeetingNotes, PublishesTheListOnTheGuiThread) {
  const std::string dir = folder();
  write(dir + "/a.json", meeting("AAAAAAAA-0000-4000-8000-000000000001", "2025-03-01T10:00:00Z"));
  MeetingNotes notes(dir);
  int changes = 0;
  QObject::connect(&notes, &MeetingNotes::meetingsChanged, [&] { ++changes; });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (notes.isLoading() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents();
    QThread::msleep(2);
  }
  EXPECT_FALSE(notes.isLoading());
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(notes.meetings()->size(), 1u);
}

}  // namespace
}  // namespace velmo
