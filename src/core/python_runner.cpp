#include "core/python_runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/file_io.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/uuid.h"

namespace velmo {

namespace {

constexpr std::string_view kSearchPath = "/usr/local/bin:/usr/bin:/bin";

bool isExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::string language() {
  const char* lang = std::getenv("LANG");
  return lang && *lang ? lang : "C.UTF-8";
}

// Only what a program needs: nothing of the app's environment (which holds
// keys) reaches the sandbox or the launcher.
std::vector<std::string> launcherEnvironment() {
  return {"PATH=" + std::string(kSearchPath), "LANG=" + language()};
}

std::string realPath(const std::string& path) {
  if (char* resolved = ::realpath(path.c_str(), nullptr)) {
    std::string out = resolved;
    std::free(resolved);
    return out;
  }
  return path;
}

bool isWithin(const std::string& path, const std::string& folder) {
  return path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

struct RemoveFolder {
  std::string path;
  ~RemoveFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
};

}  // namespace

std::string RunPythonTool::description() const {
  return "Run a short Python 3 program and get its printed output. Use it for exact arithmetic, statistics, dates, "
         "unit conversions, parsing or transforming text and data. Only the standard library is available, there's "
         "no internet, and it can't see the user's files: pass any data in the code. Print the results you need. To "
         "show a chart to the user, use show_chart instead.";
}

JSON RunPythonTool::parameters() const {
  return JSON::object({
      {"type", "object"},
      {"properties", JSON::object({{"code", JSON::object({{"type", "string"},
                                                          {"description", "A complete Python 3 program."}})}})},
      {"required", JSON::array({"code"})},
      {"additionalProperties", false},
  });
}

ToolResult RunPythonTool::run(const JSON& arguments, const ToolContext& context) const {
  const JSON* member = arguments.find("code");
  const std::string* code = member ? member->string() : nullptr;
  if (!code || text::trim(*code).empty()) throw ToolFailure("Needs some Python code.");

  const ShellRunner::Result result = execute(*code, context.stop);
  std::string text = result.output.empty() ? "(no output; print what you need)" : result.truncatedOutput(outputLimit);
  if (result.timedOut) text += "\n[stopped after " + std::to_string(runTimeLimit) + " seconds]";
  if (result.status != 0) text += "\n[exit status " + std::to_string(result.status) + "]";
  return ToolResult{std::move(text), {}, result.status != 0};
}

std::optional<std::string> RunPythonTool::pythonPath() {
  return pythonPath(std::vector<std::string>(interpreterCandidates.begin(), interpreterCandidates.end()));
}

std::optional<std::string> RunPythonTool::pythonPath(const std::vector<std::string>& candidates) {
  for (const auto& candidate : candidates) {
    if (!isExecutableFile(candidate)) continue;
    process::Options probe;
    probe.executable = candidate;
    probe.arguments = {"-c", "import sys; print(sys.version_info[0])"};
    probe.workingDirectory = paths::temporaryDirectory();
    probe.environment = launcherEnvironment();
    const auto result = ShellRunner::run(probe, probeTimeLimit);
    if (result.status == 0 && result.output.starts_with("3")) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> RunPythonTool::sandboxPath() {
  for (const auto candidate : sandboxCandidates)
    if (isExecutableFile(std::string(candidate))) return std::string(candidate);
  if (const char* path = std::getenv("PATH")) {
    for (const auto& folder : text::split(path, ":")) {
      if (folder.empty() || folder.front() != '/') continue;
      const std::string candidate = paths::appending(folder, "bwrap");
      if (isExecutableFile(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

std::vector<std::string> RunPythonTool::sandboxArguments(const std::string& runFolder) {
  std::vector<std::string> arguments = {"--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc"};
  // Empty, writable folders over every place that holds the user's files,
  // runtime sockets or shared temporary files.
  std::vector<std::string> hidden = {"/home", "/root", "/tmp", "/var/tmp", "/run", "/media", "/mnt"};
  const std::string home = realPath(paths::homeDirectory());
  bool homeHidden = home == "/";
  for (const auto& folder : hidden) homeHidden = homeHidden || isWithin(home, folder);
  if (!homeHidden) hidden.push_back(home);
  for (const auto& folder : hidden) {
    if (!exists(folder)) continue;  // nothing there to hide
    arguments.insert(arguments.end(), {"--tmpfs", folder});
  }
  arguments.insert(arguments.end(), {"--bind", runFolder, runFolder, "--chdir", runFolder, "--unshare-net",
                                     "--unshare-ipc", "--unshare-pid", "--die-with-parent", "--new-session",
                                     "--clearenv"});
  arguments.insert(arguments.end(), {"--setenv", "PATH", std::string(kSearchPath), "--setenv", "LANG", language(),
                                     "--setenv", "HOME", runFolder, "--setenv", "TMPDIR", runFolder});
  // bubblewrap reports on descriptor 3 once the sandbox stands.
  arguments.insert(arguments.end(), {"--info-fd", "3", "--"});
  return arguments;
}

ShellRunner::Result RunPythonTool::execute(std::string_view code, std::stop_token stop) {
  const auto interpreter = pythonPath();
  if (!interpreter) throw ToolFailure(std::string(notInstalled));
  return execute(code, *interpreter, sandboxPath(), std::move(stop));
}

ShellRunner::Result RunPythonTool::execute(std::string_view code, const std::string& interpreter,
                                           const std::optional<std::string>& sandbox, std::stop_token stop,
                                           double timeLimit) {
  // Never without the sandbox.
  if (!sandbox) throw ToolFailure(std::string(sandboxMissing));

  const std::string runFolder =
      paths::appending(realPath(paths::temporaryDirectory()), std::string(runFolderPrefix) + uuid::make());
  file_io::createDirectories(runFolder, 0700);
  const RemoveFolder cleanup{runFolder};
  const std::string program = paths::appending(runFolder, programName);
  file_io::writeFileAtomically(program, code, 0600);

  Pipe info;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
    throw ToolFailure(std::string(sandboxFailed) + ": " + std::system_category().message(errno) + ".");
  info.read = ends[0];
  info.write = ends[1];

  process::Options options;
  options.executable = *sandbox;
  options.arguments = sandboxArguments(runFolder);
  options.arguments.insert(options.arguments.end(), {interpreter, "-I", program});
  options.workingDirectory = runFolder;
  options.environment = launcherEnvironment();
  options.passedDescriptors = {info.write};
  ShellRunner::Result result = ShellRunner::run(options, timeLimit, stop);
  ::close(info.write);
  info.write = -1;

  // Without its report the sandbox never stood, and the program never ran.
  char byte;
  const bool sandboxStood = ::read(info.read, &byte, 1) == 1;
  if (!sandboxStood && !result.timedOut && !stop.stop_requested()) {
    const std::string detail = text::trim(result.output);
    throw ToolFailure(std::string(sandboxFailed) + (detail.empty() ? "." : ": " + detail));
  }
  return result;
}

}  // namespace velmo
