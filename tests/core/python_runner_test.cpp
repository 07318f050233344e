#include "core/python_runner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/text.h"
#include "core/uuid.h"
#include "installed.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// What the sandbox's tests need installed.
std::string sandboxNotInstalled() {
  if (!RunPythonTool::sandboxPath()) return test::notInstalled("bwrap", "bubblewrap");
  return test::notInstalled("/usr/bin/python3", "python3");
}

// Why the installed sandbox cannot be tested on this machine, or "" when it
// can.
std::string sandboxUnavailable() {
  const auto bwrap = RunPythonTool::sandboxPath();
  process::RunLimits limits;
  limits.timeout = process::Seconds(10);
  const auto result = process::run(
      process::Options{*bwrap,
                       {"--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--unshare-net", "--unshare-ipc",
                        "--unshare-pid", "--die-with-parent", "--new-session", "--", "/bin/true"},
                       "",
                       std::nullopt,
                       {}},
      limits);
  if (result.status != 0)
    return "bwrap cannot create its namespaces here: " + text::trim(result.output.bytes() + result.startError);
  return "";
}

ToolResult runCode(const std::string& code) {
  return RunPythonTool().run(JSON::object({{"code", code}}), ToolContext{"/"});
}

class Sandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    VELMO_NEEDS(sandboxNotInstalled());
    const std::string reason = sandboxUnavailable();
    if (!reason.empty()) GTEST_SKIP() << reason;
  }
};

TEST(RunPython, BlankCodeIsRefused) {
  const std::vector<JSON> cases = {
      JSON::object({{"code", "  \n\t "}}),
      JSON::object({{"code", ""}}),
      JSON::object({{"code", 5}}),
      JSON::emptyObject(),
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments.encodedString());
    try {
      RunPythonTool().run(arguments, ToolContext{"/"});
      ADD_FAILURE() << "expected a failure";
    } catch (const ToolFailure& failure) {
      EXPECT_EQ(failure.message(), "Needs some Python code.");
    }
  }
}

TEST(RunPython, Definition) {
  const RunPythonTool tool;
  EXPECT_FALSE(tool.requiresApproval());
  EXPECT_EQ(tool.definition().encodedString(),
            R"({"description":"Run a short Python 3 program and get its printed output. Use it for exact arithmetic, )"
            R"(statistics, dates, unit conversions, parsing or transforming text and data. Only the standard library )"
            R"(is available, there's no internet, and it can't see the user's files: pass any data in the code. )"
            R"(Print the results you need. To show a chart to the user, use show_chart instead.","name":"run_python",)"
            R"("parameters":{"additionalProperties":false,"properties":{"code":{"description":"A complete Python 3 )"
            R"(program.","type":"string"}},"required":["code"],"type":"object"},"type":"function"})");
}

TEST(RunPython, InterpreterProbe) {
  EXPECT_EQ(RunPythonTool::pythonPath({"/nonexistent/python3", "/etc/passwd", "/bin/false"}), std::nullopt);
  // A program that runs but is no Python 3.
  EXPECT_EQ(RunPythonTool::pythonPath({"/bin/echo"}), std::nullopt);
  if (access("/usr/bin/python3", X_OK) == 0) {
    EXPECT_EQ(RunPythonTool::pythonPath({"/nonexistent/python3", "/usr/bin/python3"}), "/usr/bin/python3");
  }
}

// The interpreter is started to check it only for a file not seen before:
// the answer is kept by the file's identity, and a changed or replaced file
// is checked again.
TEST(RunPython, InterpreterCheckIsKeptPerFile) {
  const fs::path folder = fs::temp_directory_path() / ("velmo-python-probe-" + uuid::make());
  fs::create_directories(folder);
  const std::string fake = (folder / "python3").string();
  const std::string runs = (folder / "runs").string();
  const auto install = [&](const std::string& version) {
    const std::string staged = fake + ".new";
    std::ofstream(staged) << "#!/bin/sh\necho run >> '" << runs << "'\necho " << version << "\n";
    fs::permissions(staged, fs::perms::owner_all);
    fs::rename(staged, fake);  // a new file, as a package upgrade makes it
  };
  const auto probes = [&] {
    std::ifstream in(runs);
    int count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count;
  };

  install("3.11.2");
  EXPECT_EQ(RunPythonTool::pythonPath({fake}), fake);
  EXPECT_EQ(RunPythonTool::pythonPath({fake}), fake);
  EXPECT_EQ(probes(), 1);

  install("2.7.18");
  EXPECT_EQ(RunPythonTool::pythonPath({fake}), std::nullopt);
  EXPECT_EQ(RunPythonTool::pythonPath({fake}), std::nullopt);
  EXPECT_EQ(probes(), 2);

  install("3.12.0");
  EXPECT_EQ(RunPythonTool::pythonPath({fake}), fake);
  EXPECT_EQ(probes(), 3);

  fs::remove(fake);
  EXPECT_EQ(RunPythonTool::pythonPath({fake}), std::nullopt);
  EXPECT_EQ(probes(), 3);
  fs::remove_all(folder);
}

