#include "installed.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace velmo::test {

namespace {

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');)
    if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

}  // namespace

std::string notInstalled(const std::string& what, const std::string& package) {
  const bool found = what.find('/') == std::string::npos ? onPath(what) : ::access(what.c_str(), F_OK) == 0;
  if (found) return {};
  return what + " is not installed: install the Debian package " + package + " (scripts/install-deps does)";
}

bool underCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

}  // namespace velmo::test
