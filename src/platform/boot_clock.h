// BootClock: a clock that keeps counting while the computer sleeps
// (CLOCK_BOOTTIME), with alarms on it. Qt's timers run on the monotonic
// clock, which stops during suspend: a countdown of ten minutes that spans
// an hour of sleep would end fifty minutes late. An alarm here is a timerfd
// on the boot clock, so one whose moment passed during sleep fires right
// after waking.
//
//   auto alarm = BootClock::system().schedule(BootClock::system().now() + 5min, [] { … });
//   alarm.reset();  // cancels it
//
// GUI thread only. Alarms fire from the event loop, never inside schedule().
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace velmo {

class BootClock {
 public:
  using Duration = std::chrono::nanoseconds;

  // A scheduled alarm; destroying it cancels the alarm when it has not
  // fired yet (also from inside another alarm's callback).
  class Alarm {
   public:
    virtual ~Alarm() = default;
  };

  virtual ~BootClock() = default;

  // Time since boot, sleep included.
  virtual Duration now() const = 0;
  // Calls `fire` once, from the event loop, when now() has reached
  // `deadline`; a deadline already passed fires at the next turn of the loop.
  virtual std::unique_ptr<Alarm> schedule(Duration deadline, std::function<void()> fire) = 0;

  // The computer's boot clock.
  static BootClock& system();
};

// A clock that moves only when told (tests): advance() is the time that
// passes, sleep included; alarms it passes fire in the order of their
// moments, inside advance().
class ManualBootClock : public BootClock {
 public:
  explicit ManualBootClock(Duration start = std::chrono::hours(1)) : now_(start) {}
  ~ManualBootClock() override;

  Duration now() const override { return now_; }
  std::unique_ptr<Alarm> schedule(Duration deadline, std::function<void()> fire) override;

  void advance(Duration by);
  // Alarms scheduled and neither fired nor cancelled.
  std::size_t pendingAlarms() const { return alarms_.size(); }

 private:
  class ManualAlarm;
  struct Entry {
    Duration deadline;
    std::function<void()> fire;
  };
  Duration now_;
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, Entry> alarms_;
  // Alive as long as the clock: alarms that outlive it cancel nothing.
  std::shared_ptr<ManualBootClock*> self_ = std::make_shared<ManualBootClock*>(this);
};

}  // namespace velmo
