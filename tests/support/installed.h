// What a test needs from the machine: a program or a data file that a
// Debian package brings.
//
//   VELMO_NEEDS(test::notInstalled("sox", "sox"));
//   VELMO_NEEDS(test::missingPeers());
//
// Missing, the test skips on a developer's machine, which may lack the odd
// package; under CI (CI=true), after scripts/install-deps installed
// everything, it fails naming what to install: a package taken out of the
// install lists shows as a failure there, not as a quiet skip.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace velmo::test {

// "" when `what` is there: a program found on PATH (a name) or a file (a
// path); else what is missing and the package to install.
std::string notInstalled(const std::string& what, const std::string& package);

// Whether the tests run under CI (CI=true), where everything is installed.
bool underCI();

}  // namespace velmo::test

// Skips (fails under CI) the test with `missing`, unless it is empty.
#define VELMO_NEEDS(missing)                                                                              \
  if (const std::string velmo_needs_missing = (missing); velmo_needs_missing.empty()) {                  \
  } else if (::velmo::test::underCI())                                                                    \
    GTEST_FAIL() << velmo_needs_missing << "; under CI the install lists must bring it";                    \
  else                                                                                                    \
    GTEST_SKIP() << velmo_needs_missing
