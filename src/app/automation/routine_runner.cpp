#include "app/automation/routine_runner.h"

#include "core/log.h"

namespace velmo {

RoutineRunner& RoutineRunner::shared() {
  static RoutineRunner* runner = new RoutineRunner;
  return *runner;
}

void RoutineRunner::start() {}

void RoutineRunner::run(const Routine&) { logLine("routines aren't built yet"); }

}  // namespace velmo
