// A test file beside it, which the setup above would reach.
#include <gtest/gtest.h>
#include <stdlib.h>

namespace {

TEST(PlainTests, SeeNoSetup) { EXPECT_EQ(std::getenv("VELMO_UNMARKED"), nullptr); }

}  // namespace
