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

}  // namespace velmo::test
