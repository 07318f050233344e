// The desktop app's entry, in libvelmo_app.so: the `velmo` command runs it
// in its own process when no Velmo runs (one program start fewer before the
// tray icon), and velmo-app is a program around it. The one-time takeover
// from the predecessor app runs before anything reads the settings, the
// keyring or the data folder. With "--mcp" it becomes velmo-mcp, the MCP
// server mode beside it. Otherwise it is the desktop app: the first one of
// the user's session runs in the system tray, and a later one that finds it
// running hands its velmo:// links and its service command (`velmo --service
// ask`) to it and ends.
#include "app/app_entry.h"

#include <QApplication>
#include <QCoreApplication>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/foundation/async_wait.h"
#include "app/foundation/legacy_migration.h"
#include "app/foundation/sound_player.h"
#include "app/guides/app_restart.h"
#include "app/foundation/velmo_folder.h"
#include "app/look/appearance.h"
#include "app/look/fonts.h"
#include "app/look/menu_style.h"
#include "app/quick/sticky_note_store.h"
#include "app/shell/app_delegate.h"
#include "app/foundation/desktop_session.h"
#include "app/shell/instance_socket.h"
#include "app/shell/quit_signals.h"
#include "app/shell/shell_services.h"
#include "app/shell/status_item.h"
#include "app/shell/service_command.h"
#include "app/shell/sibling_program.h"
#include "app/shell/single_instance.h"
#include "core/http.h"
#include "core/log.h"

namespace {

int run(int argc, char** argv) {
  // The MCP server mode is a small program of its own beside this one:
  // started as "velmo-app --mcp", the process becomes it before it does
  // anything else.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--mcp") == 0) return velmo::SiblingProgram::exec("velmo-mcp", argv);

  velmo::LegacyMigration::runIfNeeded();

  // One app per user: a later start hands its links and its service command
  // ("--service ask") over and ends, before it spends any time on a window
  // system connection.
  std::vector<std::string> ownLinks;
  try {
    ownLinks = velmo::ServiceCommand::handOver(argc, argv);
  } catch (const velmo::ServiceCommand::Failure& failure) {
    velmo::logLine(failure.what());
    return 2;
  }
  velmo::SingleInstance instance;
  switch (instance.claim(ownLinks)) {
    case velmo::SingleInstance::Role::forwarded:
      if (ownLinks.empty()) velmo::logLine("Velmo is already running");
      return 0;
    case velmo::SingleInstance::Role::failed:
      return 1;
    case velmo::SingleInstance::Role::primary:
      break;
  }

  // No store of this app writes yet.
  velmo::VelmoFolder::makePrivateAtStart();

  velmo::DesktopSession::preferX11();
  QApplication app(argc, argv);
  velmo::MenuStyle::install();
  QCoreApplication::setApplicationVersion(QStringLiteral(VELMO_VERSION));
  // The app's name for the desktop and assistive technology. Not a display
  // name: Qt would add that to every window title ("Velmo Settings — Velmo").
  QCoreApplication::setApplicationName(QStringLiteral("Velmo"));
  QGuiApplication::setDesktopFileName(QStringLiteral("velmo"));
  // A tray app: closing its last window does not end it.
  QApplication::setQuitOnLastWindowClosed(false);

  // The tray icon first: before it comes only what it needs (the desktop's
  // colours, its symbol's font). The app's own palette, its services, its
  // delegate and the accessibility bridge (set up as the event loop starts,
  // or by the icon's window if that comes first) wait until the tray has
  // been asked to take it. Nothing can reach its menu before the delegate
  // takes it below: no event is served until the event loop runs.
  velmo::AppearanceCenter& appearance = velmo::AppearanceCenter::shared();
  std::unique_ptr<velmo::StatusItem> statusItem = velmo::AppDelegate::makeStatusItem();
  appearance.start();

  velmo::AppDelegate delegate(velmo::ShellServices::standard());
  delegate.showStatusItem(std::move(statusItem));
  instance.listen([&delegate](const QStringList& arguments) { delegate.application(arguments); });
  velmo::QuitSignals quitSignals;
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, [&delegate] { delegate.applicationWillTerminate(); });

  // The desktop tests of the restart ask for one, once, a while after the
  // start (the variable goes, so the new start does not ask again).
  if (const char* after = std::getenv("VELMO_TEST_RELAUNCH_MS"); after != nullptr) {
    const int ms = std::atoi(after);
    ::unsetenv("VELMO_TEST_RELAUNCH_MS");
    QTimer::singleShot(ms, &delegate, [] { velmo::AppRestart::relaunch(); });
  }

  // The network library, opened and set up off the GUI thread once the tray
  // shows: the first question of the run costs what a later one does.
  std::jthread networkWarmUp;

  // The rest of the launch on the event loop's first turn.
  QTimer::singleShot(0, &delegate, [&delegate, &networkWarmUp, ownLinks] {
    velmo::Fonts::installAppFont();
    // Read in the background from now on, so the menu, the palette and the
    // tools find the notes there when they first look.
    velmo::StickyNoteStore::shared();
    // The interface cues, synthesized in the background long before the
    // first orb asks for its own.
    velmo::SoundPlayer::shared();
    delegate.applicationDidFinishLaunching();
    networkWarmUp = std::jthread([] { velmo::HTTPSession::shared()->prepare(); });
    QStringList urls;
    for (const std::string& link : ownLinks) urls << QString::fromStdString(link);
    delegate.application(urls);
  });
  const int code = app.exec();
  // Work on threads of its own (a screenshot's encoding, a file read) may
  // still use Qt and the app's objects: they are torn down only once it has
  // ended. Work that does not end in time is left running, and the process
  // ends without tearing anything down under it (the stores wrote as the
  // app quit).
  if (!velmo::waitForDetachedWork(std::chrono::seconds(3))) {
    velmo::logLine("Velmo: quitting with work still running in the background");
    instance.release();
    std::fflush(nullptr);
    std::_Exit(velmo::AppRestart::execIfRequested(code));
  }
  return code;
}

}  // namespace

int velmo_app_main(int argc, char** argv) {
  int code = 1;
  try {
    code = run(argc, argv);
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
  return velmo::AppRestart::execIfRequested(code);
}
