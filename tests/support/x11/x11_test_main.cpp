// Entry point of the tests in tests/x11/. Run plainly (by ctest or by hand),
// the executable starts itself again inside a headless X session of its own
// (tests/support/x11/session.sh: Xvfb, a private session bus, openbox and the
// AT-SPI bus with accessibility on), so the tests never touch a real desktop.
// Listing the tests needs no session.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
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
  const bool listing = listingOnly(argc, argv);
  if (std::getenv("VELMO_X11_SESSION") == nullptr && !listing) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args = {VELMO_X11_SESSION_SCRIPT, self};
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    std::vector<char*> raw;
    for (auto& arg : args) raw.push_back(arg.data());
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
    std::perror("x11 tests: session.sh");
    return 127;
  }
  ::testing::InitGoogleTest(&argc, argv);
  if (listing) return RUN_ALL_TESTS();
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
