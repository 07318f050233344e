#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/workspace.h"
#include "qt/test_home.h"
#include "qt/wait_until.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::waitUntil;

struct Outcome {
  bool ok = false;
  std::string message;
};

std::optional<Outcome> launch(const std::string& file) {
  std::optional<Outcome> outcome;
  Workspace::launchApplication(file, [&](bool ok, std::string message) { outcome = Outcome{ok, std::move(message)}; });
  EXPECT_FALSE(outcome) << "reported inside the call";
  EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); }));
  return outcome;
}

TEST(WorkspaceLaunch, StartsTheAppOfADesktopEntry) {
  const std::string dir = testing::testHome() + "/launch";
  fs::create_directories(dir);
  const std::string marker = dir + "/started";
  const std::string entry = dir + "/toucher.desktop";
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Toucher\nExec=/usr/bin/touch " << marker << "\n";
  const auto outcome = launch(entry);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->ok) << outcome->message;
  EXPECT_TRUE(waitUntil([&] { return fs::exists(marker); }));
}

TEST(WorkspaceLaunch, AMissingOrRelativeEntryFailsWithASentence) {
  auto missing = launch(testing::testHome() + "/no-such.desktop");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->ok);
  EXPECT_EQ(missing->message, "Couldn't open the app: its desktop entry is missing or damaged.");
  auto relative = launch("apps/x.desktop");
  ASSERT_TRUE(relative);
  EXPECT_FALSE(relative->ok);
  EXPECT_EQ(relative->message, "Couldn't open the app: its entry is not a file path.");
}

}  // namespace
}  // namespace velmo
