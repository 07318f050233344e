// The desktop app once its tray icon is up, in libvelmo_app.so: the start
// (start_entry.cpp) has claimed the single instance, made the application
// object and shown the icon. Here come the app's services, its delegate and
// the event loop.
#include "app/app_entry.h"

#include <QApplication>
#include <QCoreApplication>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/foundation/async_wait.h"
#include "app/foundation/sound_player.h"
#include "app/guides/app_restart.h"
#include "app/look/appearance.h"
#include "app/look/fonts.h"
#include "app/look/window_utilities.h"
#include "app/quick/sticky_note_store.h"
#include "app/shell/app_delegate.h"
#include "app/shell/quit_signals.h"
#include "app/shell/shell_services.h"
#include "app/shell/single_instance.h"
#include "app/shell/status_item.h"
#include "core/http.h"
#include "core/log.h"
#include "platform/x11_display.h"

namespace {

std::mutex exiting;
velmo::AppDelegate* running = nullptr;  // while the event loop runs
std::thread::id guiThread;

// Once, on whichever thread ends the process that way.
void saveForExit() {
  const std::lock_guard lock(exiting);
  if (running == nullptr) return;
  running->applicationWillExit(std::this_thread::get_id() == guiThread);
  running = nullptr;
}

}  // namespace

int velmo_app_run(velmo::AppStart* start) {
  QApplication& app = *start->application;
  velmo::SingleInstance& instance = *start->instance;
  // A restart starts the program afresh once the start has let go of the
  // app, its lock and its socket.
  start->afterEnd = [](int code) { return velmo::AppRestart::execIfRequested(code); };

  velmo::AppDelegate delegate(velmo::ShellServices::standard());
  delegate.showStatusItem(std::move(start->statusItem));
  instance.listen([&delegate](const QStringList& arguments) { delegate.application(arguments); });
  velmo::QuitSignals quitSignals;
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, [&delegate] { delegate.applicationWillTerminate(); });
  // The X server gone (a logout may end the display before anything else):
  // Qt, or Xlib on one of the app's own connections, ends the process, and
  // no quit runs. What the quit would write is written first all the same.
  running = &delegate;
  guiThread = std::this_thread::get_id();
  std::atexit(saveForExit);
  velmo::x11::whenConnectionLost(saveForExit);
  struct Ended {
    ~Ended() {
      const std::lock_guard lock(exiting);
      running = nullptr;
    }
  } ended;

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
  QTimer::singleShot(0, &delegate, [&delegate, &networkWarmUp, ownLinks = start->ownLinks] {
    velmo::Fonts::installAppFont();
    // Every window comes back inside the screens when they change.
    velmo::WindowPlace::followScreens();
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
