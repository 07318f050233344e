#include "platform/boot_clock.h"

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"

namespace velmo {

namespace {

using Duration = BootClock::Duration;

Duration bootTime() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// What an alarm shares with the call that fires it: cancelling (destroying
// the alarm) drops the state, and a posted call that finds it gone does
// nothing.
struct AlarmState {
  std::function<void()> fire;
};

void postFire(const std::weak_ptr<AlarmState>& weak) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [weak] {
        const std::shared_ptr<AlarmState> state = weak.lock();
        if (!state || !state->fire) return;
        // Taken out first: the callback may destroy the alarm.
        std::function<void()> fire = std::move(state->fire);
        state->fire = nullptr;
        fire();
      },
      Qt::QueuedConnection);
}

// An alarm on a timerfd of the boot clock, watched by the event loop.
class TimerFdAlarm final : public BootClock::Alarm {
 public:
  TimerFdAlarm(int fd, std::function<void()> fire) : fd_(fd), state_(std::make_shared<AlarmState>()) {
    state_->fire = std::move(fire);
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    std::weak_ptr<AlarmState> weak = state_;
    QSocketNotifier* notifier = notifier_.get();
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [fd = fd_, notifier, weak] {
      std::uint64_t expirations = 0;
      [[maybe_unused]] const ssize_t n = ::read(fd, &expirations, sizeof expirations);
      notifier->setEnabled(false);
      postFire(weak);
    });
  }
  ~TimerFdAlarm() override {
    notifier_.reset();
    ::close(fd_);
  }

 private:
  int fd_;
  std::shared_ptr<AlarmState> state_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

// Without timerfd (a kernel or sandbox that refuses it): a Qt timer for the
// time left, checked again when it ends. It does not count sleep, which the
// log says once.
class FallbackAlarm final : public BootClock::Alarm {
 public:
  FallbackAlarm(const BootClock& clock, Duration deadline, std::function<void()> fire)
      : clock_(clock), deadline_(deadline), state_(std::make_shared<AlarmState>()) {
    state_->fire = std::move(fire);
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { arm(); });
    arm();
  }

 private:
  void arm() {
    const Duration left = deadline_ - clock_.now();
    if (left <= Duration::zero()) {
      postFire(state_);
      return;
    }
    // QTimer takes an int of milliseconds: a longer wait goes in steps.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    timer_.start(static_cast<int>(std::min<std::int64_t>(ms, 24LL * 3600 * 1000)));
  }

  const BootClock& clock_;
  Duration deadline_;
  std::shared_ptr<AlarmState> state_;
  QTimer timer_;
};

class SystemBootClock final : public BootClock {
 public:
  Duration now() const override { return bootTime(); }

  std::unique_ptr<Alarm> schedule(Duration deadline, std::function<void()> fire) override {
    const int fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd >= 0) {
      // A zero it_value would disarm the timer: the earliest moment is 1 ns.
      const Duration at = std::max(deadline, Duration(1));
      itimerspec spec{};
      spec.it_value.tv_sec = static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(at).count());
      spec.it_value.tv_nsec = static_cast<long>((at - std::chrono::seconds(spec.it_value.tv_sec)).count());
      if (::timerfd_settime(fd, TFD_TIMER_ABSTIME, &spec, nullptr) == 0)
        return std::make_unique<TimerFdAlarm>(fd, std::move(fire));
      ::close(fd);
    }
    static bool logged = false;
    if (!logged) {
      logged = true;
      logLine(std::string("timers cannot follow the clock through sleep here (") + std::strerror(errno) + ")");
    }
    return std::make_unique<FallbackAlarm>(*this, deadline, std::move(fire));
  }
};

}  // namespace

BootClock& BootClock::system() {
  static SystemBootClock clock;
  return clock;
}

// --- ManualBootClock -------------------------------------------------------------

class ManualBootClock::ManualAlarm final : public BootClock::Alarm {
 public:
  ManualAlarm(std::weak_ptr<ManualBootClock*> clock, std::uint64_t id) : clock_(std::move(clock)), id_(id) {}
  ~ManualAlarm() override {
    if (auto clock = clock_.lock()) (*clock)->alarms_.erase(id_);
  }

 private:
  std::weak_ptr<ManualBootClock*> clock_;
  std::uint64_t id_;
};

ManualBootClock::~ManualBootClock() = default;

std::unique_ptr<BootClock::Alarm> ManualBootClock::schedule(Duration deadline, std::function<void()> fire) {
  const std::uint64_t id = ++next_;
  alarms_[id] = Entry{deadline, std::move(fire)};
  if (deadline <= now_) {
    // Due already: from the event loop, as the real clock does.
    std::weak_ptr<ManualBootClock*> weak = self_;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, id] {
          auto clock = weak.lock();
          if (!clock) return;
          auto& alarms = (*clock)->alarms_;
          auto found = alarms.find(id);
          if (found == alarms.end()) return;
          std::function<void()> fire = std::move(found->second.fire);
          alarms.erase(found);
          fire();
        },
        Qt::QueuedConnection);
  }
  return std::make_unique<ManualAlarm>(self_, id);
}

void ManualBootClock::advance(Duration by) {
  now_ += by;
  for (;;) {
    // The earliest due alarm that is still there; callbacks may cancel or
    // add others.
    auto due = alarms_.end();
    for (auto it = alarms_.begin(); it != alarms_.end(); ++it) {
      if (it->second.deadline > now_) continue;
      if (due == alarms_.end() || it->second.deadline < due->second.deadline) due = it;
    }
    if (due == alarms_.end()) return;
    std::function<void()> fire = std::move(due->second.fire);
    alarms_.erase(due);
    if (fire) fire();
  }
}

}  // namespace velmo
