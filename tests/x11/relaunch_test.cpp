// The restart of the real app in a headless X session: it quits by its
// normal path once and the same process starts the program again, without
// the command of its first start, holding the single instance; with its
// program gone it stays and says why.
#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <cstring>
#include <sstream>

#include "app/shell/instance_socket.h"
#include "app/shell/single_instance.h"
#include "x11/x11_session.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;

std::string appProgram() { return (fs::path(VELMO_EXECUTABLE).parent_path() / "velmo-app").string(); }

std::string contents(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string notesFile() {
  const char* data = std::getenv("XDG_DATA_HOME");
  return std::string(data != nullptr ? data : "") + "/Velmo/StickyNotes.json";
}

std::size_t count(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// The process's arguments, NUL-separated as the kernel keeps them.
std::string commandLine(pid_t pid) { return contents("/proc/" + std::to_string(pid) + "/cmdline"); }

process::RunResult runServing(const std::vector<std::string>& argv) {
  auto future = std::async(std::launch::async, [argv] { return run(argv, 30s); });
  waitUntil([&] { return future.wait_for(0s) == std::future_status::ready; }, 40s);
  return future.get();
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0 && contents("/proc/" + std::to_string(pid) + "/stat").find(") Z") == std::string::npos; }

// The app program, and the `velmo` command that runs the app in its own
// process: each starts again as itself.
TEST(Relaunch, QuitsOnceAndTheSameProcessStartsAgainWithoutItsFirstCommand) {
  for (const std::string& program : {appProgram(), std::string(VELMO_EXECUTABLE)}) {
    SCOPED_TRACE(program);
    const std::string text = "Restart me once, as " + program;
    // The test owns the PRIMARY selection, as an app with selected text does.
    QGuiApplication::clipboard()->setText(QString::fromStdString(text), QClipboard::Selection);
    ::setenv("VELMO_TEST_RELAUNCH_MS", "3000", 1);
    process::Options start;
    start.executable = program;
    start.arguments = {"--service", "note"};
    auto app = process::Child::start(start);
    ::unsetenv("VELMO_TEST_RELAUNCH_MS");
    const pid_t pid = app->pid();
    // The child may not have reached its program yet when its start returns.
    ASSERT_TRUE(waitUntil([&] { return commandLine(pid).find("--service") != std::string::npos; }, 30s));
    // The note of the first start, written by then.
    ASSERT_TRUE(waitUntil([&] { return count(contents(notesFile()), "\"" + text + "\"") == 1; }, 30s))
        << app->errorTail();

    // The same process, now the program without arguments.
    ASSERT_TRUE(waitUntil([&] { return commandLine(pid) == program + std::string(1, '\0'); }, 30s))
        << app->errorTail();
    // It holds the single instance again: a later start hands over to it.
    SingleInstance probe;
    ASSERT_TRUE(waitUntil([&] { return fs::exists(probe.socketPath()); }, 30s));
    const auto later = runServing({VELMO_EXECUTABLE});
    EXPECT_EQ(later.status, 0) << later.errors.bytes();
    EXPECT_NE(later.errors.bytes().find("Velmo is already running"), std::string::npos) << later.errors.bytes();
    const auto opened = runServing({VELMO_EXECUTABLE, "velmo://open"});
    EXPECT_EQ(opened.status, 0) << opened.errors.bytes();
    // The first start's command was not carried out again.
    EXPECT_EQ(count(contents(notesFile()), "\"" + text + "\""), 1u) << contents(notesFile());
    EXPECT_TRUE(alive(pid));

    ::kill(pid, SIGTERM);
    EXPECT_EQ(app->wait(), 0) << app->errorTail();
    // Gone with its process: the next start is the one running Velmo.
    ASSERT_TRUE(waitUntil([&] { return !fs::exists(probe.socketPath()); }, 30s));
  }
}

// The `velmo` command runs the app's start library in its own process; where
// that library is not beside it, it starts the app program instead.
TEST(Relaunch, TheCommandStartsTheAppProgramWhereItsLibraryIsMissing) {
  const fs::path folder = fs::temp_directory_path() / ("velmo-command-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::copy_file(VELMO_EXECUTABLE, folder / "velmo");
  fs::create_symlink(appProgram(), folder / "velmo-app");
  process::Options start;
  start.executable = (folder / "velmo").string();
  auto app = process::Child::start(start);
  SingleInstance probe;
  ASSERT_TRUE(waitUntil([&] { return fs::exists(probe.socketPath()); }, 30s)) << app->errorTail();
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(app->pid()) + "/exe"), fs::canonical(appProgram()));
  // Asked to end once it has started (it takes a start's empty arguments):
  // a signal while it is still starting ends it as a signal does.
  ASSERT_TRUE(waitUntil(
      [&] { return SingleInstance::forward(probe.socketPath(), {}, 2s) == InstanceSocket::Delivery::taken; }, 30s))
      << app->errorTail();
  ::kill(app->pid(), SIGTERM);
  EXPECT_EQ(app->wait(), 0) << app->errorTail();
  fs::remove_all(folder);
}

// A start shows the tray icon before it loads the app's library from its own
// folder. Without that library it says why and ends, icon and all, and lets
// go of the single instance.
TEST(Relaunch, AStartWithoutTheAppLibraryBesideItSaysWhyAndEnds) {
  const fs::path folder = fs::temp_directory_path() / ("velmo-start-alone-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::copy_file(VELMO_EXECUTABLE, folder / "velmo");
  fs::copy_file(fs::path(VELMO_EXECUTABLE).parent_path() / "libvelmo_start.so", folder / "libvelmo_start.so");
  process::Options start;
  start.executable = (folder / "velmo").string();
  auto app = process::Child::start(start);
  EXPECT_EQ(app->wait(), 1) << app->errorTail();
  EXPECT_NE(app->errorTail().find("Part of Velmo is missing or damaged (libvelmo_app.so: it is not in Velmo's "
                                  "folder). Reinstall Velmo to use this."),
            std::string::npos)
      << app->errorTail();
  SingleInstance probe;
  EXPECT_EQ(probe.claim({}), SingleInstance::Role::primary);
  fs::remove_all(folder);
}

// Options that start `arguments` with this session's environment but the
// runtime folder `runtime`.
process::Options inRuntimeFolder(const std::string& executable, std::vector<std::string> arguments,
                                 const fs::path& runtime) {
  process::Options start;
  start.executable = executable;
  start.arguments = std::move(arguments);
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string_view(*entry).starts_with("XDG_RUNTIME_DIR=")) continue;
    environment.emplace_back(*entry);
  }
  environment.push_back("XDG_RUNTIME_DIR=" + runtime.string());
  start.environment = environment;
  return start;
}

