#include "app/meetings/meeting_store.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "app/meetings/meeting_notes.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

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

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Meeting fullMeeting() {
  Meeting m;
  m.id = "0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3";
  m.title = "Call in Zoom";
  m.app = "Zoom";
  // Fractions of a second are dropped on writing.
  m.startedAt = dates::fromUnixSeconds(dates::unixSeconds(*dates::parseISO8601("2026-10-21T13:00:00Z")) + 0.75);
  m.endedAt = *dates::parseISO8601("2026-10-21T13:45:10Z");
  m.segments = {{"11111111-2222-4333-8444-555555555555", Meeting::Speaker::you, 2.25,
                 "Let's look at https://example.test/plan \u2014 \u00FCn\u00EFcode"},
                {"66666666-7777-4888-8999-AAAAAAAAAAAA", Meeting::Speaker::others, 3599.6, "Say \"yes\"\nplease"}};
  m.summary = "## Summary\n\nShip it.";
  m.attendees = std::vector<std::string>{"Mirel Ost", "Ana/Lu"};
  m.remindersAdded = true;
  return m;
}

TEST(MeetingStore, WritesTheGoldenFileByteForByteAndPrivately) {
  const std::string dir = folder() + "/deeper/Meetings";
  const Meeting m = fullMeeting();
  MeetingStore::save(dir, m);
  const std::string file = dir + "/0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3.json";
  EXPECT_EQ(read(file), read(std::string(VELMO_TEST_DATA_DIR) + "/meetings/full.json"));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);

  const auto loaded = MeetingStore::load(dir);
  ASSERT_EQ(loaded.size(), 1u);
  Meeting expected = m;
  expected.startedAt = *dates::parseISO8601("2026-10-21T13:00:00Z");
  EXPECT_EQ(loaded[0], expected);  // segment starts keep their precision

  // A bare meeting leaves every absent field out, never null.
  Meeting bare;
  bare.id = "BBBBBBBB-0000-4000-8000-000000000002";
  bare.title = "Meeting";
  bare.startedAt = *dates::parseISO8601("2026-10-20T09:00:00Z");
  MeetingStore::save(dir, bare);
  EXPECT_EQ(read(dir + "/BBBBBBBB-0000-4000-8000-000000000002.json"),
            "{\n  \"id\" : \"BBBBBBBB-0000-4000-8000-000000000002\",\n  \"segments\" : [],\n"
            "  \"startedAt\" : \"2026-10-20T09:00:00Z\",\n  \"title\" : \"Meeting\"\n}");

  MeetingStore::remove(dir, bare.id);
  MeetingStore::remove(dir, bare.id);  // a missing file is no failure
  EXPECT_EQ(MeetingStore::load(dir).size(), 1u);
}

// A damaged file whose times lie beyond any recording still loads, its
// times held at the longest a meeting can run.
TEST(MeetingStore, TimesOutOfRangeAreHeldWithinTheLongestMeeting) {
  const std::string dir = folder();
  const std::string segment = R"({"id":"BBBBBBBB-0000-4000-8000-00000000000%d","speaker":"you","start":%s,"text":"x"})";
  std::string segments;
  const char* starts[] = {"1e19", "-1e19", "1.7e308", "9223372036854775808", "12.5"};
  for (int i = 0; i < 5; ++i) {
    char one[200];
    std::snprintf(one, sizeof one, segment.c_str(), i, starts[i]);
    segments += (i ? "," : "") + std::string(one);
  }
  write(dir + "/far.json", R"({"id":"AAAAAAAA-0000-4000-8000-000000000001","title":"Far","startedAt":"2025-03-01T10:00:00Z","segments":[)" +
                               segments + "]}");
  const auto meetings = MeetingStore::load(dir);
  ASSERT_EQ(meetings.size(), 1u);
  std::vector<double> loaded;
  for (const Meeting::Segment& s : meetings[0].segments) loaded.push_back(s.start);
  EXPECT_EQ(loaded, (std::vector<double>{1e9, -1e9, 1e9, 1e9, 12.5}));
  EXPECT_EQ(meetings[0].transcriptText(),
            "[277777:46:40] You: x\n[0:00] You: x\n[277777:46:40] You: x\n[277777:46:40] You: x\n[0:12] You: x");
}

