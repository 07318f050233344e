// The desktop app's start, in libvelmo_start.so: the `velmo` command runs it
// in its own process when no Velmo runs (one program start fewer before the
// tray icon), and velmo-app is a program around it. The one-time takeover
// from the predecessor app runs before anything reads the settings, the
// keyring or the data folder. With "--mcp" it becomes velmo-mcp, the MCP
// server mode beside it. Otherwise it is the desktop app: the first one of
// the user's session runs in the system tray, and a later one that finds it
// running hands its velmo:// links and its service command (`velmo --service
// ask`) to it and ends.
//
// This library holds only what comes before the tray icon. The app itself
// (libvelmo_app.so) is loaded once the tray has been asked for the icon.
#include "app/start_entry.h"

#include <QApplication>
#include <QCoreApplication>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/app_entry.h"
#include "app/foundation/desktop_session.h"
#include "app/foundation/legacy_migration.h"
#include "app/foundation/velmo_folder.h"
#include "app/look/appearance.h"
#include "app/look/menu_style.h"
#include "app/shell/service_command.h"
#include "app/shell/sibling_program.h"
#include "app/shell/single_instance.h"
#include "app/shell/status_item.h"
#include "core/kept_unsaved.h"
#include "core/library_opener.h"
#include "core/log.h"
#include "platform/panel_window.h"

namespace {

using AppRun = int (*)(velmo::AppStart*);

// The app's library, from the folder of this one (a program that links it
// gets the copy it has loaded already).
AppRun appLibrary() {
  try {
    return reinterpret_cast<AppRun>(velmo::LibraryOpener::entry("libvelmo_app.so", "velmo_app_run",
                                                                reinterpret_cast<const void*>(&appLibrary),
                                                                velmo::LibraryOpener::Binding::shared));
  } catch (const velmo::LibraryOpener::Missing& missing) {
    velmo::LibraryOpener::logMissing(missing);
    return nullptr;
  }
}

int run(int argc, char** argv, velmo::AppStart& start) {
  // The MCP server mode is a small program of its own beside this one:
  // started as "velmo-app --mcp", the process becomes it before it does
  // anything else.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--mcp") == 0) return velmo::SiblingProgram::exec("velmo-mcp", argv);

  velmo::LegacyMigration::runIfNeeded();

  // One app per user: a later start hands its links and its service command
  // ("--service ask") over and ends, before it spends any time on a window
  // system connection.
  try {
    start.ownLinks = velmo::ServiceCommand::handOver(argc, argv);
  } catch (const velmo::ServiceCommand::Failure& failure) {
    velmo::logLine(failure.what());
    return 2;
  }
  velmo::SingleInstance instance;
  switch (instance.claim(start.ownLinks)) {
    case velmo::SingleInstance::Role::forwarded:
      if (start.ownLinks.empty()) velmo::logLine("Velmo is already running");
      return 0;
    case velmo::SingleInstance::Role::failed:
      return 1;
    case velmo::SingleInstance::Role::primary:
      break;
  }
  start.instance = &instance;

  // What the last quit could not save and kept elsewhere goes back in place
  // before any store reads its file.
  velmo::KeptUnsaved::shared().putBack();
  // No store of this app writes yet.
  velmo::VelmoFolder::makePrivateAtStart();

  velmo::DesktopSession::preferX11();
  QApplication app(argc, argv);
  start.application = &app;
  // Whatever ends this start, the icon goes before the application object.
  struct IconGoesFirst {
    velmo::AppStart& start;
    ~IconGoesFirst() { start.statusItem.reset(); }
  } iconGoesFirst{start};
  velmo::MenuStyle::install();
  QCoreApplication::setApplicationVersion(QStringLiteral(VELMO_VERSION));
  // The app's name for the desktop and assistive technology. Not a display
  // name: Qt would add that to every window title ("Velmo Settings — Velmo").
  QCoreApplication::setApplicationName(QStringLiteral("Velmo"));
  QGuiApplication::setDesktopFileName(QStringLiteral("velmo"));
  // A tray app: closing its last window does not end it.
  QApplication::setQuitOnLastWindowClosed(false);

  // The tray icon first: before it comes only what it needs (the desktop's
  // colours, its symbol's font). The app's library, its palette, its
  // services, its delegate and the accessibility bridge (set up as the event
  // loop starts, or by the icon's window if that comes first) wait until the
  // tray has been asked to take it. Nothing can reach its menu before the
  // delegate takes it: no event is served until the event loop runs.
  velmo::AppearanceCenter& appearance = velmo::AppearanceCenter::shared();
  start.statusItem = velmo::StatusItem::standard();
  // The dock request goes out now, not when the event loop first runs.
  velmo::PanelWindow::sendPending();
  appearance.start();

  const AppRun runApp = appLibrary();
  if (runApp == nullptr) return 1;
  return runApp(&start);
}

}  // namespace

int velmo_app_main(int argc, char** argv) {
  velmo::AppStart start;
  int code = 1;
  try {
    code = run(argc, argv, start);
  } catch (const std::exception& failure) {
    // The caller is a program with a C++ library of its own: nothing is
    // thrown across.
    velmo::logLine(std::string("Velmo stopped: ") + failure.what());
    return 1;
  } catch (...) {
    velmo::logLine("Velmo stopped on an unknown error.");
    return 1;
  }
  // A restart starts the program afresh only now, when the app, its lock and
  // its socket are gone, so the new start becomes the one running Velmo.
  return start.afterEnd ? start.afterEnd(code) : code;
}
