// Starts a program the lists leave out (valgrind, a wrapper around this very
// test), two that the table of run-time needs does not map, one named by a
// constant, and one it lists only as the user's own (recollq): the user may
// have it or not, the tests need it.
#include <gtest/gtest.h>

#include "core/process.h"
#include "process_probe.h"
#include "x11_session.h"

namespace velmo {

constexpr const char* kServer = "velmo-fixture-server";

TEST(Starts, Programs) {
  process::Options server;
  server.executable = kServer;
  EXPECT_EQ(process::run(server).status, 0);
  EXPECT_EQ(test::runOwnTestAsChild("Starts.DISABLED_Child", "VELMO_CHILD", {"valgrind", "--quiet"}), 0);
  EXPECT_EQ(test::run({"velmo-fixture-tool", "--now"}).status, 0);
  EXPECT_EQ(test::run({"recollq", "-a", "notes"}).status, 0);
}

}  // namespace velmo
