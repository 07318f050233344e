// The command runner and the `bash` tool that lets the model run a command
// line in the working directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent_tool.h"
#include "core/json.h"
#include "core/process.h"

namespace velmo {

class ShellRunner {
 public:
  struct Result {
    // Standard output and standard error as they arrived, decoded as UTF-8
    // (invalid sequences become U+FFFD); a start failure's sentence when the
    // command never started.
    std::string output;
    // As the platform reports it: the exit code, the signal number of a
    // signal death, -1 when the command did not start.
    std::int32_t status = -1;
    // True when the time limit stopped the command.
    bool timedOut = false;
    // For output longer than the runner keeps: `output` is its start and its
    // end, and this many characters stood between them at byte `gapOffset`.
    std::uint64_t omittedCharacters = 0;
    std::size_t gapOffset = 0;

    // The output cut with truncate() at `limit` characters.
    std::string truncatedOutput(std::size_t limit) const;
  };

  // Output still read after the shell ended, from commands it left running.
  static constexpr double collectDelay = 0.15;
  // Between the polite stop and the forced one.
  static constexpr double killGrace = 2.0;

  // Runs `command` with the user's shell ("-lc" for a login shell, else "-c")
  // in `folder`, standard input on the null device, the app's environment
  // less the provider keys (environment()).
  // When the time is up or `stop` is requested, the command's whole process
  // group is stopped. Never throws.
  static Result run(std::string_view command, const std::string& folder, double timeoutSeconds, bool loginShell,
                    std::stop_token stop = {});
  // The same runner for a program started without a shell.
  static Result run(const process::Options& program, double timeoutSeconds, std::stop_token stop = {});

  // The app's environment ("NAME=value") without the model providers' keys
  // it reads from there (provider::keyVariable): what the user's commands
  // and the tool servers start with, so a key meant for Velmo alone never
  // reaches a third party's program.
  static std::vector<std::string> environment();

  // $SHELL when it is an absolute path to an executable file of the POSIX
  // family (bash, zsh, dash, ksh, …), else /bin/bash: commands are written
  // for POSIX shells, and csh or fish would read them differently.
  static std::string shellPath();
  // True for the file name of a POSIX-family shell ("bash", "zsh", …).
  static bool isPOSIXShell(std::string_view name);
};

class BashTool : public AgentTool {
 public:
  static constexpr int defaultTimeLimit = 60;
  static constexpr int minimumTimeLimit = 1;
  static constexpr int maximumTimeLimit = 600;
  static constexpr std::size_t outputLimit = 30000;

  // The description names the shell found when the tool is built.
  BashTool();

  std::string name() const override { return "bash"; }
  std::string description() const override { return description_; }
  JSON parameters() const override;
  bool requiresApproval() const override { return true; }
  ToolResult run(const JSON& arguments, const ToolContext& context) const override;

  // The limit in seconds that "timeout_seconds" asks for, clamped.
  static int timeLimit(const JSON& arguments);

 private:
  std::string description_;
};

}  // namespace velmo
