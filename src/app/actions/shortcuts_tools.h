// list_shortcuts and run_shortcut: the user's Shortcuts through a program
// that runs them. This system has none, so no program is bound: the tools
// are then not offered, and a direct call says Shortcuts aren't available.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/actions/action_tool.h"

namespace velmo {

namespace ShortcutsCLI {
// The program the Shortcuts tools run; nothing (there is none on Linux, and
// a program found at the other system's path is never run).
std::optional<std::string> boundProgram();

// Runs `program` with `arguments`; for "run", `input` (when given, also
// empty) goes in a 0600 temporary file passed with --input-path, and the
// text comes back through an --output-path file. Both temporary files are
// gone when the call returns. The output file's text, else what the program
// printed. Throws ToolFailure when no program is bound, it cannot start, or
// it exits with another status than 0.
std::string run(const std::optional<std::string>& program, const std::vector<std::string>& arguments,
                const std::optional<std::string>& input);
}  // namespace ShortcutsCLI

class ListShortcutsTool : public ActionTool {
 public:
  explicit ListShortcutsTool(std::optional<std::string> program = ShortcutsCLI::boundProgram());
};

class RunShortcutTool : public ActionTool {
 public:
  explicit RunShortcutTool(std::optional<std::string> program = ShortcutsCLI::boundProgram());
};

}  // namespace velmo
