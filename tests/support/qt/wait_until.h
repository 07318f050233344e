// Runs the event loop until a condition holds, for tests of Qt code.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <chrono>

namespace velmo::testing {

// Processes events until `done` holds or `limit` passes; the result of `done`.
// The condition is looked at after each round of events, and at least every
// 5 ms. In between the thread sleeps in the event loop: a loop of
// processEvents(flags, ms) never sleeps (that form drops WaitForMoreEvents),
// and kept a core busy for the whole wait, which a parallel test run on a
// loaded machine pays for in every other test.
template <class Predicate>
bool waitUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  QElapsedTimer timer;
  timer.start();
  QCoreApplication* app = QCoreApplication::instance();
  const bool inLoop = app != nullptr && QThread::currentThread() == app->thread();
  QTimer tick;
  if (inLoop) tick.start(5);
  while (!done()) {
    if (timer.elapsed() > limit.count()) {
      // A thread held up past the limit (a handler that stalled on a loaded
      // machine) first handles what came due meanwhile, animation frames and
      // timers among it: the last look sees the state of now.
      if (inLoop) QCoreApplication::processEvents();
      return done();
    }
    if (inLoop) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    } else {
      if (app != nullptr) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      QThread::msleep(2);
    }
  }
  return true;
}

}  // namespace velmo::testing
