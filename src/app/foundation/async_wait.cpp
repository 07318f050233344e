#include "app/foundation/async_wait.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace velmo {

void asyncSleep(std::chrono::milliseconds delay, std::function<void()> then) {
  QTimer::singleShot(delay, QCoreApplication::instance(), std::move(then));
}

namespace {

// One wait that ends at its time or at a stop request, whichever comes first.
struct StoppableWait {
  QPointer<QTimer> timer;
  std::function<void()> then;
  std::optional<std::stop_callback<std::function<void()>>> onStop;

  void fire() {
    if (!then) return;
    auto call = std::move(then);
    then = nullptr;
    if (timer) timer->deleteLater();
    call();
  }
};

}  // namespace

void asyncSleep(std::chrono::milliseconds delay, std::stop_token stop, std::function<void()> then) {
  if (!stop.stop_possible()) {
    asyncSleep(delay, std::move(then));
    return;
  }
  auto wait = std::make_shared<StoppableWait>();
  wait->then = std::move(then);
  auto* timer = new QTimer(QCoreApplication::instance());
  timer->setSingleShot(true);
  wait->timer = timer;
  QObject::connect(timer, &QTimer::timeout, timer, [wait] { wait->fire(); });
  timer->start(delay);
  // The stop request may come from any thread: hand it to the GUI thread.
  // The callback holds the wait only weakly, so a finished wait is freed.
  std::weak_ptr<StoppableWait> weak = wait;
  wait->onStop.emplace(std::move(stop), std::function<void()>([weak, timer = QPointer<QTimer>(timer)] {
                         if (!timer) return;
                         QMetaObject::invokeMethod(
                             timer.data(),
                             [weak] {
                               if (auto w = weak.lock()) w->fire();
                             },
                             Qt::QueuedConnection);
                       }));
}

void runInSlices(std::function<bool()> step, std::function<void()> finished, std::chrono::milliseconds slice) {
  struct Run {
    std::function<bool()> step;
    std::function<void()> finished;
    std::chrono::milliseconds slice;
  };
  auto run = std::make_shared<Run>(Run{std::move(step), std::move(finished), slice});
  auto turn = std::make_shared<std::function<void()>>();
  *turn = [run, weakTurn = std::weak_ptr<std::function<void()>>(turn)] {
    const auto until = std::chrono::steady_clock::now() + run->slice;
    do {
      if (run->step()) {
        auto done = std::move(run->finished);
        if (done) done();
        return;
      }
    } while (std::chrono::steady_clock::now() < until);
    if (auto next = weakTurn.lock()) QTimer::singleShot(0, QCoreApplication::instance(), [next] { (*next)(); });
  };
  // The queued call keeps the turn alive between slices.
  QTimer::singleShot(0, QCoreApplication::instance(), [turn] { (*turn)(); });
}

namespace {

// Never destroyed: work may end while the process is ending.
struct DetachedWork {
  std::mutex mutex;
  std::condition_variable ended;
  int running = 0;

  static DetachedWork& shared() {
    static auto* work = new DetachedWork;
    return *work;
  }
  void end() {
    const std::lock_guard lock(mutex);
    if (--running == 0) ended.notify_all();
  }
};

}  // namespace

void runDetached(std::function<void()> work) {
  DetachedWork& tracker = DetachedWork::shared();
  {
    const std::lock_guard lock(tracker.mutex);
    ++tracker.running;
  }
  try {
    std::thread([work = std::move(work)]() mutable {
      work();
      // What the work holds goes before it counts as ended.
      work = nullptr;
      DetachedWork::shared().end();
    }).detach();
  } catch (...) {
    tracker.end();
    throw;
  }
}

bool waitForDetachedWork(std::chrono::milliseconds limit) {
  DetachedWork& tracker = DetachedWork::shared();
  std::unique_lock lock(tracker.mutex);
  return tracker.ended.wait_for(lock, limit, [&] { return tracker.running == 0; });
}

QObject* appIfOnGuiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread() ? app : nullptr;
}

void handToGuiThread(QObject* object) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app != nullptr && object->thread() != app->thread()) object->moveToThread(app->thread());
}

void postToGui(std::function<void()> call) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
}

}  // namespace velmo
