#include "core/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "process_probe.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace velmo::process {
namespace VELMO_UNITY_ID {

using velmo::test::isRunning;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Options shell(std::string script) { return Options{"/bin/sh", {"-c", std::move(script)}, "", std::nullopt, {}}; }


// Waits a little for a process killed through its group to be gone.
bool endsSoon(pid_t pid) {
  for (int i = 0; i < 200 && isRunning(pid); ++i) std::this_thread::sleep_for(10ms);
  return !isRunning(pid);
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

TEST(ProcessRun, StatusAndOutput) {
  struct Case {
    const char* name;
    Options options;
    int status;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"exit code", shell("exit 3"), 3, ""},
      {"signal death gives the signal number", shell("kill -TERM $$"), 15, ""},
      {"killed", shell("kill -KILL $$"), 9, ""},
      {"stdout and stderr in arrival order", shell("printf a; printf b >&2; printf c"), 0, "abc"},
      {"working directory", Options{"/bin/sh", {"-c", "pwd"}, "/usr/share", std::nullopt, {}}, 0, "/usr/share\n"},
      {"explicit environment replaces the app's",
       Options{"/usr/bin/env", {}, "", std::vector<std::string>{"ONLY=1"}, {}}, 0, "ONLY=1\n"},
      {"bare name found in PATH", Options{"echo", {"hi"}, "", std::nullopt, {}}, 0, "hi\n"},
      // With SIGPIPE ignored in the child, yes would complain about a broken pipe.
      {"child starts with SIGPIPE at its default", shell("yes | head -n 1"), 0, "y\n"},
      {"standard input is the null device", shell("cat; echo end"), 0, "end\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = run(c.options);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.output.bytes(), c.output);
    EXPECT_TRUE(result.startError.empty()) << result.startError;
    EXPECT_FALSE(result.timedOut);
    EXPECT_FALSE(result.cancelled);
  }
}

TEST(ProcessRun, StartFailures) {
  struct Case {
    const char* name;
    Options options;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no such program", Options{"/nonexistent/program", {}, "", std::nullopt, {}},
       "Could not start \"/nonexistent/program\": No such file or directory."},
      {"no such folder", Options{"/bin/sh", {"-c", "true"}, "/nonexistent-folder", std::nullopt, {}},
       "Could not start \"/bin/sh\" in the folder \"/nonexistent-folder\": No such file or directory."},
      {"folder is a file", Options{"/bin/sh", {"-c", "true"}, "/etc/hostname", std::nullopt, {}},
       "Could not start \"/bin/sh\" in the folder \"/etc/hostname\": Not a directory."},
      {"not executable", Options{"/tmp", {}, "", std::nullopt, {}},
       "Could not start \"/tmp\": Permission denied."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = run(c.options);
    EXPECT_EQ(result.status, -1);
    EXPECT_EQ(result.startError, c.error);
  }
}

TEST(ProcessRun, SeparateStreams) {
  RunLimits limits;
  limits.mergeErrors = false;
  const RunResult result = run(shell("echo out; echo err >&2; exit 2"), limits);
  EXPECT_EQ(result.output.bytes(), "out\n");
  EXPECT_EQ(result.errors.bytes(), "err\n");
  EXPECT_EQ(result.status, 2);
}

TEST(ProcessRun, OnlyStandardDescriptorsReachTheChild) {
  int leaky[2];
  ASSERT_EQ(::pipe(leaky), 0);  // deliberately without close-on-exec
  const RunResult result = run(Options{"/bin/ls", {"/proc/self/fd"}, "", std::nullopt, {}});
  ::close(leaky[0]);
  ::close(leaky[1]);
  // ls itself holds one descriptor for the folder it lists.
  EXPECT_EQ(result.output.bytes(), "0\n1\n2\n3\n");
}

TEST(ProcessRun, PassedDescriptors) {
  int channel[2];
  ASSERT_EQ(::pipe2(channel, O_CLOEXEC), 0);
  Options options = shell("printf side >&3");
  options.passedDescriptors = {channel[1]};
  const RunResult result = run(options);
  ::close(channel[1]);
  char buffer[16] = {};
  EXPECT_EQ(::read(channel[0], buffer, sizeof buffer), 4);
  ::close(channel[0]);
  EXPECT_EQ(std::string(buffer), "side");
  EXPECT_EQ(result.status, 0);
}

TEST(ProcessRun, TimeLimitEndsTheWholeGroup) {
  RunLimits limits;
  limits.timeout = Seconds(0.5);
  const auto start = Clock::now();
  const RunResult result = run(shell("sleep 300 & echo $!; sleep 300 | cat"), limits);
  EXPECT_LT(secondsSince(start), 5.0);
  EXPECT_TRUE(result.timedOut);
  EXPECT_FALSE(result.cancelled);
  EXPECT_EQ(result.status, 15);
  const pid_t background = static_cast<pid_t>(std::stol(result.output.bytes()));
  EXPECT_TRUE(endsSoon(background)) << "the background job outlived its run";
}

TEST(ProcessRun, SIGKILLAfterTheGrace) {
  RunLimits limits;
  limits.timeout = Seconds(0.3);
  limits.killGrace = Seconds(0.3);
  const auto start = Clock::now();
  // Ignored signals stay ignored across exec, so sleep ignores SIGTERM as well.
  const RunResult result = run(shell("trap '' TERM; sleep 300 & echo $!; sleep 300"), limits);
  EXPECT_LT(secondsSince(start), 5.0);
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.status, 9);
  EXPECT_TRUE(endsSoon(static_cast<pid_t>(std::stol(result.output.bytes()))));
}

TEST(ProcessRun, Cancellation) {
  std::stop_source source;
  std::jthread canceller([&] {
    std::this_thread::sleep_for(200ms);
    source.request_stop();
  });
  const auto start = Clock::now();
  const RunResult result = run(shell("sleep 300 & echo $!; wait"), {}, source.get_token());
  EXPECT_LT(secondsSince(start), 5.0);
  EXPECT_TRUE(result.cancelled);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 15);
  EXPECT_TRUE(endsSoon(static_cast<pid_t>(std::stol(result.output.bytes()))));
}