TEST(RunPython, Report) {
  const auto result = [](std::string output, std::int32_t status, bool timedOut) {
    ShellRunner::Result r;
    r.output = std::move(output);
    r.status = status;
    r.timedOut = timedOut;
    return r;
  };
  EXPECT_EQ(RunPythonTool::report(result("", 0, false)), ToolResult::ok("(no output; print what you need)"));
  EXPECT_EQ(RunPythonTool::report(result("42\n", 0, false)), ToolResult::ok("42\n"));
  EXPECT_EQ(RunPythonTool::report(result("started\n", 15, true)),
            (ToolResult{"started\n\n[stopped after 20 seconds]\n[exit status 15]", {}, true}));
  EXPECT_EQ(RunPythonTool::report(result("", 0, true)),
            (ToolResult{"(no output; print what you need)\n[stopped after 20 seconds]", {}, false}));
  EXPECT_EQ(RunPythonTool::report(result("", -1, false)),
            (ToolResult{"(no output; print what you need)\n[exit status -1]", {}, true}));
}

TEST(RunPython, NeverRunsWithoutTheSandbox) {
  try {
    RunPythonTool::execute("print(1)", "/usr/bin/python3", std::nullopt);
    ADD_FAILURE() << "ran without a sandbox";
  } catch (const ToolFailure& failure) {
    EXPECT_EQ(failure.message(),
              "Python can't run: its sandbox, bubblewrap (bwrap), isn't installed. Install the bubblewrap package "
              "(sudo apt install bubblewrap).");
  }

  // A launcher that fails before the sandbox stands: its words are passed on.
  const std::string fake = (fs::temp_directory_path() / ("velmo-fake-bwrap-" + uuid::make())).string();
  std::ofstream(fake) << "#!/bin/sh\necho \"bwrap: No permissions to create a new namespace in $PWD\" >&2\nexit 1\n";
  fs::permissions(fake, fs::perms::owner_all);
  try {
    RunPythonTool::execute("print(1)", "/usr/bin/python3", fake);
    ADD_FAILURE() << "a failed sandbox was reported as a run";
  } catch (const ToolFailure& failure) {
    const std::string start =
        "Python can't run: its sandbox, bubblewrap (bwrap), couldn't start: bwrap: No permissions to create a new "
        "namespace in ";
    ASSERT_TRUE(failure.message().starts_with(start)) << failure.message();
    const std::string runFolder = failure.message().substr(start.size());
    EXPECT_TRUE(paths::lastComponent(runFolder).starts_with("velmo-python-")) << runFolder;
    EXPECT_FALSE(fs::exists(runFolder)) << "the run folder was left behind";
  }
  // A launcher that cannot be started at all.
  try {
    RunPythonTool::execute("print(1)", "/usr/bin/python3", std::string("/nonexistent/bwrap"));
    ADD_FAILURE() << "a missing sandbox was reported as a run";
  } catch (const ToolFailure& failure) {
    EXPECT_EQ(failure.message(),
              "Python can't run: its sandbox, bubblewrap (bwrap), couldn't start: Could not start "
              "\"/nonexistent/bwrap\": No such file or directory.");
  }
  fs::remove(fake);
}

