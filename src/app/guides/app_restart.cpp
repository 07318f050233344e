#include "app/guides/app_restart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <cstring>

#include "app/foundation/toast.h"
#include "core/log.h"

namespace velmo::AppRestart {

namespace {

std::string& requested() {
  static std::string path;
  return path;
}

}  // namespace

std::string executablePath() {
  if (QCoreApplication::instance() == nullptr) return {};
  return QCoreApplication::applicationFilePath().toStdString();
}

std::optional<std::string> problemStarting(const std::string& path) {
  if (path.empty()) return std::string("Velmo can't tell where its program is.");
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return path + ": " + std::strerror(errno);
  if (!S_ISREG(info.st_mode) || ::access(path.c_str(), X_OK) != 0) return path + " is not a program.";
  return std::nullopt;
}

void relaunch() {
  relaunch(executablePath(), [] { QCoreApplication::quit(); });
}

void relaunch(const std::string& executable, const std::function<void()>& quit) {
  // Quitting when nothing can start again would leave the user without Velmo.
  if (const auto problem = problemStarting(executable)) {
    logLine("couldn't restart: " + *problem);
    Toast::shared().show(QString::fromStdString(failurePrefix + *problem), QStringLiteral("exclamationmark.circle"),
                         false, 6);
    return;
  }
  requested() = executable;
  if (quit) quit();
}

bool isRequested() { return !requested().empty(); }

const std::string& requestedExecutable() { return requested(); }

void clearRequest() { requested().clear(); }

int execIfRequested(int exitCode) {
  if (!isRequested()) return exitCode;
  const std::string path = requested();
  char* const arguments[] = {const_cast<char*>(path.c_str()), nullptr};
  ::execv(path.c_str(), arguments);
  logLine("couldn't restart " + path + ": " + std::strerror(errno));
  return exitCode == 0 ? 1 : exitCode;
}

}  // namespace velmo::AppRestart