TEST(ProcessRun, BackgroundJobHoldingThePipeDoesNotHoldTheRun) {
  RunLimits limits;
  limits.collectAfterExit = Seconds(0.15);
  const auto start = Clock::now();
  const RunResult result = run(shell("sleep 3 & echo $!"), limits);
  EXPECT_LT(secondsSince(start), 2.0);
  EXPECT_EQ(result.status, 0);
  ::kill(static_cast<pid_t>(std::stol(result.output.bytes())), SIGKILL);
}

TEST(ProcessRun, EndlessOutputKeepsHeadAndTail) {
  RunLimits limits;
  limits.keepBytes = 1000;
  const RunResult result = run(shell("printf 'A%.0s' $(seq 1000); printf 'B%.0s' $(seq 8000); printf 'C%.0s' $(seq 1000)"),
                               limits);
  EXPECT_EQ(result.output.size(), 10000u);
  EXPECT_FALSE(result.output.complete());
  EXPECT_EQ(result.output.head(), std::string(1000, 'A'));
  EXPECT_EQ(result.output.tail(), std::string(1000, 'C'));
  EXPECT_EQ(result.output.droppedBytes(), 8000u);
  EXPECT_EQ(result.output.droppedScalars(), 8000u);
}

TEST(ProcessChild, LineConversation) {
  std::atomic<int> exitStatus{-100};
  auto child = Child::start(Options{"/bin/cat", {}, "", std::nullopt, {}},
                            Child::Callbacks{{}, [&](int status) { exitStatus = status; }});
  EXPECT_TRUE(child->write("one\ntwo\r\nthr"));
  EXPECT_EQ(child->readLine(), "one");
  EXPECT_EQ(child->readLine(), "two\r");
  EXPECT_TRUE(child->write("ee\n"));
  EXPECT_EQ(child->readLine(), "three");
  EXPECT_TRUE(child->write("partial"));
  child->closeInput();
  EXPECT_EQ(child->readLine(), "partial");
  EXPECT_EQ(child->readLine(), std::nullopt);
  EXPECT_EQ(child->wait(), 0);
  EXPECT_EQ(child->exitStatus(), 0);
  child.reset();  // joins the handle's threads, so the callback has run
  EXPECT_EQ(exitStatus.load(), 0);
}

TEST(ProcessChild, ReadLineBound) {
  auto child = Child::start(Options{"/bin/cat", {}, "", std::nullopt, {}});
  EXPECT_TRUE(child->write("12345\n123456\n"));
  EXPECT_EQ(child->readLine({}, std::nullopt, 5), "12345");
  EXPECT_THROW(child->readLine({}, std::nullopt, 5), process::LineTooLong);
  // Refused as the bytes come, without waiting for the line feed.
  EXPECT_TRUE(child->write("1234567"));
  EXPECT_THROW(child->readLine({}, Seconds(5), 5), process::LineTooLong);
  child->closeInput();
  EXPECT_EQ(child->wait(), 0);
}

