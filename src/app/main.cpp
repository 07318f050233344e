// The process entry. The one-time takeover from the predecessor app runs
// before anything reads the settings, the keyring or the data folder; with
// "--mcp" the executable then serves the MCP server mode on standard input
// and output, with no window, and ends at the end of input.
#include <QApplication>
#include <QCoreApplication>
#include <cstring>

#include "app/foundation/legacy_migration.h"
#include "app/search/velmo_mcp_server.h"
#include "core/log.h"

int main(int argc, char** argv) {
  bool mcp = false;
  for (int i = 1; i < argc; ++i) mcp = mcp || std::strcmp(argv[i], "--mcp") == 0;

  // Standard output belongs to the protocol alone: set aside before anything
  // else of the process can print.
  const int protocolOutput = mcp ? velmo::VelmoMCPServer::takeStandardOutput() : -1;

  velmo::LegacyMigration::runIfNeeded();

  if (mcp) {
    QCoreApplication app(argc, argv);
    return velmo::VelmoMCPServer::run(protocolOutput);
  }

  QApplication app(argc, argv);
  velmo::logLine("the desktop app is not built yet; only \"velmo --mcp\" runs so far");
  return 1;
}
