#include "app/actions/shortcuts_tools.h"

#include <unistd.h>

#include "core/file_io.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/text.h"
#include "core/tool_arguments.h"
#include "core/uuid.h"

namespace velmo {

namespace {

constexpr std::size_t listLimit = 6000;
constexpr std::size_t runLimit = 12000;

// Removes the call's temporary files however the call ends.
struct TemporaryFiles {
  std::vector<std::string> paths;
  ~TemporaryFiles() {
    for (const auto& path : paths) ::unlink(path.c_str());
  }
};

}  // namespace

std::optional<std::string> ShortcutsCLI::boundProgram() { return std::nullopt; }

std::string ShortcutsCLI::run(const std::optional<std::string>& program, const std::vector<std::string>& arguments,
                              const std::optional<std::string>& input) {
  if (!program) throw ToolFailure("Shortcuts aren't available on this computer.");
  const std::string folder = paths::temporaryDirectory();
  TemporaryFiles files;
  const std::string output = folder + "/velmo-shortcut-" + uuid::make() + ".txt";
  files.paths.push_back(output);
  process::Options options;
  options.executable = *program;
  options.arguments = arguments;
  if (!arguments.empty() && arguments.front() == "run") {
    if (input) {
      const std::string inputPath = folder + "/velmo-shortcut-in-" + uuid::make() + ".txt";
      files.paths.push_back(inputPath);
      try {
        file_io::writePrivateFile(inputPath, *input);
      } catch (const file_io::FileError& error) {
        throw ToolFailure(error.what());
      }
      options.arguments.insert(options.arguments.end(), {"--input-path", inputPath});
    }
    options.arguments.insert(options.arguments.end(),
                             {"--output-path", output, "--output-type", "public.plain-text"});
  }
  process::RunLimits limits;
  limits.mergeErrors = true;
  // Nothing times the program out, and the agent's stop does not end it.
  const process::RunResult result = process::run(options, limits);
  if (!result.startError.empty()) throw ToolFailure(result.startError);
  const std::string printed = result.output.bytes();
  const std::string console = text::isValidUTF8(printed) ? printed : std::string();
  if (result.status != 0) throw ToolFailure(console.empty() ? "The Shortcut failed." : console);
  if (::access(output.c_str(), F_OK) == 0) {
    try {
      std::string bytes = file_io::readFile(output);
      if (text::isValidUTF8(bytes)) return bytes;
    } catch (const file_io::FileError&) {
    }
  }
  return console;
}

ListShortcutsTool::ListShortcutsTool(std::optional<std::string> program)
    : ActionTool("list_shortcuts", "List the names of the user's Shortcuts (from the Shortcuts app).",
                 JSON::object({{"type", "object"}, {"properties", JSON::emptyObject()}, {"additionalProperties", false}}),
                 false, [program](const JSON&, const ToolContext&) {
                   const std::string text = ShortcutsCLI::run(program, {"list"}, std::nullopt);
                   if (text.empty()) return ToolResult::ok("The user has no Shortcuts.");
                   return ToolResult::ok(text::graphemePrefix(text, listLimit));
                 }) {}

RunShortcutTool::RunShortcutTool(std::optional<std::string> program)
    : ActionTool("run_shortcut",
                 "Run one of the user's Shortcuts by its exact name, optionally with text input, and return its text "
                 "output.",
                 action_schema::object({{"name", action_schema::parameter("string")},
                                        {"input", action_schema::parameter("string", "Optional text passed to the Shortcut.")}},
                                       {"name"}),
                 true, [program](const JSON& arguments, const ToolContext&) {
                   const auto name = tool_arguments::string(arguments, "name");
                   if (!name) throw ToolFailure("Needs the Shortcut's name.");
                   const std::string* input = arguments["input"].string();
                   const std::string text = ShortcutsCLI::run(
                       program, {"run", *name}, input != nullptr ? std::optional(*input) : std::nullopt);
                   if (text.empty()) return ToolResult::ok("The Shortcut ran.");
                   return ToolResult::ok(text::graphemePrefix(text, runLimit));
                 }) {}

}  // namespace velmo
