// TimerCenter: the countdown timers started from the command palette. Each
// timer waits on the boot clock, which keeps counting while the computer
// sleeps, so a timer whose moment passed during sleep rings right after
// waking. When one ends: the attention cue, the toast "Time's up", and for 4
// seconds the assistant's attention status when it was idle. Timers live in
// memory only. GUI thread.
#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/dates.h"
#include "core/sound_design.h"
#include "platform/boot_clock.h"

namespace velmo {

class AssistantStatus;

class TimerCenter : public QObject {
  Q_OBJECT

 public:
  struct Running {
    std::string id;  // UUID, new for every start
    std::string label;
    // When it is due, as a date (start time plus its seconds) and on the
    // boot clock (what it waits on).
    dates::TimePoint ends{};
    BootClock::Duration deadline{};
  };

  // Everything the center uses of the rest of the app; standard() gives the
  // running app's.
  struct Services {
    BootClock* clock = nullptr;
    AssistantStatus* status = nullptr;
    std::function<void(SoundDesign::Sound)> playCue;
    std::function<void(const QString& text, const QString& symbol, double seconds)> showToast;
    std::function<dates::TimePoint()> now;
    std::string locale;  // of the durations; empty: the user's

    static Services standard();
  };

  // Longer requests are cut to this (a year and a day), so no moment
  // computed from them overflows.
  static constexpr std::int64_t maxSeconds = 366LL * 24 * 3600;
  static constexpr std::chrono::seconds attentionTime{4};

  static TimerCenter& shared();
  explicit TimerCenter(Services services = Services::standard(), QObject* parent = nullptr);
  ~TimerCenter() override;

  // In the order they were started.
  const std::vector<Running>& timers() const { return timers_; }

  // Starts a timer of `seconds` (cut to 0 ... maxSeconds) and shows "Timer
  // set for …". Gives its id.
  std::string start(std::int64_t seconds, std::string label);
  // Stops the timer silently: no cue, no toast, no status.
  void cancel(const Running& timer);
  void cancel(const std::string& id);
  // Whole seconds left, rounded up; 0 once due.
  std::int64_t remaining(const Running& timer) const;
  // The time left on the clock it waits on; zero once due.
  BootClock::Duration timeLeft(const Running& timer) const;

  // A duration in words, hours to seconds, units of zero left out: "5
  // minutes", "1 hour, 30 minutes", "0 seconds". An empty locale is the
  // user's.
  static std::string describe(std::int64_t seconds, std::string_view locale = {});

 signals:
  void timersChanged();

 private:
  void ring(const std::string& id, const std::string& label);

  Services services_;
  std::vector<Running> timers_;
  std::map<std::string, std::unique_ptr<BootClock::Alarm>> alarms_;
  // The waits that end the attention status, by a number of their own.
  std::map<std::uint64_t, std::unique_ptr<BootClock::Alarm>> calmDowns_;
  std::uint64_t nextCalmDown_ = 0;
};

}  // namespace velmo
