// Looking at other processes from tests.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace velmo::test {

// False once the process has been reaped or is a zombie.
bool isRunning(pid_t pid);

// The name and value of the mark every daemon a test starts carries in its
// environment: this source tree's peers folder, so that the check after the
// suite finds what this tree's tests left running, and nothing of another
// tree's run.
inline constexpr const char* kDaemonMark = "VELMO_TEST_DAEMON_OF";
std::string daemonMarkValue();
// Puts the mark into this process's environment, which the daemons it starts
// from now on inherit; does nothing when it is there already. Adding a
// variable while other threads read the environment may crash them: the test
// mains give the variable its place (empty) before any thread starts.
void markDaemons();

// What a process has mapped (/proc/<pid>/maps): whether a library whose
// file name contains `name` is loaded there. Empty when the process is gone.
std::string mappedFiles(pid_t pid);
inline bool hasMapped(pid_t pid, const std::string& name) {
  return mappedFiles(pid).find(name) != std::string::npos;
}

// Every process below `pid` (children, their children, ...), read from /proc.
std::vector<pid_t> descendants(pid_t pid);
// The parent of `pid`, or -1.
pid_t parentOf(pid_t pid);

// Runs this test program again as a child for its one test `test` (a
// DISABLED_ one, which runs only so), with `variable`=1 added to the
// environment and, when given, under the `wrapper` command (a checker and its
// options). Gives waitpid's status; a wrapper that cannot be started ends with
// status 127.
int runOwnTestAsChild(const std::string& test, const char* variable, std::vector<std::string> wrapper = {});

}  // namespace velmo::test
