// The `run_python` tool: a short Python 3 program run in a sandbox with no
// network, no view of the user's files and none of the app's environment.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent_tool.h"
#include "core/json.h"
#include "core/shell_tool.h"

namespace velmo {

class RunPythonTool : public AgentTool {
 public:
  static constexpr std::array<std::string_view, 2> interpreterCandidates = {"/usr/bin/python3",
                                                                            "/usr/local/bin/python3"};
  static constexpr std::array<std::string_view, 2> sandboxCandidates = {"/usr/bin/bwrap", "/usr/local/bin/bwrap"};
  static constexpr double probeTimeLimit = 10;
  static constexpr int runTimeLimit = 20;
  // Address space of the program (RLIMIT_AS): a runaway program ends with
  // MemoryError instead of pushing the desktop into swap.
  static constexpr std::uint64_t memoryLimit = 4ull << 30;
  static constexpr std::size_t outputLimit = 20000;
  static constexpr std::string_view runFolderPrefix = "velmo-python-";
  static constexpr std::string_view programName = "main.py";

  static constexpr std::string_view notInstalled =
      "Python 3 isn't installed. Install the python3 package (sudo apt install python3) or Python from python.org.";
  static constexpr std::string_view sandboxMissing =
      "Python can't run: its sandbox, bubblewrap (bwrap), isn't installed. Install the bubblewrap package (sudo apt "
      "install bubblewrap).";
  // Followed by bubblewrap's own message.
  static constexpr std::string_view sandboxFailed = "Python can't run: its sandbox, bubblewrap (bwrap), couldn't start";

  std::string name() const override { return "run_python"; }
  std::string description() const override;
  JSON parameters() const override;
  bool requiresApproval() const override { return false; }
  // The context's working directory plays no part; its stop token ends the program.
  ToolResult run(const JSON& arguments, const ToolContext& context) const override;
  // What the model reads of a run: the output (cut), then the stop and
  // exit-status notes.
  static ToolResult report(const ShellRunner::Result& result);

  // One sandboxed run of `code` with the first working interpreter. Throws
  // ToolFailure when there is no interpreter or no working sandbox; file
  // errors of the run folder pass through.
  static ShellRunner::Result execute(std::string_view code, std::stop_token stop = {});
  // The same with a given interpreter and sandbox launcher (nothing: none installed).
  static ShellRunner::Result execute(std::string_view code, const std::string& interpreter,
                                     const std::optional<std::string>& sandbox, std::stop_token stop = {},
                                     double timeLimit = runTimeLimit);

  // The first candidate that runs and reports Python 3. A candidate's answer
  // is kept for as long as the file is the same (device, inode, size and
  // modification time), so an interpreter is started only for a file not
  // seen before; a newly installed or removed one is still noticed.
  static std::optional<std::string> pythonPath();
  static std::optional<std::string> pythonPath(const std::vector<std::string>& candidates);
  // bubblewrap's launcher: a fixed place, else the first in $PATH.
  static std::optional<std::string> sandboxPath();

  // bubblewrap's arguments up to and including "--" for a run in `runFolder`.
  static std::vector<std::string> sandboxArguments(const std::string& runFolder);
  // The command run inside the sandbox: a POSIX shell that sets the memory
  // limit and then becomes the interpreter ("-I", the program).
  static std::vector<std::string> programCommand(const std::string& interpreter, const std::string& program);
};

}  // namespace velmo
