// RoutineRunner: runs the user's routines on their schedule. Not built yet:
// start() does nothing and run() only notes the request in the log. GUI
// thread.
#pragma once

#include <QObject>

#include "core/spaces.h"

namespace velmo {

class RoutineRunner : public QObject {
  Q_OBJECT

 public:
  static RoutineRunner& shared();
  using QObject::QObject;

  // Starts the routine schedule; once at launch.
  void start();
  // Runs one routine now.
  void run(const Routine& routine);
};

}  // namespace velmo
