#include "app/search/folder_index.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/foundation/app_settings.h"
#include "document_fixtures.h"
#include "ordinary_user.h"
#include "platform/user_defaults.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;

class FolderIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = testing::testHome() + "/folders-" + info->name();
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string put(const std::string& relative, const std::string& bytes) const {
    const fs::path path = fs::path(root_) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  std::string folder(const std::string& relative) const {
    fs::create_directories(fs::path(root_) / relative);
    return (fs::path(root_) / relative).string();
  }
  std::unique_ptr<FolderIndex> make() {
    return std::make_unique<FolderIndex>([this] { return list_; });
  }
  // Waits until no worker runs and every result it posted was applied.
  // Waits until the index is idle with every queued call delivered. A worker
  // posts its result before it reports done, so after an idle check one more
  // delivery round brings that result in (and may start the next worker);
  // idle after three rounds in a row means the chain has run out.
  static void settle(FolderIndex& index) {
    int idleRounds = 0;
    for (int round = 0; round < 300 && idleRounds < 3; ++round) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return !index.busy(); }, 60000));
      QCoreApplication::sendPostedEvents();
      idleRounds = index.busy() ? 0 : idleRounds + 1;
    }
  }
  static std::set<std::string> titles(const FolderIndex& index) {
    std::set<std::string> out;
    for (const auto& passage : index.passages()) out.insert(passage.title);
    return out;
  }

  std::string root_;
  std::vector<std::string> list_;
};

TEST_F(FolderIndexTest, FirstReadShowsReadingAndPublishesOnce) {
  put("docs/a.md", "Alpha");
  put("docs/sub/b.txt", "Beta");
  put("docs/report.docx", test::docxPackage(test::documentXML({"Word"})));
  put("docs/auth.json", R"({"key":"secret"})");
  list_ = {root_ + "/docs"};
  auto index = make();
  QSignalSpy published(index.get(), &FolderIndex::published);
  index->refresh();
  EXPECT_TRUE(index->isReading());
  settle(*index);
  EXPECT_FALSE(index->isReading());
  EXPECT_EQ(published.count(), 1);
  EXPECT_EQ(index->version(), 1u);
  EXPECT_EQ(index->fileCount(), 3);
  EXPECT_EQ(titles(*index), (std::set<std::string>{"a.md", "b.txt", "report.docx"}));
  EXPECT_TRUE(index->lastSignature().has_value());
}

