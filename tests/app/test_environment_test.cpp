// What every app test process starts with, before its tests run.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "process_probe.h"

extern char** environ;

namespace velmo {
namespace VELMO_UNITY_ID {

// Threads read the environment while tests run (libcurl's proxy variables,
// a child's environment, libdbus); a test server's start must not add a
// variable then, as setenv may move the array under them.
TEST(TestEnvironment, MarkingTheTestServersLeavesTheEnvironmentsArrayInPlace) {
  ASSERT_NE(std::getenv(test::kDaemonMark), nullptr) << "no place for the mark";
  char** const array = environ;
  test::markDaemons();
  EXPECT_EQ(environ, array);
  const char* const mark = std::getenv(test::kDaemonMark);
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(std::string(mark), test::daemonMarkValue());
  test::markDaemons();
  EXPECT_EQ(std::getenv(test::kDaemonMark), mark) << "the variable was written again";
  EXPECT_EQ(environ, array);
}

}  // namespace
}  // namespace velmo
