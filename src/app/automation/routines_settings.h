// RoutinesSettings: the Routines page. One row per routine in stored order;
// a row's header (sunrise or sunset, name, summary, switch) opens its editor
// below it (name, time, days, prompt, assistant, "Run Now", "Delete
// Routine"); at most one is open. Every change is written to the settings at
// once; the runner sees it at its next check.
#pragma once

#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/look/handheld_form.h"
#include "core/dates.h"
#include "core/spaces.h"

class QAbstractButton;
class QTimeEdit;
class QPlainTextEdit;
class QLabel;

namespace velmo {

class RowDisclosure;

class AppSettings;
class HandheldToggle;
class KeyButton;
class MenuPicker;
class RowHeader;
class SymbolView;
class TextField;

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
// The line under a routine's name.
QString summary(const Routine& routine, const Clock& clock);
// "sunrise" before noon, "sunset" from noon on.
QString symbol(const Routine& routine);
// A routine for "New Routine" in a list of `count`: stamped as run at `now`,
// so a prompt still being typed is not asked before its next time.
Routine newRoutine(std::size_t count, dates::TimePoint now);

}  // namespace routines

class RoutinesSettings : public HandheldForm {
  Q_OBJECT

 public:
  struct Sources {
    AppSettings* settings = nullptr;
    std::optional<routines::Clock> clock;
    // "Run Now"; unset: RoutineRunner::shared().run.
    std::function<void(const Routine&)> run;
  };

  explicit RoutinesSettings(QWidget* parent = nullptr);
  explicit RoutinesSettings(Sources sources, QWidget* parent = nullptr);

  struct Row {
    std::string id;
    QWidget* row = nullptr;
    RowHeader* header = nullptr;
    SymbolView* symbol = nullptr;
    QLabel* name = nullptr;
    QLabel* summary = nullptr;
    HandheldToggle* enabled = nullptr;
    QWidget* editor = nullptr;
    RowDisclosure* disclosure = nullptr;
    TextField* nameField = nullptr;
    QTimeEdit* time = nullptr;
    std::vector<QAbstractButton*> days;
    QPlainTextEdit* prompt = nullptr;
    MenuPicker* assistant = nullptr;
    KeyButton* runNow = nullptr;
    KeyButton* remove = nullptr;
  };
  const std::vector<Row>& rows() const { return rows_; }
  HandheldFormSection* section() const { return section_; }
  KeyButton* newButton() const { return new_; }
  const std::optional<std::string>& expanded() const { return expanded_; }

  void toggle(const std::string& id);
  void addRoutine();

 private:
  void refresh();
  void change(const std::string& id, const std::function<void(Routine&)>& edit);
  void buildRow(const Routine& routine, int at);
  void fill(Row& row, const Routine& routine);

  AppSettings& settings_;
  routines::Clock clock_;
  std::function<void(const Routine&)> run_;
  HandheldFormSection* section_ = nullptr;
  KeyButton* new_ = nullptr;
  std::vector<Row> rows_;
  std::optional<std::string> expanded_;
};

}  // namespace velmo