// A document that gave no text for a reason that passes (no permission to
// an ordinary user, its reader not installed yet) keeps its date and size
// when it passes: the next refresh ("Read Again", the timer's) reads it.
TEST_F(FolderIndexTest, ADocumentThatGaveNoTextIsReadOnceItCanBe) {
  const test::OrdinaryUserFiles ordinaryUser;
  const std::string savedPath = std::getenv("PATH");
  const std::string noPrograms = folder("no-programs");
  struct Case {
    const char* what;
    std::string name;
    std::string bytes;
    std::function<void(const std::string& path)> block;
    std::function<void(const std::string& path)> free;
  };
  const std::vector<Case> cases = {
      {"no permission", "locked.txt", "zebra quartzite",
       [](const std::string& path) { fs::permissions(path, fs::perms::none); },
       [](const std::string& path) { fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write); }},
      {"no PDF reader", "paper.pdf", test::pdfDocument({"zebra quartzite"}),
       [&](const std::string&) { ::setenv("PATH", noPrograms.c_str(), 1); },
       [&](const std::string&) { ::setenv("PATH", savedPath.c_str(), 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_ + "/docs");
    put("docs/plain.md", "Alpha");
    const std::string path = put("docs/" + c.name, c.bytes);
    c.block(path);
    list_ = {root_ + "/docs"};
    auto index = make();
    index->refresh();
    settle(*index);
    ASSERT_EQ(index->fileCount(), 1);
    EXPECT_EQ(titles(*index), std::set<std::string>{"plain.md"});

    c.free(path);
    index->refresh();
    settle(*index);
    EXPECT_EQ(index->fileCount(), 2);
    EXPECT_EQ(titles(*index), (std::set<std::string>{"plain.md", c.name}));
    EXPECT_EQ(index->version(), 2u);
    // Everything read: nothing more to read again.
    index->refresh();
    settle(*index);
    EXPECT_EQ(index->version(), 2u);
  }
}

TEST_F(FolderIndexTest, RereadsOnlyWhenFilesChange) {
  put("docs/a.md", "Alpha");
  list_ = {root_ + "/docs"};
  auto index = make();
  index->refresh();
  settle(*index);
  ASSERT_EQ(index->version(), 1u);
  const auto snapshot = index->snapshot();

  QSignalSpy reading(index.get(), &FolderIndex::isReadingChanged);
  index->refresh();  // unchanged: nothing read, nothing shown
  EXPECT_FALSE(index->isReading());
  settle(*index);
  list_.push_back(folder("empty"));  // an empty folder does not change the signature
  index->refresh();
  settle(*index);
  EXPECT_EQ(index->version(), 1u);
  EXPECT_EQ(index->snapshot(), snapshot);
  EXPECT_EQ(reading.count(), 0);

  put("docs/new.txt", "New");
  index->refresh();
  EXPECT_FALSE(index->isReading());  // later reads run quietly
  settle(*index);
  EXPECT_EQ(index->version(), 2u);
  EXPECT_EQ(titles(*index), (std::set<std::string>{"a.md", "new.txt"}));
  EXPECT_EQ(reading.count(), 0);
}

// The user removes a watched folder while the app runs, later puts it back
// with other files, then removes one of them: each refresh shows the folder
// as it is then.
TEST_F(FolderIndexTest, AWatchedFolderRemovedAndPutBackIsFollowed) {
  put("docs/a.md", "Alpha");
  list_ = {root_ + "/docs"};
  auto index = make();
  const auto refreshed = [&] {
    index->refresh();
    settle(*index);
    return titles(*index);
  };
  ASSERT_EQ(refreshed(), std::set<std::string>{"a.md"});
  fs::remove_all(root_ + "/docs");
  EXPECT_EQ(refreshed(), std::set<std::string>{});
  EXPECT_EQ(index->fileCount(), 0);
  put("docs/a.md", "Alpha, written again");
  put("docs/b.md", "Beta");
  EXPECT_EQ(refreshed(), (std::set<std::string>{"a.md", "b.md"}));
  fs::remove(root_ + "/docs/b.md");
  EXPECT_EQ(refreshed(), std::set<std::string>{"a.md"});
}

TEST_F(FolderIndexTest, AnEmptyListClearsEverything) {
  put("docs/a.md", "Alpha");
  list_ = {root_ + "/docs"};
  auto index = make();
  index->refresh();
  settle(*index);
  ASSERT_EQ(index->fileCount(), 1);

  list_.clear();
  QSignalSpy published(index.get(), &FolderIndex::published);
  index->refresh();
  EXPECT_TRUE(index->passages().empty());
  EXPECT_EQ(index->fileCount(), 0);
  EXPECT_EQ(index->version(), 2u);
  EXPECT_EQ(index->lastSignature(), std::nullopt);
  EXPECT_FALSE(index->isReading());
  index->refresh();  // still empty: nothing changes
  settle(*index);
  EXPECT_EQ(index->version(), 2u);
  EXPECT_EQ(published.count(), 1);
}

TEST_F(FolderIndexTest, AListEmptiedRightAfterAReadIsReadAfreshWhenItComesBack) {
  put("docs/a.md", "Alpha");
  list_ = {root_ + "/docs"};
  auto index = make();
  index->refresh();
  ASSERT_TRUE(QTest::qWaitFor([&] { return index->version() == 1; }, 60000));
  list_.clear();
  index->refresh();
  settle(*index);
  EXPECT_EQ(index->lastSignature(), std::nullopt);

  list_ = {root_ + "/docs"};
  index->refresh();
  EXPECT_TRUE(index->isReading());
  settle(*index);
  EXPECT_EQ(titles(*index), std::set<std::string>{"a.md"});
}

// Waits until a program has read the file `name` in the folder `watch`
// follows (IN_CLOSE_NOWRITE) and closed it again.
bool closedAfterReading(int watch, const std::string& name) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  alignas(inotify_event) char buffer[8192];
  while (std::chrono::steady_clock::now() < limit) {
    pollfd ready{watch, POLLIN, 0};
    if (::poll(&ready, 1, 1000) <= 0) continue;
    const ssize_t got = ::read(watch, buffer, sizeof buffer);
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0 && name == event->name) return true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return false;
}