TEST(ProcessChild, ErrorLinesAndTail) {
  std::mutex mutex;
  std::vector<std::string> lines;
  auto child = Child::start(shell("echo e1 >&2; printf 'e2\\ne3' >&2; echo out"),
                            Child::Callbacks{[&](std::string_view line) {
                                               std::lock_guard lock(mutex);
                                               lines.emplace_back(line);
                                             },
                                             {}});
  EXPECT_EQ(child->readLine(), "out");
  EXPECT_EQ(child->wait(), 0);
  EXPECT_EQ(child->readLine(), std::nullopt);
  for (int i = 0; i < 200 && child->errorTail().size() < 8; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(child->errorTail(), "e1\ne2\ne3");
  child.reset();
  EXPECT_EQ(lines, (std::vector<std::string>{"e1", "e2", "e3"}));
}

TEST(ProcessChild, ReadLineWaitsNoLongerThanAsked) {
  auto child = Child::start(Options{"/bin/sleep", {"300"}, "", std::nullopt, {}});
  auto start = Clock::now();
  EXPECT_EQ(child->readLine({}, Seconds(0.2)), std::nullopt);
  EXPECT_LT(secondsSince(start), 2.0);

  std::stop_source source;
  std::jthread canceller([&] {
    std::this_thread::sleep_for(200ms);
    source.request_stop();
  });
  start = Clock::now();
  EXPECT_EQ(child->readLine(source.get_token()), std::nullopt);
  EXPECT_LT(secondsSince(start), 2.0);
  EXPECT_EQ(child->exitStatus(), std::nullopt);
}

TEST(ProcessChild, Terminate) {
  struct Case {
    const char* name;
    std::string script;
    int status;
  };
  const std::vector<Case> cases = {
      {"polite stop", "sleep 300 & echo $!; wait", 15},
      {"forced stop after the grace", "trap '' TERM; sleep 300 & echo $!; wait", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = Child::start(shell(c.script));
    const auto line = child->readLine();
    ASSERT_TRUE(line);
    const auto start = Clock::now();
    child->terminate(Seconds(0.3));
    EXPECT_LT(secondsSince(start), 5.0);
    EXPECT_EQ(child->exitStatus(), c.status);
    EXPECT_TRUE(endsSoon(static_cast<pid_t>(std::stol(*line))));
    child->terminate();  // again: harmless
  }
}

// A child that ends on its own takes what it left running in its group with
// it when asked to (SIGKILL for a helper that ignores SIGTERM); otherwise the
// helpers stay, as a shell's background jobs do.
TEST(ProcessChild, AChildThatEndsOnItsOwnCanTakeItsGroupWithIt) {
  struct Case {
    const char* name;
    std::string helper;
    bool endGroup;
  };
  const std::vector<Case> cases = {
      {"a helper", "sleep 300", true},
      {"a helper that ignores SIGTERM", "(trap '' TERM; sleep 300)", true},
      {"left running when not asked", "sleep 300", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options options = shell(c.helper + " >/dev/null 2>&1 & echo $!; read line; exit 3");
    options.endGroupWithChild = c.endGroup;
    auto child = Child::start(options);
    const auto line = child->readLine();
    ASSERT_TRUE(line);
    const pid_t helper = static_cast<pid_t>(std::stol(*line));
    ASSERT_TRUE(isRunning(helper));
    child->closeInput();  // the shell reads the end of its input and exits
    EXPECT_EQ(child->wait(), 3);
    if (c.endGroup) {
      EXPECT_TRUE(endsSoon(helper));
    } else {
      EXPECT_TRUE(isRunning(helper));
      ::kill(helper, SIGKILL);
      EXPECT_TRUE(endsSoon(helper));
    }
  }
}

// hangUp() asks the group to end without waiting: what ignores SIGTERM is
// killed once the child has ended.
TEST(ProcessChild, HangUpEndsTheGroupWithoutWaiting) {
  auto child = Child::start(shell("(trap '' TERM; sleep 300) >/dev/null 2>&1 & echo $!; wait"));
  const auto line = child->readLine();
  ASSERT_TRUE(line);
  const pid_t helper = static_cast<pid_t>(std::stol(*line));
  const auto start = Clock::now();
  child->hangUp();
  EXPECT_LT(secondsSince(start), 1.0);
  EXPECT_EQ(child->wait(), 15);
  EXPECT_TRUE(endsSoon(helper));
  child->hangUp();  // after the end: harmless
}

TEST(ProcessChild, WritingToAnEndedChildFailsQuietly) {
  auto child = Child::start(Options{"/bin/true", {}, "", std::nullopt, {}});
  EXPECT_EQ(child->wait(), 0);
  // Without SIGPIPE ignored, this would end the test program.
  std::string big(1 << 20, 'x');
  EXPECT_FALSE(child->write(big));
}

TEST(ProcessChild, StartFailureThrows) {
  EXPECT_THROW(Child::start(Options{"/nonexistent/server", {}, "", std::nullopt, {}}), ProcessError);
}

TEST(ProcessChild, DestroyingStopsTheChild) {
  pid_t pid;
  {
    auto child = Child::start(Options{"/bin/sleep", {"300"}, "", std::nullopt, {}});
    pid = child->pid();
    EXPECT_TRUE(isRunning(pid));
  }
  EXPECT_FALSE(isRunning(pid));
}

// --- Detached programs -------------------------------------------------------

TEST(ProcessLaunch, AProgramStillRunningIsLeftRunningAndIsNobodysChildHere) {
  const std::string record = ::testing::TempDir() + "velmo-launched-" + std::to_string(::getpid());
  std::remove(record.c_str());
  const Launch launched = launchDetached(shell("echo $$ > '" + record + "'; exec sleep 60"), Seconds(0.2));
  EXPECT_TRUE(launched.startError.empty()) << launched.startError;
  EXPECT_EQ(launched.status, std::nullopt);
  pid_t pid = 0;
  for (int i = 0; i < 3000 && pid == 0; ++i) {
    std::ifstream in(record);
    if (!(in >> pid)) pid = 0;
    if (pid == 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(isRunning(pid));
  const auto ours = test::descendants(::getpid());
  EXPECT_EQ(std::find(ours.begin(), ours.end(), pid), ours.end()) << "the program is a child of this process";
  EXPECT_NE(::getsid(pid), ::getsid(0)) << "the program is in this process's session";
  EXPECT_EQ(::getsid(pid), ::getpgid(pid)) << "the program's group leads its session";
  ::kill(pid, SIGKILL);
  std::remove(record.c_str());
}

TEST(ProcessLaunch, AnEndWithinTheTimeToDecideIsReported) {
  struct Case {
    const char* name;
    Options options;
    int status;
  };
  int leaky[2];
  ASSERT_EQ(::pipe(leaky), 0);  // deliberately without close-on-exec
  const std::string listing = ::testing::TempDir() + "velmo-launch-fds-" + std::to_string(::getpid());
  const std::vector<Case> cases = {
      {"success", shell("exit 0"), 0},
      {"exit code", shell("exit 3"), 3},
      {"signal death gives the signal number", shell("kill -TERM $$"), 15},
      {"bare name found in PATH", Options{"true", {}, "", std::nullopt, {}}, 0},
      {"working directory given", Options{"/bin/sh", {"-c", "test \"$(pwd)\" = /usr/share"}, "/usr/share",
                                          std::nullopt, {}},
       0},
      {"explicit environment replaces the app's",
       Options{"/bin/sh", {"-c", "test \"$ONLY\" = 1 && test -z \"$HOME\""}, "", std::vector<std::string>{"ONLY=1"},
               {}},
       0},
      // ls holds one descriptor of its own for the folder it lists.
      {"standard descriptors only, input from the null device",
       shell("ls /proc/self/fd > '" + listing + "' && test \"$(tr '\\n' ' ' < '" + listing +
             "')\" = '0 1 2 3 ' && test \"$(readlink /proc/$$/fd/0)\" = /dev/null"),
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Launch launched = launchDetached(c.options, Seconds(60));
    EXPECT_TRUE(launched.startError.empty()) << launched.startError;
    EXPECT_EQ(launched.status, std::optional<int>(c.status));
  }
  ::close(leaky[0]);
  ::close(leaky[1]);
  std::remove(listing.c_str());
}

TEST(ProcessLaunch, StartFailures) {
  struct Case {
    const char* name;
    Options options;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no such program", Options{"/nonexistent/program", {}, "", std::nullopt, {}},
       "Could not start \"/nonexistent/program\": No such file or directory."},
      {"not in PATH", Options{"velmo-no-such-program", {}, "", std::nullopt, {}},
       "Could not start \"velmo-no-such-program\": No such file or directory."},
      {"no such folder", Options{"/bin/sh", {"-c", "true"}, "/nonexistent-folder", std::nullopt, {}},
       "Could not start \"/bin/sh\" in the folder \"/nonexistent-folder\": No such file or directory."},
      {"not executable", Options{"/tmp", {}, "", std::nullopt, {}}, "Could not start \"/tmp\": Permission denied."},
      {"nothing", Options{"", {}, "", std::nullopt, {}}, "Could not start a program: no program was given."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Launch launched = launchDetached(c.options, Seconds(60));
    EXPECT_EQ(launched.startError, c.error);
    EXPECT_EQ(launched.status, std::nullopt);
  }
}

}  // namespace
}  // namespace velmo::process
