// Setup that reaches a test program's whole process: a global test
// environment (a sound server, a calendar service for every test) or
// environment variables the program reads as it starts (its desktop
// session's screen size, its compositor). A file that needs one writes it as
//
//   VELMO_PROCESS_SETUP(startSoundServer) { ::testing::AddGlobalTestEnvironment(new PulseEnvironment); }
//
// and the mark gives the file a program of its own (tests/CMakeLists.txt
// looks for it), so the setup reaches that file's tests alone. Every test
// program checks as it starts (checkProcessSetup) that no file set the
// process up any other way — changed the environment or added a test
// environment while the program was being put together — and that a marked
// setup shares its program with no other file's tests.
#pragma once

#define VELMO_PROCESS_SETUP(name)                                                            \
  void name();                                                                               \
  [[maybe_unused]] const bool name##Done = ::velmo::test::setUpProcess(__FILE__, &name); \
  void name()

namespace velmo::test {

// Runs a marked setup (through VELMO_PROCESS_SETUP); returns true.
bool setUpProcess(const char* file, void (*setup)());

// Says what is wrong and exits with status 2 when the program was set up
// unmarked, or a marked setup shares the program; returns otherwise. The
// test mains call it first, before they change the environment themselves.
void checkProcessSetup();

}  // namespace velmo::test
