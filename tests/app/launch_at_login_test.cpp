#include "app/guides/launch_at_login.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "core/file_io.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;

// A folder as the build tree has it: velmo-app and the velmo launcher side
// by side, both runnable.
struct ProgramFolder {
  std::string folder = testing::testHome() + "/programs/build dir";
  std::string app = folder + "/velmo-app";
  std::string launcher = folder + "/velmo";
  ProgramFolder() {
    fs::create_directories(folder);
    for (const std::string& path : {app, launcher}) {
      file_io::writeFileAtomically(path, "#!/bin/sh\n", 0755);
    }
  }
  ~ProgramFolder() { fs::remove_all(testing::testHome() + "/programs"); }
};

TEST(LaunchAtLogin, ExecStartsTheLauncherBesideTheApp) {
  struct Case {
    const char* path;
    const char* exec;
  };
  const Case cases[] = {
      {"/usr/bin/velmo", "/usr/bin/velmo"},
      // The running program is velmo-app: the entry names the launcher beside it.
      {"/usr/lib/velmo/velmo-app", "/usr/lib/velmo/velmo"},
      {"/home/ada/src/velmo/build/src/app/velmo-app", "/home/ada/src/velmo/build/src/app/velmo"},
      // Reserved characters: quoted, with the file's own backslash escaping on top.
      {"/home/ada/My Apps/velmo-app", "\"/home/ada/My Apps/velmo\""},
      {"/opt/a$b/velmo", "\"/opt/a\\\\$b/velmo\""},
      {"/opt/say \"hi\"/velmo", "\"/opt/say \\\\\"hi\\\\\"/velmo\""},
      {"/opt/back\\slash/velmo", "\"/opt/back\\\\\\\\slash/velmo\""},
      {"/opt/100%/velmo", "/opt/100%%/velmo"},
      // Not the app (a test, a renamed copy) or a path an entry cannot hold.
      {"/work/build/tests/test_app_launch_at_login", "velmo"},
      {"/usr/bin/velmo-look", "velmo"},
      {"velmo-app", "velmo"},
      {"", "velmo"},
      {"/opt/line\nbreak/velmo-app", "velmo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(LaunchAtLogin::execValue(c.path), c.exec);
    // What a session reads back out of the entry is the launcher itself.
    const auto launcher = LaunchAtLogin::launcherPath(c.path);
    if (launcher) {
      EXPECT_EQ(LaunchAtLogin::entryProgram(LaunchAtLogin::desktopEntry(c.path)), *launcher);
    }
  }
}

TEST(LaunchAtLogin, AnEntryIsOnOnlyWhenItStartsARunnableProgram) {
  const ProgramFolder programs;
  const std::string quoted = "\"" + programs.launcher + "\"";
  const std::string notRunnable = programs.folder + "/plain";
  file_io::writeFileAtomically(notRunnable, "text\n", 0644);
  struct Case {
    std::string entry;
    bool on;
  };
  const Case cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=" + quoted + "\n", true},
      {"[Desktop Entry]\nExec=" + quoted + " --flag\n", true},
      {"[Desktop Entry]\nExec=" + quoted + "\nHidden=true\n", false},
      {"[Desktop Entry]\nExec=" + quoted + "\nHidden=false\n", true},
      {"[Desktop Entry]\nExec=" + quoted + "\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nExec=" + quoted + "\nX-GNOME-Autostart-enabled = true\n", true},
      // Keys of another group do not count.
      {"[Desktop Entry]\nExec=" + quoted + "\n[Desktop Action x]\nHidden=true\n", true},
      // Nothing on the PATH is searched: a bare name starts nothing.
      {"[Desktop Entry]\nExec=velmo\n", false},
      {"[Desktop Entry]\nExec=/nowhere/velmo\n", false},
      {"[Desktop Entry]\nExec=" + notRunnable + "\n", false},
      {"[Desktop Entry]\nExec=" + programs.folder + "\n", false},
      {"[Desktop Entry]\nType=Application\n", false},
      {"# comment\nHidden=true\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(LaunchAtLogin::isEnabledEntry(c.entry), c.on);
  }
}

TEST(LaunchAtLogin, TheWrittenEntryPassesTheDesktopValidator) {
  const ProgramFolder programs;
  ASSERT_EQ(LaunchAtLogin::set(true, programs.app), std::nullopt);
  const std::string command = "desktop-file-validate '" + LaunchAtLogin::desktopFile() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  EXPECT_EQ(::pclose(pipe), 0) << output;
  EXPECT_EQ(output, "");
  EXPECT_EQ(LaunchAtLogin::set(false, programs.app), std::nullopt);
}

TEST(LaunchAtLogin, SetWritesAndRemovesTheAutostartEntry) {
  const ProgramFolder programs;
  const std::string file = LaunchAtLogin::desktopFile();
  EXPECT_EQ(file, testing::testHome() + "/config/autostart/velmo.desktop");
  fs::remove(file);
  EXPECT_FALSE(LaunchAtLogin::isEnabled());
  // Removing what is not there is no failure.
  EXPECT_EQ(LaunchAtLogin::set(false, programs.app), std::nullopt);

  EXPECT_EQ(LaunchAtLogin::set(true, programs.app), std::nullopt);
  EXPECT_TRUE(LaunchAtLogin::isEnabled());
  EXPECT_EQ(file_io::readFile(file), "[Desktop Entry]\nType=Application\nName=Velmo\nExec=\"" + programs.launcher +
                                         "\"\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  // Switched off by a desktop's settings app: reads as off; on again rewrites it.
  file_io::writeFileAtomically(file, "[Desktop Entry]\nExec=" + programs.launcher + "\nHidden=true\n");
  EXPECT_FALSE(LaunchAtLogin::isEnabled());
  EXPECT_EQ(LaunchAtLogin::set(true, programs.app), std::nullopt);
  EXPECT_TRUE(LaunchAtLogin::isEnabled());

  // The program it starts went away (a build tree removed): off.
  fs::remove(programs.launcher);
  EXPECT_FALSE(LaunchAtLogin::isEnabled());

  EXPECT_EQ(LaunchAtLogin::set(false, programs.app), std::nullopt);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(LaunchAtLogin::isEnabled());
}

// Each failure names one reason, the same in the sentence and the log line.
TEST(LaunchAtLogin, AFailureGivesTheSentenceAndLogLineWithOneReason) {
  const ProgramFolder programs;
  const std::string folder = testing::testHome() + "/config/autostart";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool on;
    std::string app;
    std::string reason;  // empty: any reason
  };
  const Case cases[] = {
      {"no launcher beside the app", [&] { fs::remove(programs.launcher); }, true, programs.app,
       "there is no velmo program at " + programs.launcher},
      {"not the app", [] {}, true, "/work/build/tests/test_app_launch_at_login",
       "there is no velmo program beside /work/build/tests/test_app_launch_at_login"},
      // Tests run as root, so no permission bits can refuse: a file where
      // the autostart folder goes does.
      {"autostart is a file",
       [&] {
         fs::create_directories(fs::path(folder).parent_path());
         file_io::writeFileAtomically(folder, "x");
       }, true, programs.launcher, ""},
      {"the entry is a folder",
       [&] { fs::create_directories(folder + "/velmo.desktop/inside"); }, false, programs.launcher,
       "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    file_io::writeFileAtomically(programs.launcher, "#!/bin/sh\n", 0755);
    c.arrange();
    ::testing::internal::CaptureStderr();
    const auto sentence = LaunchAtLogin::set(c.on, c.app);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(sentence);
    ASSERT_EQ(sentence->rfind("Couldn't change it: ", 0), 0u) << *sentence;
    const std::string reason = sentence->substr(std::string("Couldn't change it: ").size());
    EXPECT_FALSE(reason.empty());
    if (!c.reason.empty()) {
      EXPECT_EQ(reason, c.reason);
    }
    EXPECT_EQ(log, "Velmo: couldn't change Open at Login: " + reason + "\n");
    EXPECT_FALSE(LaunchAtLogin::isEnabled());
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace velmo