TEST(MeetingStore, AFileNamedOtherwiseLoadsAndOnlyTheIdsFileIsRemoved) {
  const std::string dir = folder();
  const Meeting m = fullMeeting();
  write(dir + "/odd.json", m.encoded());
  ASSERT_EQ(MeetingStore::load(dir).size(), 1u);
  MeetingStore::remove(dir, m.id);
  EXPECT_EQ(MeetingStore::load(dir).size(), 1u);
  MeetingStore::save(dir, m);
  EXPECT_EQ(MeetingStore::load(dir).size(), 1u);  // two files, one meeting
}

// A sync tool's copies hold the meeting's id under other names: the list
// shows the meeting once, from the id's own file when there is one (the file
// saves and deletions reach), else from the first copy by name, whatever
// order the folder lists them in.
TEST(MeetingStore, CopiesOfAMeetingLoadAsOneFromItsOwnFile) {
  const std::string id = "AAAAAAAA-0000-4000-8000-000000000001";
  const auto titled = [&](const std::string& title) {
    return R"({"id":")" + id + R"(","title":")" + title +
           R"(","startedAt":"2025-03-01T10:00:00Z","segments":[]})";
  };
  const struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // name, title
    const char* shown;
  } cases[] = {
      {"own file and a copy", {{id + ".json", "Own"}, {id + " (conflicted copy).json", "Copy"}}, "Own"},
      {"a copy listed first", {{id + " (2).json", "Copy"}, {id + ".json", "Own"}}, "Own"},
      {"two copies alone", {{"zz.json", "Later name"}, {"aa.json", "First name"}}, "First name"},
      {"identical copies", {{id + ".json", "Same"}, {id + ".sync-conflict.json", "Same"}}, "Same"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = folder();
    for (const auto& [name, title] : c.files) write(dir + "/" + name, titled(title));
    const auto meetings = MeetingStore::load(dir);
    ASSERT_EQ(meetings.size(), 1u);
    EXPECT_EQ(meetings[0].title, c.shown);
  }
}

TEST(MeetingStore, AFailedWriteIsReportedAndKeepsNothingHalfWritten) {
  const std::string dir = folder();
  write(dir + "/file", "x");
  // The folder cannot be made under a plain file (read-only folders do not
  // stop root, who runs the CI).
  EXPECT_THROW(MeetingStore::save(dir + "/file/Meetings", fullMeeting()), MeetingStoreError);

  Meeting bad = fullMeeting();
  bad.segments[0].start = std::numeric_limits<double>::infinity();
  MeetingStore::save(dir, fullMeeting());
  const std::string before = read(MeetingStore::path(dir, bad.id));
  EXPECT_THROW(MeetingStore::save(dir, bad), MeetingStoreError);
  EXPECT_EQ(read(MeetingStore::path(dir, bad.id)), before);
}

TEST(MeetingRendering, ClockForm) {
  const struct {
    double seconds;
    const char* shown;
  } cases[] = {
      {0, "0:00"},        {-5, "0:00"},          {-4000, "0:00"},       {42, "0:42"},
      {42.5, "0:42"},     {43.5, "0:44"},        {725, "12:05"},        {3599.4, "59:59"},
      {3599.6, "60:00"},  {3600, "1:00:00"},     {3725, "1:02:05"},     {36000, "10:00:00"},
      {59.5, "1:00"},     {1e9, "277777:46:40"}, {1e19, "277777:46:40"}, {1e300, "277777:46:40"},
      {std::numeric_limits<double>::infinity(), "277777:46:40"},
  };
  for (const auto& c : cases) EXPECT_EQ(clockForm(c.seconds), c.shown) << c.seconds;
}