// The running Velmo is stuck (it holds its lock and its socket but reads
// nothing): `velmo` with two long links does not wait on; within the
// hand-over's limit it says the running Velmo did not answer, and ends.
TEST(Relaunch, ALaterStartSaysWhenTheRunningVelmoDoesNotAnswer) {
  const fs::path runtime = fs::temp_directory_path() / ("velmo-stuck-" + std::to_string(::getpid()));
  fs::remove_all(runtime);
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  SingleInstance stuck(runtime.string());
  ASSERT_EQ(stuck.claim({}), SingleInstance::Role::primary);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, stuck.socketPath().c_str());
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);

  const process::Options start = inRuntimeFolder(
      VELMO_EXECUTABLE, {"velmo://ask?q=" + std::string(120000, 'a'), "velmo://ask?q=" + std::string(120000, 'b')},
      runtime);
  process::RunLimits limits;
  limits.timeout = process::Seconds(60.0);
  limits.mergeErrors = false;
  const process::RunResult ran = process::run(start, limits);
  EXPECT_FALSE(ran.timedOut) << "it waited on";
  EXPECT_EQ(ran.status, 1);
  EXPECT_NE(ran.errors.bytes().find("The running Velmo did not answer."), std::string::npos) << ran.errors.bytes();
  ::close(listener);
  fs::remove_all(runtime);
}

