// Looking at other processes from tests.
#pragma once

#include <sys/types.h>

namespace velmo::test {

// False once the process has been reaped or is a zombie.
bool isRunning(pid_t pid);

}  // namespace velmo::test
