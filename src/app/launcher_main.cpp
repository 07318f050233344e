// The `velmo` command. It hands its velmo:// links and its service command
// ("--service ask") to the Velmo that runs already and ends; it touches no settings, keyring or data, and loads no
// desktop libraries, so that a link reaches the running app at once. When
// no Velmo runs (or for "--mcp"), it becomes the app itself: velmo-app from
// its own folder, with the same arguments.
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "app/shell/instance_socket.h"
#include "app/shell/service_command.h"
#include "core/log.h"

int main(int argc, char** argv) {
  bool mcp = false;
  for (int i = 1; i < argc; ++i) mcp = mcp || std::strcmp(argv[i], "--mcp") == 0;

  if (!mcp) {
    const auto folder = velmo::InstanceSocket::runtimeFolder();
    std::vector<std::string> links;
    try {
      links = velmo::ServiceCommand::handOver(argc, argv);
    } catch (const velmo::ServiceCommand::Failure& failure) {
      velmo::logLine(failure.what());
      return 2;
    }
    if (folder && velmo::InstanceSocket::forward(velmo::InstanceSocket::socketPath(*folder), links)) {
      if (links.empty()) velmo::logLine("Velmo is already running");
      return 0;
    }
  }

  char self[PATH_MAX] = {};
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string app = "velmo-app";
  if (length > 0) {
    std::string path(self, static_cast<std::size_t>(length));
    app = path.substr(0, path.rfind('/') + 1) + "velmo-app";
  }
  std::vector<char*> arguments(argv, argv + argc);
  arguments.push_back(nullptr);
  ::execv(app.c_str(), arguments.data());
  velmo::logLine("couldn't start " + app + ": " + std::strerror(errno));
  return 127;
}
