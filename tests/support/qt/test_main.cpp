// Entry point of the platform and app tests. Every test process gets a fresh
// temporary home with its own XDG folders and the offscreen Qt platform, set
// before Qt or any store reads them; the folder is removed at exit.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <filesystem>
#include <fstream>
#include <string>

#include "process_probe.h"
#include "process_setup.h"
#include "qt/test_home.h"

namespace velmo::testing {

const std::string& testHome() {
  static const std::string home = [] {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/velmo-test-home-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(2);
    }
    return pattern;
  }();
  return home;
}

}  // namespace velmo::testing

int main(int argc, char** argv) {
  velmo::test::checkProcessSetup();
  const std::string& home = velmo::testing::testHome();
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
  setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (home + "/runtime").c_str(), 1);
  std::filesystem::create_directories(home + "/runtime");
  std::filesystem::permissions(home + "/runtime", std::filesystem::perms::owner_all);
  // A laptop's screen (1440 × 900) rather than the offscreen platform's own
  // 800 × 800: windows open inside the screen's area, and the app's open at
  // their own sizes on a desktop's screen, not on that square.
  const std::string screens = home + "/offscreen-screens.json";
  {
    std::ofstream out(screens);
    out << R"({"synchronousWindowSystemEvents": false, "windowFrameMargins": true, "screens": [)"
        << R"({"name": "OffscreenScreen", "x": 0, "y": 0, "width": 1440, "height": 900, "logicalDpi": 96,)"
        << R"( "logicalBaseDpi": 96, "dpr": 1}]})";
  }
  setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens).c_str(), 1);
  // No session bus: a test that forgets to swap in the in-memory secret store
  // must not reach the developer's real keyring or desktop services.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home + "/no-bus").c_str(), 1);
  // No sound server either, unless a test starts its own (PulseServer sets
  // this again): the sound client would otherwise reach the machine's server,
  // or start one of its own that outlives the test.
  setenv("PULSE_SERVER", ("unix:" + home + "/no-pulse").c_str(), 1);
  // The place of the test servers' mark, empty until the first one starts:
  // setting it then replaces a value, which leaves the environment's array
  // where other threads may be reading it, where adding a variable may not.
  setenv(velmo::test::kDaemonMark, "", 1);

  ::testing::InitGoogleTest(&argc, argv);
  int result = 0;
  {
    QApplication app(argc, argv);
    result = RUN_ALL_TESTS();
  }
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return result;
}