TEST_F(Sandbox, Results) {
  struct Case {
    const char* name;
    std::string code;
    std::string text;
    bool isError;
  };
  const std::vector<Case> cases = {
      {"printed output", "print(6 * 7)", "42\n", false},
      {"nothing printed", "x = 1", "(no output; print what you need)", false},
      {"apostrophes reach the interpreter unchanged", "print(\"it's '\\\\''\")", "it's '\\''\n", false},
      {"exit status", "import sys\nprint('bye')\nsys.exit(3)", "bye\n\n[exit status 3]", true},
      {"writing next to the program works",
       "open('out.txt', 'w').write('kept')\nprint(open('out.txt').read())", "kept\n", false},
      {"home and temporary folder are the run folder",
       "import os\nprint(os.environ['HOME'] == os.getcwd() == os.environ['TMPDIR'])", "True\n", false},
      {"the rest of the system is read-only",
       "try:\n  open('/usr/velmo-probe', 'w')\n  print('written')\nexcept OSError as e:\n  print(type(e).__name__)",
       "OSError\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runCode(c.code), (ToolResult{c.text, {}, c.isError}));
  }
}

TEST_F(Sandbox, ExceptionGivesTracebackAndStatus) {
  const ToolResult result = runCode("1 / 0");
  EXPECT_TRUE(result.isError);
  EXPECT_TRUE(result.text.starts_with("Traceback (most recent call last):")) << result.text;
  EXPECT_TRUE(result.text.ends_with("ZeroDivisionError: division by zero\n\n[exit status 1]")) << result.text;
}

TEST_F(Sandbox, NoNetwork) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int port = ntohs(address.sin_port);

  const ToolResult result = runCode("import socket\ntry:\n  socket.create_connection(('127.0.0.1', " +
                                    std::to_string(port) +
                                    "), timeout=5)\n  print('connected')\nexcept OSError:\n  print('blocked')");
  ::close(listener);
  EXPECT_EQ(result, ToolResult::ok("blocked\n"));
}

TEST_F(Sandbox, HomeFolderIsHidden) {
  const std::string probe = paths::appending(paths::homeDirectory(), ".velmo-sandbox-probe-" + uuid::make());
  std::ofstream(probe) << "private";
  ASSERT_TRUE(fs::exists(probe));
  const ToolResult result = runCode("try:\n  print(open('" + probe +
                                    "').read())\nexcept OSError as e:\n  print(type(e).__name__)");
  fs::remove(probe);
  EXPECT_EQ(result, ToolResult::ok("FileNotFoundError\n"));
}

// Started by root (a container, a build machine, this test run), the
// program holds no capability: it can neither unmount the empty folders
// over the user's files nor remount the system writable, and the home
// folder stays hidden. As any other user it never held one.
TEST_F(Sandbox, HoldsForRootToo) {
  const std::string probe = paths::appending(paths::homeDirectory(), ".velmo-sandbox-probe-" + uuid::make());
  std::ofstream(probe) << "private";
  ASSERT_TRUE(fs::exists(probe));
  // A home folder under /tmp (a test run from a clone there) is hidden by
  // the sandbox's own empty /tmp, which is tried already: there is nothing
  // of it to unmount.
  const std::string home = paths::homeDirectory();
  const bool homeInTmp = home.starts_with("/tmp/");
  const ToolResult result = runCode(
      "import ctypes, os\n"
      "libc = ctypes.CDLL(None, use_errno=True)\n"
      "def attempt(call):\n"
      "  return 'done' if call() == 0 else os.strerror(ctypes.get_errno())\n"
      "status = open('/proc/self/status').read()\n"
      "print('effective', status.split('CapEff:')[1].split()[0])\n"
      "for folder in ['/home', '/tmp'" + (homeInTmp ? std::string() : ", '" + home + "'") + "]:\n"
      "  print('unmount', attempt(lambda: libc.umount2(folder.encode(), 2)))\n"
      "print('remount', attempt(lambda: libc.mount(None, b'/', None, 32 | 4096, None)))\n"
      "try:\n  print(open('" + probe + "').read())\nexcept OSError as e:\n  print(type(e).__name__)");
  fs::remove(probe);
  const std::string refused = "Operation not permitted\n";
  const std::string unmounts = ("unmount " + refused) + ("unmount " + refused) + (homeInTmp ? "" : "unmount " + refused);
  EXPECT_EQ(result, ToolResult::ok("effective 0000000000000000\n" + unmounts + "remount " + refused + "FileNotFoundError\n"));
}

// Root inside the sandbox can change no kernel setting: no file of /proc
// outside the processes' own folders, nor of /sys, is writable, and writing a
// setting's own value back is refused (harmless should it ever get through).
TEST_F(Sandbox, KernelSettingsAreReadOnly) {
  const ToolResult result = runCode(
      "import os\n"
      "found = []\n"
      "for top in ['/proc', '/sys']:\n"
      "  for folder, names, files in os.walk(top):\n"
      "    if folder == '/proc':\n"
      "      names[:] = [n for n in names if not n.isdigit() and n not in ('self', 'thread-self')]\n"
      "    found += [os.path.join(folder, n) for n in names + files if os.access(os.path.join(folder, n), os.W_OK)]\n"
      "print('writable', found[:5])\n"
      "for setting in ['/proc/sys/vm/overcommit_memory', '/proc/sys/kernel/core_pattern']:\n"
      "  value = open(setting).read()\n"
      "  try:\n"
      "    with open(setting, 'w') as f: f.write(value)\n"
      "    print(setting, 'written')\n"
      "  except OSError as e:\n"
      "    print(setting, type(e).__name__)\n");
  EXPECT_EQ(result, ToolResult::ok("writable []\n/proc/sys/vm/overcommit_memory OSError\n"
                                   "/proc/sys/kernel/core_pattern OSError\n"));
}

