#include "core/shell_tool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/backends.h"
#include "core/paths.h"
#include "core/text.h"

extern char** environ;

namespace velmo {

std::string ShellRunner::Result::truncatedOutput(std::size_t limit) const {
  if (omittedCharacters == 0) return truncate(output, limit);
  const std::string_view all(output);
  return truncate(all.substr(0, gapOffset), omittedCharacters, all.substr(gapOffset), limit);
}

bool ShellRunner::isPOSIXShell(std::string_view name) {
  for (std::string_view posix :
       {"bash", "sh", "dash", "zsh", "ksh", "ksh93", "mksh", "lksh", "oksh", "pdksh", "posh", "yash", "ash"}) {
    if (name == posix) return true;
  }
  return false;
}

std::vector<std::string> ShellRunner::environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    const bool isKey = std::any_of(provider::allCases.begin(), provider::allCases.end(), [&](Provider p) {
      const char* name = provider::keyVariable(p);
      return name != nullptr && variable.starts_with(name) && variable.substr(std::strlen(name)).starts_with('=');
    });
    if (!isKey) entries.emplace_back(variable);
  }
  return entries;
}

std::string ShellRunner::shellPath() {
  if (const char* shell = std::getenv("SHELL")) {
    struct stat info {};
    if (shell[0] == '/' && ::stat(shell, &info) == 0 && S_ISREG(info.st_mode) && ::access(shell, X_OK) == 0 &&
        isPOSIXShell(paths::lastComponent(shell)))
      return shell;
  }
  return "/bin/bash";
}

ShellRunner::Result ShellRunner::run(std::string_view command, const std::string& folder, double timeoutSeconds,
                                     bool loginShell, std::stop_token stop) {
  process::Options options;
  options.executable = shellPath();
  options.arguments = {loginShell ? "-lc" : "-c", std::string(command)};
  options.workingDirectory = folder;
  options.environment = environment();
  return run(options, timeoutSeconds, std::move(stop));
}

ShellRunner::Result ShellRunner::run(const process::Options& program, double timeoutSeconds, std::stop_token stop) {
  process::RunLimits limits;
  if (std::isfinite(timeoutSeconds)) limits.timeout = process::Seconds(timeoutSeconds < 0 ? 0 : timeoutSeconds);
  limits.killGrace = process::Seconds(killGrace);
  limits.collectAfterExit = process::Seconds(collectDelay);
  limits.mergeErrors = true;
  const process::RunResult ran = process::run(program, limits, std::move(stop));

  Result result;
  result.status = ran.status;
  result.timedOut = ran.timedOut;
  if (!ran.startError.empty()) {
    result.output = ran.startError;
    return result;
  }
  if (ran.output.complete()) {
    result.output = text::decodeUTF8Lossy(ran.output.head());
  } else {
    result.output = text::decodeUTF8Lossy(ran.output.head());
    result.gapOffset = result.output.size();
    result.output += text::decodeUTF8Lossy(ran.output.tail());
    result.omittedCharacters = ran.output.droppedScalars();
  }
  return result;
}

BashTool::BashTool()
    : description_("Run a shell command with " + paths::lastComponent(ShellRunner::shellPath()) +
                   " in the working directory. Returns combined stdout and stderr.") {}

JSON BashTool::parameters() const {
  return JSON::object({
      {"type", "object"},
      {"properties", JSON::object({
                         {"command", JSON::object({{"type", "string"}})},
                         {"timeout_seconds",
                          JSON::object({{"type", "integer"}, {"description", "Default 60, maximum 600."}})},
                     })},
      {"required", JSON::array({"command"})},
  });
}

int BashTool::timeLimit(const JSON& arguments) {
  const JSON* member = arguments.find("timeout_seconds");
  const auto value = member ? member->intValue() : std::nullopt;
  if (!value) return defaultTimeLimit;
  if (*value > minimumTimeLimit) return *value > maximumTimeLimit ? maximumTimeLimit : static_cast<int>(*value);
  return minimumTimeLimit;
}

ToolResult BashTool::run(const JSON& arguments, const ToolContext& context) const {
  const std::string command = requiredString(arguments, "command");
  const int limit = timeLimit(arguments);
  const ShellRunner::Result result =
      ShellRunner::run(command, context.workingDirectory, limit, /*loginShell=*/true, context.stop);

  std::string text = result.output.empty() ? "(no output)" : result.truncatedOutput(outputLimit);
  if (result.timedOut) text += "\n[timed out after " + std::to_string(limit) + "s]";
  text += "\n[exit status " + std::to_string(result.status) + "]";
  return ToolResult{std::move(text), {}, result.status != 0};
}

}  // namespace velmo