TEST_F(FolderIndexTest, AFileSavedWhileTheFoldersAreReadIsReadByTheNextRefresh) {
  for (int i = 0; i < 2500; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "docs/doc%05d.txt", i);
    put(name, "plain words of file " + std::to_string(i));
  }
  list_ = {root_ + "/docs"};
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, (root_ + "/docs").c_str(), IN_CLOSE_NOWRITE), 0);
  auto index = make();
  index->refresh();
  // The read has taken the first file and goes on with the other 2,499
  // when the user saves that file.
  ASSERT_TRUE(closedAfterReading(watch, "doc00000.txt"));
  put("docs/doc00000.txt", "zebra quartzite, written while the folder was read");
  ::close(watch);
  settle(*index);
  ASSERT_EQ(index->fileCount(), 2500);

  for (int i = 0; i < 3; ++i) {
    index->refresh();
    settle(*index);
  }
  const auto& passages = index->passages();
  EXPECT_TRUE(std::any_of(passages.begin(), passages.end(), [](const FolderIndex::Passage& p) {
    return p.text.find("quartzite") != std::string::npos;
  }));
}

TEST_F(FolderIndexTest, ANewerRefreshSupersedesAnOlderOne) {
  put("one/a.md", "Alpha");
  put("two/b.md", "Beta");
  list_ = {root_ + "/one"};
  auto index = make();
  QSignalSpy published(index.get(), &FolderIndex::published);
  index->refresh();
  list_ = {root_ + "/two"};
  index->refresh();
  settle(*index);
  EXPECT_EQ(published.count(), 1);
  EXPECT_EQ(titles(*index), std::set<std::string>{"b.md"});
}

TEST_F(FolderIndexTest, FollowsTheSettingWithHomeFoldersExpanded) {
  put("docs/a.md", "Alpha");
  AppSettings settings(UserDefaults(root_ + "/defaults.json"), testing::testHome());
  FolderIndex index([&] { return settings.watchedFolders(); });
  QSignalSpy published(&index, &FolderIndex::published);
  index.follow(settings);  // an empty list: nothing to read
  settle(index);
  EXPECT_EQ(published.count(), 0);

  const std::string relative = fs::relative(root_ + "/docs", testing::testHome()).string();
  settings.setWatchedFolders({"~/" + relative});
  settle(index);
  EXPECT_EQ(published.count(), 1);
  ASSERT_EQ(index.passages().size(), 1u);
  EXPECT_EQ(index.passages()[0].url, root_ + "/docs/a.md");
  EXPECT_TRUE(index.passages()[0].detail.starts_with("~/" + relative + " \u00B7 ")) << index.passages()[0].detail;

  settings.setWatchedFolders({});
  settle(index);
  EXPECT_EQ(published.count(), 2);
  EXPECT_TRUE(index.passages().empty());
}

TEST_F(FolderIndexTest, EndingWhileReadingStopsTheReaders) {
  for (int i = 0; i < 300; ++i) put("docs/" + std::to_string(i) + ".txt", std::string(20000, 'x'));
  list_ = {root_ + "/docs"};
  auto index = make();
  index->refresh();
  const auto started = std::chrono::steady_clock::now();
  index.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  QCoreApplication::processEvents();
}

}  // namespace
}  // namespace velmo
