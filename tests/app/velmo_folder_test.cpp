#include "app/foundation/velmo_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/foundation/async_wait.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;

// Points XDG_DATA_HOME elsewhere for one test and puts it back after, so the
// other tests of this process (in any order) see the test home's folder.
class ScopedDataHome {
 public:
  explicit ScopedDataHome(const std::string& path) {
    if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old;
    setenv("XDG_DATA_HOME", path.c_str(), 1);
  }
  ~ScopedDataHome() {
    if (old_) {
      setenv("XDG_DATA_HOME", old_->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
  }
  ScopedDataHome(const ScopedDataHome&) = delete;
  ScopedDataHome& operator=(const ScopedDataHome&) = delete;

 private:
  std::optional<std::string> old_;
};

unsigned modeOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

TEST(VelmoFolder, NamesAndCreatesFolders) {
  const std::string base = testing::testHome() + "/data/Velmo";
  fs::remove_all(base);

  EXPECT_EQ(VelmoFolder::url(), base);
  EXPECT_TRUE(fs::is_directory(base));

  fs::remove_all(base);
  // A file name: only the data folder is made, never the file.
  EXPECT_EQ(VelmoFolder::url("Usage.json"), base + "/Usage.json");
  EXPECT_TRUE(fs::is_directory(base));
  EXPECT_FALSE(fs::exists(base + "/Usage.json"));

  // A name without an extension is a subfolder.
  EXPECT_EQ(VelmoFolder::url("Skills"), base + "/Skills");
  EXPECT_TRUE(fs::is_directory(base + "/Skills"));
  // Twice is harmless.
  EXPECT_EQ(VelmoFolder::url("Skills"), base + "/Skills");
}

// Chats, meetings and clipboard history live here: the folder and what it
// makes are the user's alone, also when an older version left it open.
TEST(VelmoFolder, TheFolderIsPrivate) {
  const std::string base = testing::testHome() + "/data/Velmo";
  fs::remove_all(base);
  VelmoFolder::url("Meetings");
  EXPECT_EQ(modeOf(base), 0700u);
  EXPECT_EQ(modeOf(base + "/Meetings"), 0700u);

  ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
  VelmoFolder::url("Usage.json");
  EXPECT_EQ(modeOf(base), 0700u);
}

TEST(VelmoFolder, AtStartTheDataAndSettingsFoldersBecomePrivate) {
  const std::string root = testing::testHome() + "/start";
  fs::remove_all(root);
  const std::string data = root + "/data/Velmo", config = root + "/config/Velmo";
  fs::create_directories(data + "/History");
  fs::create_directories(config);
  for (const std::string& folder : {data, data + "/History", config}) ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  const std::string chat = data + "/History/0A1B2C3D-0000-4000-8000-00000000ABCD.json";
  const std::string settings = config + "/defaults.json";
  const std::string leftOver = config + "/.defaults.json.Qw3rTy7uI0pA.tmp";
  for (const std::string& file : {chat, settings, leftOver}) {
    std::ofstream(file) << "{}";
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  }
  const auto longAgo = std::filesystem::file_time_type::clock::now() - VelmoFolder::temporaryAge * 2;
  fs::last_write_time(leftOver, longAgo);

  ScopedDataHome home(root + "/data");
  const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
  const std::optional<std::string> savedConfig = oldConfig ? std::optional<std::string>(oldConfig) : std::nullopt;
  setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  VelmoFolder::makePrivateAtStart();
  if (savedConfig) {
    setenv("XDG_CONFIG_HOME", savedConfig->c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
  // The two folders at once; what is in them once the walk of its own thread
  // has ended.
  EXPECT_EQ(modeOf(data), 0700u);
  EXPECT_EQ(modeOf(config), 0700u);
  ASSERT_TRUE(waitForDetachedWork(std::chrono::seconds(60)));

  for (const std::string& folder : {data, data + "/History", config}) EXPECT_EQ(modeOf(folder), 0700u) << folder;
  EXPECT_EQ(modeOf(chat), 0600u);
  EXPECT_EQ(modeOf(settings), 0600u);
  EXPECT_FALSE(fs::exists(leftOver));
}

TEST(VelmoFolder, FollowsTheDataHomeOnEveryCall) {
  const std::string other = testing::testHome() + "/other-data";
  ScopedDataHome home(other);
  EXPECT_EQ(VelmoFolder::url("Meetings"), other + "/Velmo/Meetings");
  EXPECT_TRUE(fs::is_directory(other + "/Velmo/Meetings"));
}

TEST(VelmoFolder, AFolderThatCannotBeMadeIsNotReported) {
  const std::string blocked = testing::testHome() + "/blocked";
  fs::create_directories(blocked);
  { std::ofstream(blocked + "/Velmo") << "a file"; }
  ScopedDataHome home(blocked);
  EXPECT_EQ(VelmoFolder::url("Clipboard.json"), blocked + "/Velmo/Clipboard.json");
}

}  // namespace
}  // namespace velmo
