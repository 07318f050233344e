// Updates: automatic update checks and "Check for Updates…". Updates are
// offered only to an app installed from a signed app bundle, which this
// build never is (it is built and run from its own folder, or installed by
// the system's package manager, which updates it): no updater starts and the
// menu has no update item.
#pragma once

namespace velmo {

class Updates {
 public:
  static Updates& shared();

  // Starts the updater when the app runs from a bundle set up for signed
  // updates; here it never does.
  void start();
  // Whether an updater runs (the menu shows its item only then).
  bool hasController() const { return false; }
  // A check asked for by the user; nothing without an updater.
  void checkForUpdates() {}
};

}  // namespace velmo
