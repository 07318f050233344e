#include "app/mcp_entry.h"

#include <QCoreApplication>
#include <exception>

#include "app/foundation/legacy_migration.h"
#include "app/search/velmo_mcp_server.h"
#include "core/log.h"

int velmo_mcp_main(int argc, char** argv) {
  try {
    // Standard output belongs to the protocol alone: set aside before
    // anything else of the process can print.
    const int protocolOutput = velmo::VelmoMCPServer::takeStandardOutput();
    velmo::LegacyMigration::runIfNeeded();
    QCoreApplication app(argc, argv);
    return velmo::VelmoMCPServer::run(protocolOutput);
  } catch (const std::exception& failure) {
    // The caller may be a program with a C++ library of its own: nothing is
    // thrown across.
    velmo::logLine(std::string("The MCP server stopped: ") + failure.what());
    return 1;
  } catch (...) {
    velmo::logLine("The MCP server stopped on an unknown error.");
    return 1;
  }
}