TEST(MeetingRendering, TranscriptTextAndMarkdown) {
  Meeting m = fullMeeting();
  m.startedAt = *dates::parseISO8601("2026-10-21T13:00:00Z");
  EXPECT_EQ(m.transcriptText(),
            "[0:02] You: Let's look at https://example.test/plan \u2014 \u00FCn\u00EFcode\n"
            "[60:00] Others: Say \"yes\"\nplease");
  const std::string markdown = m.markdown(dates::now(), "UTC");
  EXPECT_EQ(markdown.substr(0, 16), "# Call in Zoom\n\n");
  EXPECT_NE(markdown.find("October 21, 2026"), std::string::npos) << markdown;
  EXPECT_NE(markdown.find(" \u00B7 Zoom \u00B7 45:10\n\nWith Mirel Ost, Ana/Lu\n\n## Summary\n\nShip it.\n\n"
                          "## Transcript\n\n**You** (0:02): Let's"),
            std::string::npos)
      << markdown;
  EXPECT_TRUE(markdown.ends_with("**Others** (60:00): Say \"yes\"\nplease\n"));

  // Running, no app, empty summary and attendees, no segments.
  Meeting bare;
  bare.title = "Meeting";
  bare.startedAt = *dates::parseISO8601("2026-10-21T13:00:00Z");
  bare.summary = "";
  bare.attendees = std::vector<std::string>{};
  EXPECT_EQ(bare.transcriptText(), "");
  const std::string running = bare.markdown(bare.startedAt + std::chrono::seconds(3725), "UTC");
  EXPECT_TRUE(running.ends_with(" \u00B7 1:02:05\n\n## Transcript\n\n\n")) << running;
  EXPECT_EQ(running.find("With"), std::string::npos);
  bare.endedAt = bare.startedAt - std::chrono::seconds(30);
  EXPECT_TRUE(bare.markdown(dates::now(), "UTC").ends_with(" \u00B7 0:00\n\n## Transcript\n\n\n"));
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

// Runs the GUI thread's queued calls until `done` holds (or a minute passed).
template <class Condition>
bool processUntil(Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents();
    QThread::msleep(2);
  }
  return done();
}

TEST(MeetingNotes, RenamesAndDeletesInTheListAndOnDisk) {
  const std::string dir = folder();
  const std::string a = "AAAAAAAA-0000-4000-8000-000000000001";
  const std::string b = "BBBBBBBB-0000-4000-8000-000000000002";
  write(MeetingStore::path(dir, a), meeting(a, "2025-03-01T10:00:00Z"));
  write(MeetingStore::path(dir, b), meeting(b, "2025-03-05T10:00:00Z"));
  MeetingNotes notes(dir);
  ASSERT_TRUE(processUntil([&] { return !notes.isLoading(); }));

  notes.rename(a, "");  // an empty title is stored too
  notes.rename("CCCCCCCC-0000-4000-8000-000000000003", "Nobody");
  EXPECT_EQ(notes.meetings()->at(1).title, "");
  notes.flush();
  EXPECT_EQ(MeetingStore::load(dir).at(1).title, "");

  // A rename still queued when the meeting is deleted never brings it back.
  notes.rename(b, "Renamed");
  notes.remove(b);
  notes.flush();
  ASSERT_EQ(notes.meetings()->size(), 1u);
  EXPECT_EQ(notes.meetings()->at(0).id, a);
  EXPECT_FALSE(fs::exists(MeetingStore::path(dir, b)));
  Meeting late = fullMeeting();
  late.id = b;
  notes.save(late);
  notes.flush();
  EXPECT_FALSE(fs::exists(MeetingStore::path(dir, b)));
  EXPECT_FALSE(notes.lastError());
}

TEST(MeetingNotes, AWriteThatFailsIsShownAsTheLastError) {
  const std::string dir = folder();
  write(dir + "/file", "x");
  MeetingNotes notes(dir + "/file/Meetings");
  ASSERT_TRUE(processUntil([&] { return !notes.isLoading(); }));
  int changes = 0;
  QObject::connect(&notes, &MeetingNotes::lastErrorChanged, [&] { ++changes; });
  notes.save(fullMeeting());
  notes.flush();
  ASSERT_TRUE(processUntil([&] { return notes.lastError().has_value(); }));
  EXPECT_TRUE(notes.lastError()->starts_with("Couldn't save the meeting notes: ")) << *notes.lastError();
  EXPECT_GT(notes.lastError()->size(), std::string("Couldn't save the meeting notes: ").size());
  EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace velmo
