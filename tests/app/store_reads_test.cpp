// Every store reads only a regular file at its path: a FIFO (with no writer),
// a device or a folder there, as the store starts or put there while it
// runs, never holds a read, a save or the end of the store. It is read as
// nothing, named in the log, and kept aside before the store writes a file
// of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QGuiApplication>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "app/meetings/meeting_store.h"
#include "app/providers/usage_store.h"
#include "app/quick/clipboard_store.h"
#include "app/quick/sticky_note_store.h"
#include "app/search/memory_store.h"
#include "platform/pasteboard.h"
#include "platform/user_defaults.h"
#include "platform/workspace.h"
#include "qt/test_home.h"
#include "qt/wait_until.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;
using testing::waitUntil;

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool isRegular(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// One store on its file, as the table drives it.
struct Store {
  // Made on the file, and loaded.
  std::function<void(const std::string& file)> make;
  // A change that is saved, whose saving is awaited.
  std::function<void(const std::string& marker)> change;
  std::function<bool()> isEmpty;
  std::function<void()> end;
  // How a change shows in the file (nothing: as its marker).
  std::function<std::string(const std::string& marker)> shows = {};
};

class StoreReads : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = testing::testHome() + "/reads-" + info->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }

  // The file at `name` as the kinds of non-regular file a user leaves
  // there: the store starts at once, empty, and its first save keeps the
  // thing aside and writes a regular file; then a FIFO put in place of that
  // file while the store runs holds no save either.
  void goThrough(const std::string& name, Store store) {
    struct Kind {
      const char* name;
      std::function<void(const std::string& path)> make;
    };
    const Kind kinds[] = {
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"a link to a device", [](const std::string& path) { fs::create_symlink("/dev/zero", path); }},
        {"a folder", [](const std::string& path) { fs::create_directory(path); }},
    };
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(kind.name);
      const std::string folder = dir_ + "/" + kind.name;
      fs::create_directories(folder);
      const std::string file = folder + "/" + name;
      kind.make(file);
      store.make(file);
      EXPECT_TRUE(store.isEmpty());
      const auto shown = [&](const std::string& marker) { return store.shows ? store.shows(marker) : marker; };
      store.change("after-" + std::string(kind.name));
      EXPECT_TRUE(isRegular(file));
      EXPECT_NE(readText(file).find(shown("after-" + std::string(kind.name))), std::string::npos);
      EXPECT_TRUE(fs::exists(fs::symlink_status(file + ".unreadable"))) << "kept aside";

      fs::remove(file);
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
      store.change("while-running");
      EXPECT_TRUE(isRegular(file));
      EXPECT_NE(readText(file).find(shown("while-running")), std::string::npos);
      store.end();
    }
  }

  std::string dir_;
};

TEST_F(StoreReads, Memory) {
  std::unique_ptr<MemoryStore> store;
  goThrough("Memory.json",
            {[&](const std::string& file) { store = std::make_unique<MemoryStore>(file, [] { return true; }); },
             [&](const std::string& marker) {
               // Told once the fact is on disk: `remember` answers.
               std::atomic<bool> told = false;
               ASSERT_TRUE(store->add(marker, [&](const std::optional<std::string>&) { told = true; }));
               ASSERT_TRUE(waitUntil([&] { return told.load(); }));
             },
             [&] { return store->items().empty(); }, [&] { store.reset(); }});
}

TEST_F(StoreReads, StickyNotes) {
  std::unique_ptr<StickyNoteStore> store;
  goThrough("StickyNotes.json",
            {[&](const std::string& file) {
               store = std::make_unique<StickyNoteStore>(file);
               ASSERT_TRUE(waitUntil([&] { return store->isLoaded(); }));
             },
             [&](const std::string& marker) {
               store->add(marker, StickyNote::Color::blue);
               store->waitForWrites();
             },
             [&] { return store->notes().empty(); }, [&] { store.reset(); }});
}

TEST_F(StoreReads, ClipboardHistory) {
  Pasteboard board;
  InMemoryWorkspace workspace;
  std::unique_ptr<ClipboardStore> store;
  goThrough("Clipboard.json",
            {[&](const std::string& file) {
               store = std::make_unique<ClipboardStore>(file, board, &workspace);
               ASSERT_TRUE(waitUntil([&] { return store->isLoaded(); }));
               store->update(true);
             },
             [&](const std::string& marker) {
               QGuiApplication::clipboard()->setText(QString::fromStdString(marker));
               ASSERT_TRUE(waitUntil([&] { return !store->items().empty() && store->items()[0].text == marker; }));
               store->waitForWrites();
             },
             [&] { return store->items().empty(); }, [&] { store.reset(); }});
}

TEST_F(StoreReads, Usage) {
  std::unique_ptr<UsageStore> store;
  // Each change on a day of its own, named in the file by its date.
  std::map<std::string, int> days;
  const auto dayOf = [&](const std::string& marker) {
    if (!days.contains(marker)) days[marker] = int(days.size()) + 1;
    return dates::fromUnixSeconds(1900000000 + days[marker] * 86400);
  };
  goThrough("Usage.json", {[&](const std::string& file) { store = std::make_unique<UsageStore>(file); },
                           [&](const std::string& marker) {
                             store->record({1, 1, std::nullopt}, Provider::openAI, true, dayOf(marker));
                             store->flush();
                           },
                           [&] { return store->days().empty(); }, [&] { store.reset(); },
                           [&](const std::string& marker) { return UsageStore::dayKey(dayOf(marker)); }});
}

TEST_F(StoreReads, Settings) {
  std::unique_ptr<UserDefaults> defaults;
  goThrough("defaults.json", {[&](const std::string& file) { defaults = std::make_unique<UserDefaults>(file); },
                              [&](const std::string& marker) {
                                defaults->set(marker, DefaultsValue(true));
                                defaults->flush();
                              },
                              [&] { return defaults->persistentDomain().empty(); },
                              [&] { defaults.reset(); }});
}

// Meetings are one file each: what is no regular file is left out of the
// list (and where it is), and named in the log.
TEST_F(StoreReads, Meetings) {
  Meeting meeting;
  meeting.id = "00000000-0000-4000-8000-000000000001";
  meeting.title = "Standup";
  meeting.startedAt = dates::fromUnixSeconds(1741950000);
  MeetingStore::save(dir_, meeting);
  ASSERT_EQ(::mkfifo((dir_ + "/pipe.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ + "/zero.json");
  fs::create_directory(dir_ + "/folder.json");
  ::testing::internal::CaptureStderr();
  const std::vector<Meeting> loaded = MeetingStore::load(dir_);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].id, meeting.id);
  for (const char* name : {"pipe.json", "zero.json", "folder.json"}) {
    EXPECT_NE(log.find("skipped " + dir_ + "/" + name), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir_ + "/" + name))) << "left where it is";
  }
}

}  // namespace
}  // namespace velmo
