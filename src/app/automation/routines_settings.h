// RoutinesSettings: the Routines page, a record list page. One row per
// routine in stored order; a row's header (sunrise or sunset, name,
// summary, switch) opens its editor below it (name, time, days, prompt,
// assistant, "Run Now", "Delete Routine"); at most one is open. Every
// change is written to the settings at once; the runner sees it at its next
// check.
#pragma once

#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/automation/record_list_page.h"
#include "app/automation/routine_runner.h"
#include "core/dates.h"
#include "core/spaces.h"

class QAbstractButton;
class QPlainTextEdit;
class QLabel;

namespace velmo {

class AppSettings;
class CaptionLabel;
class HandheldToggle;
class KeyButton;
class MenuPicker;
class SymbolView;
class TextField;
class TimeField;

namespace routines {

struct Day {
  int number;  // 1 Sunday ... 7 Saturday
  const char* letter;
};
// Monday first, whatever the locale.
inline constexpr std::array<Day, 7> dayTable = {
    {{2, "M"}, {3, "T"}, {4, "W"}, {5, "T"}, {6, "F"}, {7, "S"}, {1, "S"}}};

// Where and when the page is: the clock, the zone and the locale (empty: the
// system's).
struct Clock {
  std::function<dates::TimePoint()> now;
  std::string timeZone;
  std::string locale;
  static Clock system();
  dates::Calendar calendar() const { return dates::Calendar(timeZone, locale); }
};

// The routine's time on the day of `now` (now itself when no such time exists).
dates::TimePoint timeOfDay(const Routine& routine, dates::TimePoint now, const dates::Calendar& calendar);
// The days part of the summary.
QString daysText(const std::vector<int>& weekdays, const std::string& locale);
// A time in the locale's short time style, in the zone.
QString shortTime(dates::TimePoint time, const std::string& timeZone, const std::string& locale);
// The line under a routine's name; `retryAt`: when a failed run of it is
// tried again, if one waits.
QString summary(const Routine& routine, const Clock& clock,
                std::optional<dates::TimePoint> retryAt = std::nullopt);
// "sunrise" before noon, "sunset" from noon on.
QString symbol(const Routine& routine);
// A routine for "New Routine" in a list of `count`: stamped as run at `now`,
// so a prompt still being typed is not asked before its next time.
Routine newRoutine(std::size_t count, dates::TimePoint now);
// The line under the summary of a routine whose last run failed with
// `error`; `retryAt`: when it is tried again.
QString failureText(const std::string& error, std::optional<dates::TimePoint> retryAt, const Clock& clock);

}  // namespace routines

struct RoutineRow : RecordRow {
  SymbolView* symbol = nullptr;
  QLabel* summary = nullptr;
  CaptionLabel* failure = nullptr;  // shown while the last run failed
  std::optional<RoutineRunner::Failure> shownFailure;
  HandheldToggle* enabled = nullptr;
  TextField* nameField = nullptr;
  TimeField* time = nullptr;
  std::vector<QAbstractButton*> days;
  QPlainTextEdit* prompt = nullptr;
  MenuPicker* assistant = nullptr;
  KeyButton* runNow = nullptr;
};

using RoutineListPage = RecordListPageOf<Routine, RoutineRow>;

class RoutinesSettings : public RoutineListPage {
  Q_OBJECT

 public:
  struct Sources {
    AppSettings* settings = nullptr;
    std::optional<routines::Clock> clock;
    // Runs "Run Now" and tells which runs failed; unset: the shared runner
    // (the failures only when the app made it already).
    RoutineRunner* runner = nullptr;
    // "Run Now" instead of the runner's.
    std::function<void(const Routine&)> run;
  };

  explicit RoutinesSettings(QWidget* parent = nullptr);
  explicit RoutinesSettings(Sources sources, QWidget* parent = nullptr);

  using Row = RoutineRow;
  KeyButton* newButton() const { return new_; }

  void addRoutine();

 private:
  const std::vector<Routine>& records() const override;
  void store(std::vector<Routine> list) override;
  RoutineRow makeRow(const Routine& routine) override;
  void makeEditor(RoutineRow& row, const Routine& routine) override;
  void fill(RoutineRow& row, const Routine& routine) override;
  // A row whose run failed or came right since it was filled.
  bool stale(const RoutineRow& row, const Routine& routine) const override;
  const RoutineRunner::Failure* failureOf(const std::string& id) const;

  AppSettings& settings_;
  routines::Clock clock_;
  RoutineRunner* runner_ = nullptr;
  std::function<void(const Routine&)> run_;
  KeyButton* new_ = nullptr;
};

}  // namespace velmo
