#include "core/shell_tool.h"

#include <gtest/gtest.h>

#include "process_probe.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/uuid.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using velmo::test::isRunning;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;


double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs with bash as the user's shell, in a folder of its own.
class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("SHELL")) savedShell_ = old;
    setenv("SHELL", "/bin/bash", 1);
    folder_ = std::filesystem::temp_directory_path() / ("velmo-shell-" + uuid::make());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    if (savedShell_) {
      setenv("SHELL", savedShell_->c_str(), 1);
    } else {
      unsetenv("SHELL");
    }
    std::filesystem::remove_all(folder_);
  }

  ToolResult bash(const JSON& arguments, std::stop_token stop = {}) {
    return BashTool().run(arguments, ToolContext{folder_.string(), stop});
  }
  ToolResult command(const std::string& line) { return bash(JSON::object({{"command", line}})); }

  std::filesystem::path folder_;

 private:
  std::optional<std::string> savedShell_;
};

TEST_F(Shell, Results) {
  struct Case {
    std::string command;
    std::string text;
    bool isError;
  };
  const std::vector<Case> cases = {
      {"true", "(no output)\n[exit status 0]", false},
      {"false", "(no output)\n[exit status 1]", true},
      {"exit 7", "(no output)\n[exit status 7]", true},
      {"printf a; printf b >&2", "ab\n[exit status 0]", false},
      {"echo out; echo err >&2; echo out2", "out\nerr\nout2\n\n[exit status 0]", false},
      {"printf 'x\\377y'", "x\xEF\xBF\xBDy\n[exit status 0]", false},
      {"kill -TERM $$", "(no output)\n[exit status 15]", true},
      {"pwd", folder_.string() + "\n\n[exit status 0]", false},
      // The login shell's flag reaches the shell.
      {"shopt -q login_shell && echo login", "login\n\n[exit status 0]", false},
      {"cat; echo stdin-closed", "stdin-closed\n\n[exit status 0]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(command(c.command), (ToolResult{c.text, {}, c.isError}));
  }
}

TEST_F(Shell, TimeLimitClamps) {
  struct Case {
    const char* name;
    JSON arguments;
    int limit;
  };
  const std::vector<Case> cases = {
      {"absent", JSON::object({{"command", "x"}}), 60},
      {"zero", JSON::object({{"timeout_seconds", 0}}), 1},
      {"negative", JSON::object({{"timeout_seconds", -5}}), 1},
      {"one", JSON::object({{"timeout_seconds", 1}}), 1},
      {"two", JSON::object({{"timeout_seconds", 2}}), 2},
      {"fraction truncated", JSON::object({{"timeout_seconds", JSON::number(2.7)}}), 2},
      {"below one", JSON::object({{"timeout_seconds", JSON::number(0.9)}}), 1},
      {"maximum", JSON::object({{"timeout_seconds", 600}}), 600},
      {"capped", JSON::object({{"timeout_seconds", 900}}), 600},
      {"number as text", JSON::object({{"timeout_seconds", "30"}}), 60},
      {"boolean", JSON::object({{"timeout_seconds", true}}), 60},
      {"null", JSON::object({{"timeout_seconds", nullptr}}), 60},
      {"out of range", JSON::object({{"timeout_seconds", JSON::number(1e300)}}), 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BashTool::timeLimit(c.arguments), c.limit);
  }
}

TEST_F(Shell, TimeLimitEndsTheCommandAndItsBackgroundJobs) {
  const auto start = Clock::now();
  const ToolResult result =
      bash(JSON::object({{"command", "sleep 300 & echo $!; sleep 300 | cat"}, {"timeout_seconds", 0}}));
  EXPECT_LT(secondsSince(start), 6.0);
  EXPECT_TRUE(result.isError);
  const auto newline = result.text.find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_EQ(result.text.substr(newline), "\n\n[timed out after 1s]\n[exit status 15]");
  const pid_t background = static_cast<pid_t>(std::stol(result.text.substr(0, newline)));
  for (int i = 0; i < 200 && isRunning(background); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(isRunning(background)) << "a background job outlived its call";
}

TEST_F(Shell, SingleCommandTimesOut) {
  const ToolResult result = bash(JSON::object({{"command", "sleep 5"}, {"timeout_seconds", 1}}));
  EXPECT_EQ(result, (ToolResult{"(no output)\n[timed out after 1s]\n[exit status 15]", {}, true}));
}

TEST_F(Shell, CancellationStopsTheCommandWithoutTimeoutNote) {
  std::stop_source source;
  std::jthread canceller([&] {
    std::this_thread::sleep_for(300ms);
    source.request_stop();
  });
  const auto start = Clock::now();
  const ToolResult result = bash(JSON::object({{"command", "sleep 30"}}), source.get_token());
  EXPECT_LT(secondsSince(start), 5.0);
  EXPECT_EQ(result, (ToolResult{"(no output)\n[exit status 15]", {}, true}));
}

TEST_F(Shell, StartFailure) {
  const ToolResult result =
      BashTool().run(JSON::object({{"command", "true"}}), ToolContext{"/nonexistent-velmo-folder"});
  EXPECT_EQ(result, (ToolResult{"Could not start \"/bin/bash\" in the folder \"/nonexistent-velmo-folder\": No such "
                                "file or directory.\n[exit status -1]",
                                {},
                                true}));
}

TEST_F(Shell, MissingCommand) {
  for (const JSON& arguments : {JSON::emptyObject(), JSON::object({{"command", 5}})}) {
    try {
      bash(arguments);
      ADD_FAILURE() << "expected a failure";
    } catch (const ToolFailure& failure) {
      EXPECT_EQ(failure.message(), "Missing \"command\".");
    }
  }
}

TEST_F(Shell, LongOutputIsCutAroundANote) {
  const ToolResult result = command("head -c 100000 /dev/zero | tr '\\0' x");
  EXPECT_EQ(result.text, std::string(15000, 'x') + "\n\n… [70000 characters omitted] …\n\n" + std::string(15000, 'x') +
                             "\n[exit status 0]");
}

TEST_F(Shell, OutputBeyondWhatTheRunnerKeepsStillCountsTheOmission) {
  // 20 MB of output: only the start and the end are kept, and the note still
  // counts every character that was left out.
  const ToolResult result = command("printf S; head -c 20000000 /dev/zero | tr '\\0' x; printf E");
  EXPECT_EQ(result.text, "S" + std::string(14999, 'x') + "\n\n… [19970002 characters omitted] …\n\n" +
                             std::string(14999, 'x') + "E\n[exit status 0]");
}

TEST_F(Shell, Description) {
  EXPECT_EQ(BashTool().description(),
            "Run a shell command with bash in the working directory. Returns combined stdout and stderr.");
  EXPECT_EQ(BashTool().name(), "bash");
  EXPECT_TRUE(BashTool().requiresApproval());
  EXPECT_EQ(BashTool().parameters().encodedString(),
            R"({"properties":{"command":{"type":"string"},"timeout_seconds":{"description":"Default 60, maximum 600.",)"
            R"("type":"integer"}},"required":["command"],"type":"object"})");
}

TEST_F(Shell, ShellPath) {
  // Stand-ins named like shells: only the name decides the family.
  const auto fake = [&](const std::string& name) {
    const std::string path = (folder_ / name).string();
    std::ofstream(path) << "#!/bin/sh\necho \"" << name << " ran\"\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  };
  struct Case {
    std::optional<std::string> shell;
    std::string path;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "/bin/bash"},
      {"/bin/sh", "/bin/sh"},
      {"sh", "/bin/bash"},
      {"", "/bin/bash"},
      {"/nonexistent", "/bin/bash"},
      {"/tmp", "/bin/bash"},
      {"/etc/passwd", "/bin/bash"},
      {fake("zsh"), fake("zsh")},
      {fake("dash"), fake("dash")},
      // Shells outside the POSIX family read command lines their own way.
      {fake("fish"), "/bin/bash"},
      {fake("tcsh"), "/bin/bash"},
      {fake("csh"), "/bin/bash"},
      {fake("nu"), "/bin/bash"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shell.value_or("(unset)"));
    if (c.shell) {
      setenv("SHELL", c.shell->c_str(), 1);
    } else {
      unsetenv("SHELL");
    }
    EXPECT_EQ(ShellRunner::shellPath(), c.path);
  }
}

TEST_F(Shell, ANonPOSIXLoginShellRunsCommandsUnderBash) {
  for (const std::string name : {"fish", "tcsh"}) {
    SCOPED_TRACE(name);
    const std::string path = (folder_ / name).string();
    std::ofstream(path) << "#!/bin/sh\necho \"" << name << " ran\"\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    setenv("SHELL", path.c_str(), 1);
    EXPECT_EQ(command("x=POSIX; echo \"$x\" > out.txt && cat out.txt"), ToolResult::ok("POSIX\n\n[exit status 0]"));
    EXPECT_EQ(BashTool().description(),
              "Run a shell command with bash in the working directory. Returns combined stdout and stderr.");
  }
}

TEST_F(Shell, RunnerWithoutLoginShell) {
  const auto result = ShellRunner::run("shopt -q login_shell && echo login; echo done", folder_.string(), 10, false);
  EXPECT_EQ(result.output, "done\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(result.timedOut);
}

}  // namespace
}  // namespace velmo
