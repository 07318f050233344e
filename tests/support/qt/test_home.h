// The temporary home folder of a platform or app test process (see test_main.cpp).
#pragma once

#include <string>

namespace velmo::testing {

// Absolute path; HOME, XDG_CONFIG_HOME (home/config) and XDG_DATA_HOME
// (home/data) point into it for the whole run.
const std::string& testHome();

}  // namespace velmo::testing
