// A test file that sets up its whole process with the mark, built beside
// another file's tests: its program must refuse to start.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "process_setup.h"

namespace {

VELMO_PROCESS_SETUP(markedSetup) { setenv("VELMO_MARKED", "1", 1); }

TEST(MarkedSetup, Runs) { EXPECT_NE(std::getenv("VELMO_MARKED"), nullptr); }

}  // namespace
