// Refusing new threads to the calling thread, as a system does whose thread
// limit is reached: from the call on, every thread the calling thread starts
// fails to start (std::thread throws std::system_error, EAGAIN). Threads that
// run already, and threads they start, are not touched. There is no way
// back: call it in a test's own process (every test runs in one).
#pragma once

namespace velmo::test {

// False when the system has no way to refuse them (no seccomp); the calling
// thread is then left as it was.
bool refuseNewThreads();

// In the same way, the system call `number` (SYS_flock, say) fails with
// `error` from now on, for the calling thread, the threads and processes it
// starts later: as a file system that offers no locks answers.
bool refuseSystemCall(long number, int error);

}  // namespace velmo::test
