// The daemons the tests start (private sound server, private bus, node peers,
// the headless X session's services) end with the test process that started
// them, also when that process is killed outright, as a crash or the time
// limit of ctest does.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dbus/private_bus.h"
#include "node_peers.h"
#include "process_probe.h"
#include "pulse/pulse_server.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using namespace std::chrono_literals;

// Waits (bounded) until `done` holds.
bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A temporary folder for what a killed daemon leaves on disk (its
// destructor never runs), removed with this object.
struct Scratch {
  Scratch() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/velmo-daemon-test-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

// A process that makes the daemon (its files in `scratch`), says so on
// `ready`, and then waits to be killed.
pid_t holder(const std::function<void()>& make, const std::string& scratch, int ready) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setenv("TMPDIR", scratch.c_str(), 1);
  make();
  if (write(ready, "r", 1) != 1) _exit(1);
  for (;;) pause();
}

struct Case {
  const char* name;
  std::function<void()> make;  // runs in the holder, which keeps what it makes
  std::string missing = {};    // why it cannot run here
};

TEST(TestDaemons, EndWhenTheProcessThatStartedThemIsKilled) {
  const std::string missing = test::missingPeers();
  const Case cases[] = {
      {"private sound server", [] { new test::PulseServer; }},
      {"private bus", [] { new test::PrivateBus; }},
      {"node peer", [] { new test::NodeHTTPPeer(test::peerFile("kit-server.mjs"), {"http"}); }, missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.missing.empty()) {
      ADD_FAILURE() << c.missing;
      continue;
    }
    Scratch scratch;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = holder(c.make, scratch.path, fds[1]);
    close(fds[1]);
    char byte = 0;
    const bool started = read(fds[0], &byte, 1) == 1;
    close(fds[0]);
    const std::vector<pid_t> daemons = test::descendants(pid);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ASSERT_TRUE(started);
    ASSERT_FALSE(daemons.empty());
    EXPECT_TRUE(waitFor(
        [&] {
          for (pid_t d : daemons) {
            if (test::isRunning(d)) return false;
          }
          return true;
        },
        30s));
    // Nothing stays behind even when the check failed.
    for (pid_t d : daemons) {
      if (test::isRunning(d)) kill(d, SIGKILL);
    }
  }
}

TEST(TestDaemons, TheHeadlessSessionEndsWhenItsScriptIsKilled) {
  const std::string script = std::string(VELMO_TEST_DATA_DIR) + "/../support/x11/session.sh";
  Scratch scratch;
  const std::string ready = scratch.path + "/ready";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("TMPDIR", scratch.path.c_str(), 1);
    execl(script.c_str(), script.c_str(), "/bin/sh", "-c", "touch \"$0\"; exec sleep 600", ready.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // The command runs once every service is up.
  const bool up = waitFor([&] { return std::filesystem::exists(ready); }, 120s);
  const std::vector<pid_t> services = test::descendants(pid);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_TRUE(up);
  // Xvfb, the bus, openbox, the accessibility launcher and its bus, the command.
  EXPECT_GE(services.size(), 5u);
  EXPECT_TRUE(waitFor(
      [&] {
        for (pid_t s : services) {
          if (test::isRunning(s)) return false;
        }
        return true;
      },
      30s));
  for (pid_t s : services) {
    if (test::isRunning(s)) kill(s, SIGKILL);
  }
}

}  // namespace
}  // namespace velmo
