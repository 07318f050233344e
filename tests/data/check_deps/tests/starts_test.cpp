// Starts a program the lists leave out (valgrind, a wrapper around this very
// test) and one that the table of run-time needs does not map.
#include <gtest/gtest.h>

#include "process_probe.h"
#include "x11_session.h"

namespace velmo {

TEST(Starts, Programs) {
  EXPECT_EQ(test::runOwnTestAsChild("Starts.DISABLED_Child", "VELMO_CHILD", {"valgrind", "--quiet"}), 0);
  EXPECT_EQ(test::run({"velmo-fixture-tool", "--now"}).status, 0);
}

}  // namespace velmo
