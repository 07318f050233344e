// The desktop app once its tray icon is up, in libvelmo_app.so. The start
// (start_entry.h, in the small libvelmo_start.so) claims the single instance,
// makes the QApplication and shows the icon; only then does it load this
// library, whose several hundred widget classes take a few milliseconds to
// load and bind, and hands the launch over to it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QApplication;

namespace velmo {

class SingleInstance;
class StatusItem;

// What the start hands to the app.
struct AppStart {
  QApplication* application = nullptr;
  SingleInstance* instance = nullptr;
  // Shown already; the app delegate keeps it.
  std::unique_ptr<StatusItem> statusItem;
  // The velmo:// links this start was given.
  std::vector<std::string> ownLinks;
  // Set by the app: run with the exit status once the app, its lock and its
  // socket are gone (a restart asked for meanwhile starts the program then).
  std::function<int(int)> afterEnd;
};

}  // namespace velmo

extern "C" {

// Runs the launched app until it quits; returns the exit status. What it
// throws, the start catches.
__attribute__((visibility("default"))) int velmo_app_run(velmo::AppStart* start);
}
