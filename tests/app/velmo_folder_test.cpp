#include "app/foundation/velmo_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "qt/test_home.h"

namespace velmo {
namespace {

namespace fs = std::filesystem;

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

TEST(VelmoFolder, FollowsTheDataHomeOnEveryCall) {
  const std::string other = testing::testHome() + "/other-data";
  setenv("XDG_DATA_HOME", other.c_str(), 1);
  EXPECT_EQ(VelmoFolder::url("Meetings"), other + "/Velmo/Meetings");
  EXPECT_TRUE(fs::is_directory(other + "/Velmo/Meetings"));
}

TEST(VelmoFolder, AFolderThatCannotBeMadeIsNotReported) {
  const std::string blocked = testing::testHome() + "/blocked";
  fs::create_directories(blocked);
  { std::ofstream(blocked + "/Velmo") << "a file"; }
  setenv("XDG_DATA_HOME", blocked.c_str(), 1);
  EXPECT_EQ(VelmoFolder::url("Clipboard.json"), blocked + "/Velmo/Clipboard.json");
}

}  // namespace
}  // namespace velmo
