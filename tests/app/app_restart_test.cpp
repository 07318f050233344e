#include "app/guides/app_restart.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "app/foundation/toast.h"
#include "core/file_io.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;

// A program gone (a rebuilt or removed build tree) or not one: the app stays
// and says why; nothing is marked for a restart.
TEST(AppRestart, WithoutAProgramToStartTheAppStaysAndSaysWhy) {
  const std::string folder = testing::testHome() + "/restart";
  fs::create_directories(folder);
  const std::string notRunnable = folder + "/velmo-app";
  file_io::writeFileAtomically(notRunnable, "text\n", 0644);
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {folder + "/gone/velmo-app", folder + "/gone/velmo-app: No such file or directory"},
      {notRunnable, notRunnable + " is not a program."},
      {folder, folder + " is not a program."},
      {"", "Velmo can't tell where its program is."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    int quits = 0;
    AppRestart::relaunch(c.path, [&] { ++quits; });
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(AppRestart::isRequested());
    EXPECT_EQ(Toast::shared().model().text.toStdString(), "Couldn't restart Velmo: " + c.reason);
  }
  fs::remove_all(folder);
}

// With the program there the app quits by its normal path once, and the
// process then becomes that program, started without arguments.
TEST(AppRestart, QuitsOnceThenBecomesTheProgramWithoutArguments) {
  const std::string folder = testing::testHome() + "/restart-ok";
  fs::create_directories(folder);
  const std::string program = folder + "/velmo-app";
  const std::string out = folder + "/arguments";
  file_io::writeFileAtomically(program, "#!/bin/sh\necho \"$#\" > '" + out + "'\n", 0755);

  int quits = 0;
  AppRestart::relaunch(program, [&] { ++quits; });
  EXPECT_EQ(quits, 1);
  ASSERT_TRUE(AppRestart::isRequested());
  EXPECT_EQ(AppRestart::requestedExecutable(), program);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(AppRestart::execIfRequested(0) == 0 ? 99 : 98);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(file_io::readFile(out), "0\n");

  // Without a request main() just ends with its own status.
  AppRestart::clearRequest();
  EXPECT_EQ(AppRestart::execIfRequested(3), 3);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace velmo
