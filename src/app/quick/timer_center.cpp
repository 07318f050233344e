#include "app/quick/timer_center.h"

#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>

#include <QCoreApplication>
#include <QPointer>
#include <algorithm>

#include "app/foundation/assistant_status.h"
#include "app/foundation/sound_player.h"
#include "app/foundation/toast.h"
#include "core/uuid.h"

namespace velmo {

TimerCenter::Services TimerCenter::Services::standard() {
  Services s;
  s.clock = &BootClock::system();
  s.status = &AssistantStatus::shared();
  s.playCue = [](SoundDesign::Sound sound) { SoundPlayer::shared().play(sound); };
  s.showToast = [](const QString& text, const QString& symbol, double seconds) {
    Toast::shared().show(text, symbol, false, seconds);
  };
  s.now = [] { return dates::now(); };
  return s;
}

TimerCenter& TimerCenter::shared() {
  static TimerCenter* center = new TimerCenter(Services::standard(), QCoreApplication::instance());
  return *center;
}

TimerCenter::TimerCenter(Services services, QObject* parent) : QObject(parent), services_(std::move(services)) {}

TimerCenter::~TimerCenter() = default;

std::string TimerCenter::start(std::int64_t seconds, std::string label) {
  seconds = std::clamp<std::int64_t>(seconds, 0, maxSeconds);
  Running timer;
  timer.id = uuid::make();
  timer.label = std::move(label);
  timer.ends = services_.now() + std::chrono::seconds(seconds);
  timer.deadline = services_.clock->now() + std::chrono::seconds(seconds);

  QPointer<TimerCenter> self(this);
  alarms_[timer.id] = services_.clock->schedule(timer.deadline, [self, id = timer.id, label = timer.label] {
    if (self) self->ring(id, label);
  });
  timers_.push_back(timer);
  emit timersChanged();

  std::string message = "Timer set for " + describe(seconds, services_.locale);
  if (!timer.label.empty()) message += ": " + timer.label;
  services_.showToast(QString::fromStdString(message), QStringLiteral("timer"), 2.5);
  return timer.id;
}

void TimerCenter::cancel(const Running& timer) { cancel(timer.id); }

void TimerCenter::cancel(const std::string& id) {
  alarms_.erase(id);
  if (std::erase_if(timers_, [&](const Running& t) { return t.id == id; }) > 0) emit timersChanged();
}

std::int64_t TimerCenter::remaining(const Running& timer) const {
  return std::chrono::ceil<std::chrono::seconds>(timeLeft(timer)).count();
}

BootClock::Duration TimerCenter::timeLeft(const Running& timer) const {
  return std::max(BootClock::Duration::zero(), timer.deadline - services_.clock->now());
}

void TimerCenter::ring(const std::string& id, const std::string& label) {
  // By id: two timers started in the same instant for the same time share
  // their end date, and each must end on its own.
  alarms_.erase(id);
  if (std::erase_if(timers_, [&](const Running& t) { return t.id == id; }) > 0) emit timersChanged();

  services_.playCue(SoundDesign::Sound::attention);
  AssistantStatus& status = *services_.status;
  const bool raised = status.phase() == AssistantStatus::Phase::idle;
  if (raised) status.setPhase(AssistantStatus::Phase::attention);
  services_.showToast(label.empty() ? QStringLiteral("Time's up") : QString::fromStdString("Time's up: " + label),
                      QStringLiteral("timer"), 8.0);
  if (!raised) return;

  // The status goes back to idle only when nothing else changed it meanwhile.
  const std::uint64_t number = ++nextCalmDown_;
  QPointer<TimerCenter> self(this);
  calmDowns_[number] = services_.clock->schedule(services_.clock->now() + attentionTime, [self, number] {
    if (!self) return;
    AssistantStatus& status = *self->services_.status;
    if (status.phase() == AssistantStatus::Phase::attention) status.setPhase(AssistantStatus::Phase::idle);
    self->calmDowns_.erase(number);
  });
}

std::string TimerCenter::describe(std::int64_t seconds, std::string_view locale) {
  seconds = std::clamp<std::int64_t>(seconds, 0, maxSeconds);
  const icu::Locale where =
      locale.empty() ? icu::Locale::getDefault() : icu::Locale::createCanonical(std::string(locale).c_str());
  UErrorCode status = U_ZERO_ERROR;
  const std::int64_t parts[3] = {seconds / 3600, seconds % 3600 / 60, seconds % 60};
  std::vector<icu::Measure> measures;
  for (int i = 0; i < 3; ++i) {
    // Units of zero are left out, except the seconds of a zero duration.
    if (parts[i] == 0 && !(i == 2 && measures.empty())) continue;
    icu::MeasureUnit* unit = i == 0   ? icu::MeasureUnit::createHour(status)
                             : i == 1 ? icu::MeasureUnit::createMinute(status)
                                      : icu::MeasureUnit::createSecond(status);
    measures.emplace_back(icu::Formattable(static_cast<int64_t>(parts[i])), unit, status);
  }
  icu::MeasureFormat format(where, UMEASFMT_WIDTH_WIDE, status);
  icu::UnicodeString out;
  icu::FieldPosition position(icu::FieldPosition::DONT_CARE);
  format.formatMeasures(measures.data(), static_cast<int32_t>(measures.size()), out, position, status);
  std::string result;
  if (U_FAILURE(status)) {
    // Without ICU's data the words are English.
    const char* names[3] = {" hour", " minute", " second"};
    for (int i = 0; i < 3; ++i) {
      if (parts[i] == 0 && !(i == 2 && result.empty())) continue;
      if (!result.empty()) result += ", ";
      result += std::to_string(parts[i]) + names[i] + (parts[i] == 1 ? "" : "s");
    }
    return result;
  }
  out.toUTF8String(result);
  return result;
}

}  // namespace velmo
