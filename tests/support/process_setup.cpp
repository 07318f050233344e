#include "process_setup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

extern char** environ;

namespace velmo::test {

namespace {

std::set<std::string> environmentNow() {
  std::set<std::string> variables;
  for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable) variables.insert(*variable);
  return variables;
}

// The environment as the program's own setup should leave it: as it came,
// with what the marked setups changed. Taken before the program's objects
// are made (a constructor of the first priority runs before them).
std::set<std::string>& expectedEnvironment() {
  static std::set<std::string> variables;
  return variables;
}
__attribute__((constructor(101))) void takeTheEnvironmentAsItCame() { expectedEnvironment() = environmentNow(); }

std::vector<std::string>& markedFiles() {
  static std::vector<std::string> files;
  return files;
}
bool inMarkedSetup = false;
bool mainStarted = false;
int unmarkedEnvironments = 0;

std::string variableName(const std::string& variable) { return variable.substr(0, variable.find('=')); }

}  // namespace

bool setUpProcess(const char* file, void (*setup)()) {
  const std::set<std::string> before = environmentNow();
  inMarkedSetup = true;
  setup();
  inMarkedSetup = false;
  const std::set<std::string> after = environmentNow();
  for (const std::string& gone : before) {
    if (!after.count(gone)) expectedEnvironment().erase(gone);
  }
  for (const std::string& made : after) {
    if (!before.count(made)) expectedEnvironment().insert(made);
  }
  markedFiles().push_back(file);
  return true;
}

void checkProcessSetup() {
  mainStarted = true;
  std::set<std::string> changed;
  const std::set<std::string> now = environmentNow();
  for (const std::string& variable : now) {
    if (!expectedEnvironment().count(variable)) changed.insert(variableName(variable));
  }
  for (const std::string& variable : expectedEnvironment()) {
    if (!now.count(variable)) changed.insert(variableName(variable));
  }
  std::vector<std::string> done;
  if (!changed.empty()) {
    std::string names;
    for (const std::string& name : changed) names += (names.empty() ? "" : ", ") + name;
    done.push_back("changed " + names);
  }
  if (unmarkedEnvironments > 0) done.push_back("added a global test environment");
  if (!done.empty()) {
    std::string what = done.front();
    if (done.size() > 1) what += " and " + done.back();
    std::fprintf(stderr,
                 "tests: a file of this program sets up the whole process outside VELMO_PROCESS_SETUP (it %s): "
                 "that would reach every test of the program's files. Write it in VELMO_PROCESS_SETUP "
                 "(tests/support/process_setup.h), which gives the file a program of its own.\n",
                 what.c_str());
    std::exit(2);
  }
  if (markedFiles().empty()) return;
  std::set<std::string> files;
  const ::testing::UnitTest& tests = *::testing::UnitTest::GetInstance();
  for (int s = 0; s < tests.total_test_suite_count(); ++s) {
    const ::testing::TestSuite& suite = *tests.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) files.insert(suite.GetTestInfo(t)->file());
  }
  for (const std::string& file : markedFiles()) files.erase(file);
  if (!files.empty()) {
    std::fprintf(stderr,
                 "tests: %s sets up the whole process (VELMO_PROCESS_SETUP), and its program holds the tests of "
                 "%s too: the file needs a program of its own (tests/CMakeLists.txt).\n",
                 markedFiles().front().c_str(), files.begin()->c_str());
    std::exit(2);
  }
}

}  // namespace velmo::test

// Every global test environment is added through here (the test programs
// are linked with --wrap for it): one added while the program is put
// together, outside a marked setup, is one for every file's tests.
extern "C" ::testing::Environment* __real__ZN7testing8UnitTest14AddEnvironmentEPNS_11EnvironmentE(
    ::testing::UnitTest* tests, ::testing::Environment* environment);
extern "C" ::testing::Environment* __wrap__ZN7testing8UnitTest14AddEnvironmentEPNS_11EnvironmentE(
    ::testing::UnitTest* tests, ::testing::Environment* environment) {
  if (!velmo::test::inMarkedSetup && !velmo::test::mainStarted) ++velmo::test::unmarkedEnvironments;
  return __real__ZN7testing8UnitTest14AddEnvironmentEPNS_11EnvironmentE(tests, environment);
}
