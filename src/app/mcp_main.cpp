// velmo-mcp: the MCP server mode on its own (`velmo --mcp` and
// `velmo-app --mcp` hand their process to it). It is linked from the few
// files the server needs (the reading of the user's meetings, chats, facts
// and watched folders, and the search over them) and loads no window system,
// sound, speech or document library, so an AI app that starts it gets its
// first reply as fast as a plain Qt Core program would.
#include <QCoreApplication>

#include "app/foundation/legacy_migration.h"
#include "app/search/velmo_mcp_server.h"

int main(int argc, char** argv) {
  // Standard output belongs to the protocol alone: set aside before anything
  // else of the process can print.
  const int protocolOutput = velmo::VelmoMCPServer::takeStandardOutput();
  velmo::LegacyMigration::runIfNeeded();
  QCoreApplication app(argc, argv);
  return velmo::VelmoMCPServer::run(protocolOutput);
}
