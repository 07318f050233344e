// Starts a program the lists leave out (valgrind, a wrapper around this very
// test) and two that the table of run-time needs does not map, one named by
// a constant.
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
}

}  // namespace velmo
