// A test file that sets up its whole process without the mark: an
// environment variable written by a global's initializer, and a global test
// environment. Its program must refuse to start.
#include <gtest/gtest.h>
#include <stdlib.h>

namespace {

const bool written = [] { return setenv("VELMO_UNMARKED", "1", 1) == 0; }();
const auto* const environment = ::testing::AddGlobalTestEnvironment(new ::testing::Environment);

TEST(UnmarkedSetup, Runs) { EXPECT_TRUE(written); }

}  // namespace
