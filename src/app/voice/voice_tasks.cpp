#include "app/voice/voice_tasks.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace velmo::VoiceTasks {

namespace {

struct Task {
  std::jthread thread;
  std::shared_ptr<std::atomic<bool>> finished;
};

std::mutex& lock() {
  static std::mutex m;
  return m;
}

std::list<Task>& tasks() {
  static std::list<Task>* list = new std::list<Task>;
  return *list;
}

void hookQuit() {
  static const bool hooked = [] {
    if (QCoreApplication* app = QCoreApplication::instance()) {
      QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { stopAll(); });
      // Also when the application object goes without its loop having run
      // to the end: no task may outlive it.
      qAddPostRoutine([] { stopAll(); });
    }
    return true;
  }();
  (void)hooked;
}

}  // namespace

std::stop_source run(std::function<void(std::stop_token)> work) {
  hookQuit();
  std::list<Task> ended;
  std::lock_guard guard(lock());
  for (auto it = tasks().begin(); it != tasks().end();) {
    if (it->finished->load()) {
      ended.splice(ended.end(), tasks(), it++);
    } else {
      ++it;
    }
  }
  auto finished = std::make_shared<std::atomic<bool>>(false);
  tasks().push_back(Task{std::jthread([work = std::move(work), finished](std::stop_token stop) {
                           work(stop);
                           finished->store(true);
                         }),
                         finished});
  return tasks().back().thread.get_stop_source();
  // `ended` joins threads whose work is over; they are only returning.
}

void onGuiThread(std::function<void()> call) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
}

void stopAll() {
  std::list<Task> all;
  {
    std::lock_guard guard(lock());
    all.swap(tasks());
  }
  for (Task& task : all) task.thread.request_stop();
  // Joined as the list goes.
}

int running() {
  std::lock_guard guard(lock());
  int count = 0;
  for (const Task& task : tasks()) count += task.finished->load() ? 0 : 1;
  return count;
}

}  // namespace velmo::VoiceTasks
