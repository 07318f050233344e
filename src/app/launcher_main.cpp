// The `velmo` command. It hands its velmo:// links and its service command
// ("--service ask") to the Velmo that runs already and ends; it touches no settings, keyring or data, and loads no
// desktop libraries, so that a link reaches the running app at once. When
// no Velmo runs, it becomes the app itself: it runs the app's start library from
// its own folder in this process, with the same arguments. For "--mcp" it
// runs the server mode's library from there. Where a library is missing it
// starts the program of that name instead (velmo-app, velmo-mcp).
#include <cstring>
#include <string>
#include <vector>

#include "app/shell/instance_socket.h"
#include "app/shell/service_command.h"
#include "app/shell/sibling_program.h"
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
    if (folder) {
      switch (velmo::InstanceSocket::forward(velmo::InstanceSocket::socketPath(*folder), links)) {
        case velmo::InstanceSocket::Delivery::taken:
          if (links.empty()) velmo::logLine("Velmo is already running");
          return 0;
        case velmo::InstanceSocket::Delivery::noAnswer:
          // It runs but is stuck: a start of the app would only wait for it too.
          velmo::logLine(velmo::InstanceSocket::noAnswerLine);
          return 1;
        case velmo::InstanceSocket::Delivery::nobodyListens:
          break;
      }
    }
  }

  // The app and the server mode are libraries: the tray icon, or an AI app
  // that starts the server, waits for one program start, not two.
  if (mcp) {
    if (const auto status = velmo::SiblingProgram::runLibrary("libvelmo_mcp.so", "velmo_mcp_main", argc, argv))
      return *status;
  } else if (const auto status =
                 velmo::SiblingProgram::runLibrary("libvelmo_start.so", "velmo_app_main", argc, argv)) {
    return *status;
  }
  std::vector<char*> arguments(argv, argv + argc);
  arguments.push_back(nullptr);
  return velmo::SiblingProgram::exec(mcp ? "velmo-mcp" : "velmo-app", arguments.data());
}