TEST_F(Sandbox, EnvironmentHoldsNoKey) {
  const char* old = std::getenv("OPENAI_API_KEY");
  const std::string saved = old ? old : "";
  setenv("OPENAI_API_KEY", "sk-velmo-test-secret", 1);
  // Neither its own environment nor any process it can see holds the key.
  const ToolResult result = runCode(
      "import os, glob\n"
      "leaks = [k for k, v in os.environ.items() if 'sk-velmo-test-secret' in v or 'OPENAI' in k]\n"
      "for path in glob.glob('/proc/*/environ'):\n"
      "  try:\n"
      "    if b'sk-velmo-test-secret' in open(path, 'rb').read(): leaks.append(path)\n"
      "  except OSError:\n"
      "    pass\n"
      "print(leaks, sorted(set(os.environ) - {'HOME', 'LANG', 'PATH', 'TMPDIR', 'PWD', 'LC_CTYPE'}))");
  if (old) {
    setenv("OPENAI_API_KEY", saved.c_str(), 1);
  } else {
    unsetenv("OPENAI_API_KEY");
  }
  EXPECT_EQ(result, ToolResult::ok("[] []\n"));
}

TEST_F(Sandbox, LongOutputIsCut) {
  const ToolResult result = runCode("print('a' * 25000 + 'b' * 25000, end='')");
  EXPECT_EQ(result, ToolResult::ok(std::string(10000, 'a') + "\n\n… [30000 characters omitted] …\n\n" +
                                   std::string(10000, 'b')));
}

TEST_F(Sandbox, RunFolderIsRemoved) {
  const ToolResult result = runCode("import os\nprint(os.getcwd(), end='')");
  EXPECT_FALSE(result.isError);
  const std::string folder = result.text;
  EXPECT_EQ(paths::deletingLastComponent(folder), paths::temporaryDirectory());
  EXPECT_TRUE(paths::lastComponent(folder).starts_with("velmo-python-")) << folder;
  EXPECT_TRUE(uuid::parse(paths::lastComponent(folder).substr(13)) == paths::lastComponent(folder).substr(13));
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(Sandbox, CancellationStopsTheProgram) {
  std::stop_source source;
  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    source.request_stop();
  });
  const auto start = Clock::now();
  const ToolResult result = RunPythonTool().run(JSON::object({{"code", "import time\ntime.sleep(30)"}}),
                                                ToolContext{"/", source.get_token()});
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 10.0);
  EXPECT_TRUE(result.isError);
  EXPECT_EQ(result.text.find("[stopped after"), std::string::npos);
}

// The runner's real limit is 20 seconds (see Report); a short one shows the
// same stop.
TEST_F(Sandbox, TimeLimit) {
  const auto start = Clock::now();
  const ShellRunner::Result result =
      RunPythonTool::execute("import time\nprint('started', flush=True)\ntime.sleep(30)", "/usr/bin/python3",
                             RunPythonTool::sandboxPath(), {}, 1.0);
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_GE(elapsed, 0.9);
  EXPECT_LT(elapsed, 10.0);
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.output, "started\n");
  EXPECT_EQ(result.status, 15);
}

// A program that asks for more memory than the limit gets MemoryError
// instead of the memory (without the limit this machine would hand out the
// untouched 5 GiB at once).
TEST_F(Sandbox, MemoryLimit) {
  const ToolResult result = runCode(
      "import resource\n"
      "print(resource.getrlimit(resource.RLIMIT_AS))\n"
      "try:\n"
      "  block = bytearray(5 * 1024 ** 3)\n"
      "  print('allocated')\n"
      "except MemoryError:\n"
      "  print('MemoryError')\n"
      "small = bytearray(256 * 1024 ** 2)\n"
      "print(len(small))");
  EXPECT_EQ(result, ToolResult::ok("(4294967296, 4294967296)\nMemoryError\n268435456\n"));
}

}  // namespace
}  // namespace velmo
