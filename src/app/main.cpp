// The process entry. The one-time takeover from the predecessor app runs
// before anything reads the settings, the keyring or the data folder; with
// "--mcp" the executable then serves the MCP server mode on standard input
// and output, with no window, and ends at the end of input.
#include <QApplication>
#include <QCoreApplication>
#include <cstring>

#include "app/foundation/legacy_migration.h"
#include "app/look/appearance.h"
#include "app/look/fonts.h"
#include "app/search/velmo_mcp_server.h"
#include "app/shell/first_window.h"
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
  velmo::Fonts::installAppFont();
  velmo::AppearanceCenter::shared().start();
  // So far the desktop app is the settings window, shown while the chosen
  // provider is not ready; it runs until that window is closed.
  velmo::FirstWindow::open([](bool openedSettings) {
    if (openedSettings) return;
    velmo::logLine("the provider is ready; the rest of the desktop app is not built yet");
    QCoreApplication::exit(0);
  });
  return app.exec();
}
