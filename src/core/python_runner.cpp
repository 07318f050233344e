#include "core/python_runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <tuple>

#include "core/file_io.h"
#include "core/process.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/uuid.h"

namespace velmo {

namespace {

using process::isExecutableFile;
constexpr std::string_view kSearchPath = process::kDefaultSearchPath;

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

// A file's identity as far as the interpreter check is concerned: a new
// install replaces the file (another inode) or rewrites it (size, time).
using FileIdentity = std::tuple<dev_t, ino_t, off_t, std::int64_t, long>;

std::optional<FileIdentity> identityOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino, info.st_size, static_cast<std::int64_t>(info.st_mtim.tv_sec),
                      info.st_mtim.tv_nsec};
}

struct ProbeCache {
  std::mutex mutex;
  std::map<std::string, std::pair<FileIdentity, bool>> answers;
};

ProbeCache& probeCache() {
  static ProbeCache cache;
  return cache;
}

bool probe(const std::string& candidate) {
  process::Options probe;
  probe.executable = candidate;
  probe.arguments = {"-c", "import sys; print(sys.version_info[0])"};
  probe.workingDirectory = paths::temporaryDirectory();
  probe.environment = launcherEnvironment();
  const auto result = ShellRunner::run(probe, RunPythonTool::probeTimeLimit);
  return result.status == 0 && result.output.starts_with("3");
}

// A throwaway file in the run folder: no temporary name and no fsync, since
// the folder is deleted when the run ends.
void writeProgram(const std::string& path, std::string_view code) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    throw file_io::FileError("Could not write the file \"" + path + "\": " + std::system_category().message(errno) +
                             ".");
  std::size_t written = 0;
  while (written < code.size()) {
    const ssize_t n = ::write(fd, code.data() + written, code.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      throw file_io::FileError("Could not write the file \"" + path + "\": " + std::system_category().message(error) +
                               ".");
    }
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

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

  return report(execute(*code, context.stop));
}

ToolResult RunPythonTool::report(const ShellRunner::Result& result) {
  std::string text = result.output.empty() ? "(no output; print what you need)" : result.truncatedOutput(outputLimit);
  if (result.timedOut) text += "\n[stopped after " + std::to_string(runTimeLimit) + " seconds]";
  if (result.status != 0) text += "\n[exit status " + std::to_string(result.status) + "]";
  return ToolResult{std::move(text), {}, result.status != 0};
}

std::optional<std::string> RunPythonTool::pythonPath() {
  return pythonPath(std::vector<std::string>(interpreterCandidates.begin(), interpreterCandidates.end()));
}

std::optional<std::string> RunPythonTool::pythonPath(const std::vector<std::string>& candidates) {
  ProbeCache& cache = probeCache();
  for (const auto& candidate : candidates) {
    if (!isExecutableFile(candidate)) continue;
    const std::optional<FileIdentity> identity = identityOf(candidate);
    if (!identity) continue;
    {
      const std::lock_guard<std::mutex> lock(cache.mutex);
      const auto known = cache.answers.find(candidate);
      if (known != cache.answers.end() && known->second.first == *identity) {
        if (known->second.second) return candidate;
        continue;
      }
    }
    // Probed without the lock: two first calls may both probe, which is harmless.
    const bool works = probe(candidate);
    {
      const std::lock_guard<std::mutex> lock(cache.mutex);
      cache.answers.insert_or_assign(candidate, std::make_pair(*identity, works));
    }
    if (works) return candidate;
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
  // The fresh /proc is writable, and root needs no capability to write
  // kernel settings through it (core_pattern alone runs a program as root
  // outside). Read-only copies go over every part that is not the
  // processes' own; /sys stays read-only under the root's copy.
  for (const char* part : {"sys", "sysrq-trigger", "irq", "bus", "fs", "pressure", "acpi", "driver", "tty", "scsi",
                           "mtrr", "sysvipc"}) {
    const std::string path = std::string("/proc/") + part;
    arguments.insert(arguments.end(), {"--ro-bind-try", path, path});
  }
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
  // Started by root (a container, a build machine), bubblewrap would leave
  // the program root's capabilities: enough to unmount the hidden folders or
  // remount the system writable.
  arguments.insert(arguments.end(), {"--cap-drop", "ALL"});
  arguments.insert(arguments.end(), {"--setenv", "PATH", std::string(kSearchPath), "--setenv", "LANG", language(),
                                     "--setenv", "HOME", runFolder, "--setenv", "TMPDIR", runFolder});
  // bubblewrap reports on descriptor 3 once the sandbox stands.
  arguments.insert(arguments.end(), {"--info-fd", "3", "--"});
  return arguments;
}

std::vector<std::string> RunPythonTool::programCommand(const std::string& interpreter, const std::string& program) {
  // "ulimit -v" counts KiB. A lower limit already in place stays (raising it
  // would fail, and the lower one is stricter anyway).
  const std::string limit = std::to_string(memoryLimit / 1024);
  return {"/bin/sh", "-c", "ulimit -v " + limit + " 2>/dev/null; exec \"$@\"", "sh", interpreter, "-I", program};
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
  writeProgram(program, code);

  Pipe info;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
    throw ToolFailure(std::string(sandboxFailed) + ": " + std::system_category().message(errno) + ".");
  info.read = ends[0];
  info.write = ends[1];

  process::Options options;
  options.executable = *sandbox;
  options.arguments = sandboxArguments(runFolder);
  const std::vector<std::string> command = programCommand(interpreter, program);
  options.arguments.insert(options.arguments.end(), command.begin(), command.end());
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
