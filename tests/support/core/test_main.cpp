// Entry point of the core tests: gtest's own, after the check that no test
// file set up the whole process unmarked (process_setup.h).
#include <gtest/gtest.h>

#include "process_setup.h"

int main(int argc, char** argv) {
  velmo::test::checkProcessSetup();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
