// Running a piece of work on a QObject's thread (the GUI thread for the
// stores) from a worker thread and waiting for its result.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "core/cancellation.h"

namespace velmo {

// Runs `work` on `context`'s thread and returns its result (or rethrows its
// exception). On that thread itself it runs at once. A stop request ends the
// wait with CancellationError; the work still runs when its turn comes.
template <class Work>
auto callOnThreadOf(QObject& context, const std::stop_token& stop, Work work) -> std::invoke_result_t<Work&> {
  using Result = std::invoke_result_t<Work&>;
  if (QThread::currentThread() == context.thread()) return work();
  auto promise = std::make_shared<std::promise<Result>>();
  std::future<Result> future = promise->get_future();
  QMetaObject::invokeMethod(
      &context,
      [promise, work = std::move(work)]() mutable {
        try {
          if constexpr (std::is_void_v<Result>) {
            work();
            promise->set_value();
          } else {
            promise->set_value(work());
          }
        } catch (...) {
          promise->set_exception(std::current_exception());
        }
      },
      Qt::QueuedConnection);
  while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) throwIfCancelled(stop);
  return future.get();
}

}  // namespace velmo
