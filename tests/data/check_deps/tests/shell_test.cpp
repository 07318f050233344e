// Starts programs that the table of run-time needs does not map through the
// shell: a command handed to popen, one handed to a helper that hands it on,
// and a script after "sh -c" whose commands start behind a wrapper or after
// "until".
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "process_probe.h"

namespace velmo {

std::string output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

TEST(Starts, ThroughTheShell) {
  const std::string folder = "/tmp";
  const std::string listing = "velmo-fixture-listing --all '" + folder + "'";
  FILE* pipe = popen(listing.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(output("velmo-fixture-reader --info '" + folder + "'"), "");

  const char* script =
      "tied='setpriv --pdeathsig KILL'\n"
      "$tied velmo-fixture-service --foreground &\n"
      "until velmo-fixture-probe --ready; do sleep 0.05; done\n";
  EXPECT_EQ(test::run({"/bin/sh", "-c", script}).status, 0);
}

}  // namespace velmo