// Two starts at once with the same home folder but runtime folders of their
// own (the desktop's, and a shell's without $XDG_RUNTIME_DIR): one Velmo
// runs, the other start hands over to it and ends; so does a third, with a
// link, from yet another runtime folder.
TEST(Relaunch, StartsWithTwoRuntimeFoldersLeaveOneVelmoOnTheDataFolder) {
  std::vector<fs::path> runtimes;
  for (const char* name : {"desktop", "shell", "third"}) {
    runtimes.push_back(fs::temp_directory_path() / ("velmo-runtime-" + std::string(name) + "-" + std::to_string(::getpid())));
    fs::remove_all(runtimes.back());
    fs::create_directories(runtimes.back());
    fs::permissions(runtimes.back(), fs::perms::owner_all);
  }
  auto desktop = process::Child::start(inRuntimeFolder(VELMO_EXECUTABLE, {}, runtimes[0]));
  auto shell = process::Child::start(inRuntimeFolder(VELMO_EXECUTABLE, {}, runtimes[1]));
  ASSERT_TRUE(waitUntil([&] { return desktop->exitStatus() || shell->exitStatus(); }, 60s))
      << "both run\n" << desktop->errorTail() << "\n" << shell->errorTail();
  process::Child& ended = desktop->exitStatus() ? *desktop : *shell;
  process::Child& running = desktop->exitStatus() ? *shell : *desktop;
  EXPECT_EQ(ended.exitStatus(), 0) << ended.errorTail();
  EXPECT_NE(ended.errorTail().find("Velmo is already running"), std::string::npos) << ended.errorTail();
  EXPECT_TRUE(alive(running.pid())) << running.errorTail();

  process::RunLimits limits;
  limits.timeout = process::Seconds(60.0);
  limits.mergeErrors = false;
  const process::RunResult third =
      process::run(inRuntimeFolder(VELMO_EXECUTABLE, {"velmo://open"}, runtimes[2]), limits);
  EXPECT_EQ(third.status, 0) << third.errors.bytes();
  EXPECT_TRUE(alive(running.pid()));

  ::kill(running.pid(), SIGTERM);
  EXPECT_EQ(running.wait(), 0) << running.errorTail();
  for (const fs::path& runtime : runtimes) fs::remove_all(runtime);
}

TEST(Relaunch, WithItsProgramGoneTheAppStaysAndSaysWhy) {
  const fs::path folder = fs::temp_directory_path() / ("velmo-relaunch-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path copy = folder / "velmo-app";
  fs::copy_file(appProgram(), copy, fs::copy_options::overwrite_existing);
  ::setenv("VELMO_TEST_RELAUNCH_MS", "4000", 1);
  process::Options start;
  start.executable = copy.string();
  auto app = process::Child::start(start);
  ::unsetenv("VELMO_TEST_RELAUNCH_MS");
  SingleInstance probe;
  ASSERT_TRUE(waitUntil([&] { return fs::exists(probe.socketPath()); }, 30s)) << app->errorTail();
  fs::remove(copy);

  ASSERT_TRUE(waitUntil([&] { return app->errorTail().find("Velmo: couldn't restart: ") != std::string::npos; }, 30s))
      << app->errorTail();
  EXPECT_NE(app->errorTail().find("No such file or directory"), std::string::npos) << app->errorTail();
  EXPECT_TRUE(alive(app->pid()));
  const auto later = runServing({VELMO_EXECUTABLE});
  EXPECT_NE(later.errors.bytes().find("Velmo is already running"), std::string::npos) << later.errors.bytes();

  ::kill(app->pid(), SIGTERM);
  EXPECT_EQ(app->wait(), 0) << app->errorTail();
  fs::remove_all(folder);
}

}  // namespace
}  // namespace velmo::test::x11
