#include "core/user_dirs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;

// A home and a configuration folder of the test's own.
class UserDirs : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velmo-user-dirs-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ + "/home/config");
    setenv("HOME", (root_ + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ + "/home/config").c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  void write(const std::string& text) const { std::ofstream(root_ + "/home/config/user-dirs.dirs") << text; }
  std::string root_;
};

TEST_F(UserDirs, ThePicturesFolder) {
  const std::string home = root_ + "/home";
  EXPECT_EQ(user_dirs::pictures(), home + "/Pictures");
  struct Case {
    const char* file;
    std::string pictures;
  } cases[] = {
      {"XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", home + "/Bilder"},
      {"# XDG_PICTURES_DIR=\"$HOME/Old\"\n  XDG_PICTURES_DIR = \"/srv/pics/\"\n", "/srv/pics"},
      {"XDG_PICTURES_DIR=\"$HOME/Mes \\\"images\\\"\"\n", home + "/Mes \"images\""},
      // The last line of a key wins.
      {"XDG_PICTURES_DIR=\"$HOME/A\"\nXDG_PICTURES_DIR=\"$HOME/B\"\n", home + "/B"},
      // Set to the home folder itself: switched off.
      {"XDG_PICTURES_DIR=\"$HOME/\"\n", home + "/Pictures"},
      // Neither "$HOME/…" nor absolute, or another key only.
      {"XDG_PICTURES_DIR=\"Pictures\"\n", home + "/Pictures"},
      {"XDG_PICTURES_DIR_OLD=\"$HOME/X\"\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", home + "/Pictures"},
      {"XDG_PICTURES_DIR=\"$HOMEWORK/x\"\n", home + "/Pictures"},
  };
  for (const auto& c : cases) {
    write(c.file);
    EXPECT_EQ(user_dirs::pictures(), c.pictures) << c.file;
  }
}

TEST_F(UserDirs, TheDocumentsFolder) {
  const std::string home = root_ + "/home";
  EXPECT_EQ(user_dirs::documents(), home + "/Documents");
  write("XDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  EXPECT_EQ(user_dirs::documents(), home + "/Dokumente");
  write("XDG_DOCUMENTS_DIR=\"$HOME\"\n");
  EXPECT_EQ(user_dirs::documents(), home + "/Documents");
}

}  // namespace
}  // namespace velmo
