#include "app/guides/launch_at_login.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/file_io.h"
#include "qt/test_home.h"

namespace velmo {
namespace {

namespace fs = std::filesystem;

TEST(LaunchAtLogin, ExecStartsTheAppItselfOrVelmoFromThePath) {
  struct Case {
    const char* path;
    const char* exec;
  };
  const Case cases[] = {
      {"/usr/bin/velmo", "/usr/bin/velmo"},
      {"/home/ada/src/velmo/build/src/app/velmo", "/home/ada/src/velmo/build/src/app/velmo"},
      // Reserved characters: quoted, with the file's own backslash escaping on top.
      {"/home/ada/My Apps/velmo", "\"/home/ada/My Apps/velmo\""},
      {"/opt/a$b/velmo", "\"/opt/a\\\\$b/velmo\""},
      {"/opt/say \"hi\"/velmo", "\"/opt/say \\\\\"hi\\\\\"/velmo\""},
      {"/opt/back\\slash/velmo", "\"/opt/back\\\\\\\\slash/velmo\""},
      {"/opt/100%/velmo", "/opt/100%%/velmo"},
      // Not the app (a test, a renamed copy) or a path an entry cannot hold.
      {"/work/build/tests/test_app_launch_at_login", "velmo"},
      {"/usr/bin/velmo-look", "velmo"},
      {"velmo", "velmo"},
      {"", "velmo"},
      {"/opt/line\nbreak/velmo", "velmo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(LaunchAtLogin::execValue(c.path), c.exec);
  }
}

TEST(LaunchAtLogin, AnEntryIsOnUnlessItIsSwitchedOffInIt) {
  struct Case {
    const char* entry;
    bool on;
  };
  const Case cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=velmo\n", true},
      {"[Desktop Entry]\nExec=velmo\nHidden=true\n", false},
      {"[Desktop Entry]\nExec=velmo\nHidden=false\n", true},
      {"[Desktop Entry]\nExec=velmo\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nExec=velmo\nX-GNOME-Autostart-enabled = true\n", true},
      // Keys of another group do not count.
      {"[Desktop Entry]\nExec=velmo\n[Desktop Action x]\nHidden=true\n", true},
      {"# comment\nHidden=true\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(LaunchAtLogin::isEnabledEntry(c.entry), c.on);
  }
}

TEST(LaunchAtLogin, SetWritesAndRemovesTheAutostartEntry) {
  const std::string file = LaunchAtLogin::desktopFile();
  EXPECT_EQ(file, testing::testHome() + "/config/autostart/velmo.desktop");
  fs::remove(file);
  EXPECT_FALSE(LaunchAtLogin::isEnabled());
  // Removing what is not there is no failure.
  EXPECT_EQ(LaunchAtLogin::set(false, "/usr/bin/velmo"), std::nullopt);

  EXPECT_EQ(LaunchAtLogin::set(true, "/usr/bin/velmo"), std::nullopt);
  EXPECT_TRUE(LaunchAtLogin::isEnabled());
  EXPECT_EQ(file_io::readFile(file),
            "[Desktop Entry]\nType=Application\nName=Velmo\nExec=/usr/bin/velmo\nTerminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  // Switched off by a desktop's settings app: reads as off; on again rewrites it.
  file_io::writeFileAtomically(file, "[Desktop Entry]\nExec=velmo\nHidden=true\n");
  EXPECT_FALSE(LaunchAtLogin::isEnabled());
  EXPECT_EQ(LaunchAtLogin::set(true, "/usr/bin/velmo"), std::nullopt);
  EXPECT_TRUE(LaunchAtLogin::isEnabled());

  EXPECT_EQ(LaunchAtLogin::set(false, "/usr/bin/velmo"), std::nullopt);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(LaunchAtLogin::isEnabled());
}

TEST(LaunchAtLogin, AFailureGivesTheSentenceWithTheReason) {
  const std::string folder = testing::testHome() + "/config/autostart";
  fs::remove_all(folder);
  fs::create_directories(folder + "/velmo.desktop/inside");  // a folder where the file goes
  const auto on = LaunchAtLogin::set(true, "/usr/bin/velmo");
  ASSERT_TRUE(on);
  EXPECT_EQ(on->rfind("Couldn't change it: ", 0), 0u) << *on;
  const auto off = LaunchAtLogin::set(false, "/usr/bin/velmo");
  ASSERT_TRUE(off);
  EXPECT_EQ(*off, "Couldn't change it: Is a directory");
  fs::remove_all(folder);
}

}  // namespace
}  // namespace velmo
