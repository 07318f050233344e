// AppRestart: quits Velmo and starts it again, for a permission the desktop
// only hands to programs that start after it was given.
//
// No shell and no second process are involved: relaunch() marks the restart
// and quits through the normal path (meeting notes and sticky notes saved,
// MCP servers stopped, stores flushed); main(), once everything it owns is
// gone (the single-instance lock and socket released), replaces its own
// process with the app's executable, started without arguments, so the
// links of the first start are not handled a second time.
//
// Before it quits, relaunch() checks that the executable is still there: when
// it is not, a toast says so and the app stays. GUI thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace velmo::AppRestart {

inline constexpr const char* failurePrefix = "Couldn't restart Velmo: ";

// The program started again: this process's own executable.
std::string executablePath();

// Why `path` cannot be started now; nothing when it can.
std::optional<std::string> problemStarting(const std::string& path);

// Checks the executable, marks the restart and quits; on a problem shows
// "Couldn't restart Velmo: " and the reason in a toast and returns.
void relaunch();
// The same with the executable and the quit step given (tests).
void relaunch(const std::string& executable, const std::function<void()>& quit);

// Whether a restart was asked for, and the program it starts.
bool isRequested();
const std::string& requestedExecutable();
// Forgets a request (tests).
void clearRequest();

// Called by main() at its very end: when a restart was asked for, replaces
// the process with the executable (returns only when that failed, after
// logging why, with the exit status to end with).
int execIfRequested(int exitCode);

}  // namespace velmo::AppRestart
