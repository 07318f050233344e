// Entry point of the tests in tests/x11/. Run plainly (by ctest or by hand),
// the executable starts itself again inside a headless X session of its own
// (tests/support/x11/session.sh: Xvfb, a private session bus, openbox and the
// AT-SPI bus with accessibility on), so the tests never touch a real desktop.
// Listing the tests needs no session.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>

#include "process_setup.h"
#include "x11/x11_session.h"
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

bool listingOnly(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  velmo::test::checkProcessSetup();
  const bool listing = listingOnly(argc, argv);
  if (!listing) velmo::test::x11::runInOwnSession(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  if (listing) return RUN_ALL_TESTS();
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
