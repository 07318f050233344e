// Runs the event loop until a condition holds, for tests of Qt code.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>

namespace velmo::testing {

// Processes events until `done` holds or `limit` passes; the result of `done`.
template <class Predicate>
bool waitUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limit.count()) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

}  // namespace velmo::testing
