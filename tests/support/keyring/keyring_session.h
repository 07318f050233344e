// What the tests of the private keyring session stand on. The session itself
// (a D-Bus bus and a gnome-keyring daemon of the process's own, tied to it
// and ended with it) is started by keyring_test_main.cpp; this gives the
// tests in it their application, their waits, their keyring calls from
// another thread (the keyring refuses the GUI thread) and settings of their
// own in the private home.
#pragma once

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "app/foundation/app_settings.h"
#include "platform/user_defaults.h"
#include "qt/test_home.h"
#include "qt/wait_until.h"

namespace velmo::testing {

// The process's application, offscreen. Its thread is the GUI thread, on
// which every keyring call is refused.
inline QApplication& keyringApplication() {
  static int argc = 1;
  static char* argv[] = {program_invocation_short_name, nullptr};
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return new QApplication(argc, argv);
  }();
  return *app;
}

// A keyring call made the way a worker (or another program) makes it.
template <class Call>
auto offTheGUIThread(Call call) {
  return std::async(std::launch::async, std::move(call)).get();
}

class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(testHome().empty()) << "not running in the private keyring session";
    keyringApplication();
  }

  // Runs the event loop until `done` holds. The limit only ends a test that
  // has failed: a fresh daemon's first answers can be slow on a busy machine.
  template <class Predicate>
  static bool waitFor(Predicate done) {
    return waitUntil(std::move(done), std::chrono::seconds(60));
  }

  // A new, empty folder of the private home.
  static std::string freshFolder(const std::string& name) {
    static int counter = 0;
    const std::string folder = testHome() + "/" + name + "-" + std::to_string(counter++);
    std::filesystem::create_directories(folder);
    return folder;
  }

  // Settings of their own, kept in `folder`.
  static std::unique_ptr<AppSettings> settingsIn(const std::string& folder) {
    return std::make_unique<AppSettings>(UserDefaults(folder + "/defaults.json"), testHome());
  }
};

}  // namespace velmo::testing
