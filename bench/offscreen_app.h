// The application of a benchmark of widgets: offscreen, made on first use
// and kept to the end of the process (benchmark's own statics go first).
#pragma once

#include <errno.h>

#include <QApplication>

namespace velmo::bench {

inline QApplication& offscreenApp() {
  static int argc = 1;
  static char* argv[] = {program_invocation_short_name, nullptr};
  static QApplication* instance = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *instance;
}

}  // namespace velmo::bench
