#include "app/automation/routines_settings.h"

#include <unicode/datefmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/automation/routine_runner.h"
#include "app/automation/settings_rows.h"
#include "app/foundation/app_settings.h"
#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/look/handheld_toggle.h"
#include "app/look/key_button.h"
#include "app/look/theme.h"
#include "app/look/time_field.h"
#include "core/relative_date.h"
#include "core/uuid.h"

namespace velmo {

namespace routines {

namespace {

icu::Locale icuLocale(const std::string& locale) {
  return locale.empty() ? icu::Locale::getDefault() : icu::Locale::createCanonical(locale.c_str());
}

QString fromICU(const icu::UnicodeString& text) {
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// ICU's formatters take far longer to make than to use (a tenth of a
// millisecond each, more than the rest of a row's change), and every row
// asks for the same zone and language: the last ones made are kept, per
// thread, since a formatter is not to be shared between threads.
class KeptFormatters {
 public:
  static KeptFormatters& of(const std::string& timeZone, const std::string& locale) {
    thread_local KeptFormatters kept;
    if (kept.timeZone_ != timeZone || kept.locale_ != locale) {
      kept.time_.reset();
      kept.relative_.reset();
      kept.timeZone_ = timeZone;
      kept.locale_ = locale;
    }
    return kept;
  }

  // Null when ICU has no time style for the language.
  icu::DateFormat* time() {
    if (!time_) {
      time_.reset(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, icuLocale(locale_)));
      if (time_ && !timeZone_.empty())
        time_->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone_)));
    }
    return time_.get();
  }

  // Throws as RelativeDateFormatter does, for an unknown zone.
  const RelativeDateFormatter& relative() {
    if (!relative_) relative_ = std::make_unique<RelativeDateFormatter>(timeZone_, locale_);
    return *relative_;
  }

 private:
  std::string timeZone_;
  std::string locale_;
  std::unique_ptr<icu::DateFormat> time_;
  std::unique_ptr<RelativeDateFormatter> relative_;
};

}  // namespace

Clock Clock::system() {
  return Clock{[] { return dates::now(); }, {}, QLocale::system().name().toStdString()};
}

dates::TimePoint timeOfDay(const Routine& routine, dates::TimePoint now, const dates::Calendar& calendar) {
  return calendar.bySettingTime(now, routine.hour, routine.minute, 0).value_or(now);
}

QString daysText(const std::vector<int>& weekdays, const std::string& locale) {
  const std::set<int> days(weekdays.begin(), weekdays.end());
  if (days == std::set<int>{2, 3, 4, 5, 6}) return QStringLiteral("Weekdays");
  if (days.size() == 7) return QStringLiteral("Every day");
  if (days == std::set<int>{1, 7}) return QStringLiteral("Weekends");
  // The language's short day names, kept per thread for the last language:
  // reading them costs more than the rest of a row's line.
  thread_local std::optional<std::string> keptLocale;
  thread_local std::vector<QString> names;  // by day number (1 Sunday); empty when ICU has none
  if (keptLocale != locale) {
    names.clear();
    UErrorCode status = U_ZERO_ERROR;
    icu::DateFormatSymbols symbols(icuLocale(locale), status);
    int32_t count = 0;
    const icu::UnicodeString* read = U_SUCCESS(status) ? symbols.getShortWeekdays(count) : nullptr;
    // ICU's list is indexed by day number too, its slot 0 unused.
    for (int32_t i = 0; read != nullptr && i < count; ++i) names.push_back(fromICU(read[i]));
    keptLocale = locale;
  }
  QStringList parts;
  for (const Day& day : dayTable) {
    if (!days.contains(day.number)) continue;
    parts << (day.number < int(names.size()) ? names[std::size_t(day.number)] : QString::number(day.number));
  }
  return parts.join(QStringLiteral(", "));
}

QString shortTime(dates::TimePoint time, const std::string& timeZone, const std::string& locale) {
  icu::DateFormat* format = KeptFormatters::of(timeZone, locale).time();
  if (!format) return {};
  icu::UnicodeString out;
  format->format(UDate(dates::unixSeconds(time) * 1000.0), out);
  return fromICU(out);
}

QString summary(const Routine& routine, const Clock& clock, std::optional<dates::TimePoint> retryAt) {
  const dates::Calendar calendar = clock.calendar();
  const dates::TimePoint now = clock.now();
  const std::string zone = clock.timeZone.empty() ? calendar.timeZoneID() : clock.timeZone;
  QString line = daysText(routine.weekdays, clock.locale) + QStringLiteral(" at ") +
                 shortTime(timeOfDay(routine, now, calendar), zone, clock.locale);
  if (routine.enabled) {
    // While a failed run waits to be tried again the schedule still counts
    // it as due, and its time has passed: the next run is the next try.
    if (auto next = retryAt ? retryAt : routine.nextRun(now, calendar)) {
      const RelativeDateFormatter& relative = KeptFormatters::of(zone, clock.locale).relative();
      line += QStringLiteral(" · next ") + QString::fromStdString(relative.format(*next, now));
    }
  } else {
    line += QStringLiteral(" · off");
  }
  return line;
}

QString symbol(const Routine& routine) {
  return routine.hour < 12 ? QStringLiteral("sunrise") : QStringLiteral("sunset");
}

Routine newRoutine(std::size_t count, dates::TimePoint now) {
  Routine r;
  r.id = uuid::make();
  r.name = "Routine " + std::to_string(count + 1);
  r.hour = 9;
  r.minute = 0;
  r.weekdays = {2, 3, 4, 5, 6};
  r.enabled = true;
  r.lastRun = now;
  return r;
}

QString failureText(const std::string& error, std::optional<dates::TimePoint> retryAt, const Clock& clock) {
  const QString sentence = QString::fromStdString(error);
  if (!retryAt) return QStringLiteral("Last run failed: ") + sentence;
  const std::string zone = clock.timeZone.empty() ? clock.calendar().timeZoneID() : clock.timeZone;
  return sentence + QStringLiteral(" Trying again at ") + shortTime(*retryAt, zone, clock.locale) + '.';
}

}  // namespace routines

namespace {

// One weekday: its letter on a filled circle, ink when chosen.
class DayButton : public QAbstractButton {
 public:
  explicit DayButton(const QString& letter) {
    setText(letter);
    setCheckable(true);
    setFixedSize(26, 26);
    setFont(Fonts::system(12, QFont::Medium));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? Theme::ink.in(this) : Theme::ink.in(this, 0.07));
    p.drawEllipse(QRectF(rect()));
    p.setPen(isChecked() ? Theme::onInk.in(this) : Theme::ink.in(this, 0.6));
    p.drawText(rect(), Qt::AlignCenter, text());
  }
};

}  // namespace

RoutinesSettings::RoutinesSettings(QWidget* parent) : RoutinesSettings(Sources{}, parent) {}

namespace {

// What "Run Now" calls: the given operation, else the given runner's run,
// else the shared runner's (made then, if it was not).
std::function<void(const Routine&)> runNow(const RoutinesSettings::Sources& sources) {
  if (sources.run) return sources.run;
  if (sources.runner != nullptr) return [runner = sources.runner](const Routine& r) { runner->run(r); };
  return [](const Routine& r) { RoutineRunner::shared().run(r); };
}

}  // namespace

RoutinesSettings::RoutinesSettings(Sources sources, QWidget* parent)
    : RoutineListPage(QStringLiteral("Velmo asks the prompt at that time while your computer is on, or soon after "
                                      "it wakes, and saves the answer in History. It can read your calendar, notes "
                                      "and meetings to answer, but can't change anything: actions need you there to "
                                      "approve them."),
                       parent),
      settings_(sources.settings ? *sources.settings : AppSettings::shared()),
      clock_(sources.clock ? *sources.clock : routines::Clock::system()),
      runner_(sources.runner != nullptr ? sources.runner : sources.run ? nullptr : RoutineRunner::sharedIfMade()),
      run_(runNow(sources)) {
  new_ = new KeyButton(QStringLiteral("New Routine"));
  connect(new_, &QAbstractButton::clicked, this, &RoutinesSettings::addRoutine);
  addActions(hbox({new_, nullptr}));
  connect(&settings_, &AppSettings::routinesChanged, this, &RoutinesSettings::refresh);
  connect(&settings_, &AppSettings::assistantsChanged, this, &RoutinesSettings::refresh);
  if (runner_ != nullptr) connect(runner_, &RoutineRunner::failuresChanged, this, &RoutinesSettings::refresh);
  refresh();
}

void RoutinesSettings::addRoutine() { appendOpen(routines::newRoutine(settings_.routines().size(), clock_.now())); }

const std::vector<Routine>& RoutinesSettings::records() const { return settings_.routines(); }

void RoutinesSettings::store(std::vector<Routine> list) { settings_.setRoutines(std::move(list)); }

RoutineRow RoutinesSettings::makeRow(const Routine& routine) {
  RoutineRow r;
  r.id = routine.id;
  const std::string id = routine.id;
  r.symbol = new SymbolView(routines::symbol(routine), 18, 28);
  r.summary = makeHeader(r, r.symbol);
  // Under the summary, in the header's column of texts, which takes the
  // header's spare width so that the line wraps only at the row's end.
  r.failure = new CaptionLabel;
  r.failure->setMaximumLines(2);
  r.failure->hide();
  QWidget* texts = r.summary->parentWidget();
  texts->layout()->addWidget(r.failure);
  auto* line = static_cast<QBoxLayout*>(r.header->layout());
  line->setStretch(line->count() - 1, 0);
  line->setStretchFactor(texts, 1);
  r.enabled = new HandheldToggle;
  r.enabled->setAccessibleName(QString::fromStdString(routine.name));
  r.enabled->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(r.enabled, &QAbstractButton::clicked, this, [this, id](bool on) {
    change(id, [this, on](Routine& x) {
      x.enabled = on;
      // Switched on, it waits for its next time: one already past today does not fire.
      if (on) x.lastRun = clock_.now();
    });
  });
  frameRow(r, hbox({r.header, r.enabled}, 10));
  return r;
}

void RoutinesSettings::makeEditor(RoutineRow& r, const Routine&) {
  const std::string id = r.id;
  QVBoxLayout* editor = r.fields;

  r.nameField = new TextField;
  connect(r.nameField, &QLineEdit::textEdited, this,
          [this, id](const QString& text) { change(id, [&](Routine& x) { x.name = text.toStdString(); }); });
  editor->addWidget(fieldRow(QStringLiteral("Name"), r.nameField));

  r.time = new TimeField(clock_.locale.empty() ? QLocale() : QLocale(QString::fromStdString(clock_.locale)));
  r.time->setAccessibleName(QStringLiteral("Time"));
  connect(r.time, &QTimeEdit::timeChanged, this, [this, id](QTime t) {
    change(id, [&](Routine& x) {
      if (x.hour == t.hour() && x.minute == t.minute()) return;
      x.hour = t.hour();
      x.minute = t.minute();
    });
  });
  r.time->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  editor->addWidget(hbox({formLabel(QStringLiteral("Time")), nullptr, r.time}, 12));

  auto* days = new QWidget;
  auto* dayRow = new QHBoxLayout(days);
  dayRow->setContentsMargins(0, 0, 0, 0);
  dayRow->setSpacing(4);
  for (const auto& day : routines::dayTable) {
    auto* button = new DayButton(QString::fromLatin1(day.letter));
    const int number = day.number;
    connect(button, &QAbstractButton::clicked, this, [this, id, number] {
      change(id, [number](Routine& x) {
        if (std::find(x.weekdays.begin(), x.weekdays.end(), number) != x.weekdays.end())
          std::erase(x.weekdays, number);
        else
          x.weekdays.push_back(number);
      });
    });
    dayRow->addWidget(button);
    r.days.push_back(button);
  }
  editor->addWidget(hbox({formLabel(QStringLiteral("Days")), nullptr, days}, 12));

  r.prompt = new QPlainTextEdit;
  styleTextEditor(r.prompt, Fonts::system(13), 80, 0.04);
  QPlainTextEdit* prompt = r.prompt;
  connect(r.prompt, &QPlainTextEdit::textChanged, this, [this, id, prompt] {
    const std::string text = prompt->toPlainText().toStdString();
    change(id, [&](Routine& x) { x.prompt = text; });
  });
  editor->addWidget(labelledColumn(QStringLiteral("Prompt"), r.prompt));

  r.assistant = new MenuPicker;
  r.assistant->setAccessibleName(QStringLiteral("Assistant"));
  connect(r.assistant, &MenuPicker::activated, this, [this, id](int index) {
    const std::optional<std::string> chosen = assistantAt(settings_, index);
    change(id, [&](Routine& x) { x.assistantID = chosen; });
  });
  editor->addWidget(hbox({formLabel(QStringLiteral("Assistant")), nullptr, r.assistant}, 12));

  r.runNow = new KeyButton(QStringLiteral("Run Now"));
  connect(r.runNow, &QAbstractButton::clicked, this, [this, id] {
    // A copy: the run stamps the routine, which replaces the settings' list.
    for (const Routine& x : settings_.routines()) {
      if (x.id != id) continue;
      const Routine routine = x;
      return run_(routine);
    }
  });
  editor->addWidget(hbox({r.runNow, nullptr, deleteKey(r, QStringLiteral("Delete Routine"))}));
}

const RoutineRunner::Failure* RoutinesSettings::failureOf(const std::string& id) const {
  if (runner_ == nullptr) return nullptr;
  const auto it = runner_->failures().find(id);
  return it != runner_->failures().end() ? &it->second : nullptr;
}

bool RoutinesSettings::stale(const RoutineRow& r, const Routine& routine) const {
  const RoutineRunner::Failure* failure = failureOf(routine.id);
  return failure != nullptr ? r.shownFailure != *failure : r.shownFailure.has_value();
}

void RoutinesSettings::fill(RoutineRow& r, const Routine& routine) {
  r.symbol->setSymbol(routines::symbol(routine));
  r.symbol->setInkOpacity(routine.enabled ? 0.85 : 0.35);
  r.name->setText(QString::fromStdString(routine.name));
  const RoutineRunner::Failure* failure = failureOf(routine.id);
  r.summary->setText(routines::summary(routine, clock_, failure != nullptr ? failure->retryAt : std::nullopt));
  if (failure != nullptr) {
    r.failure->setText(routines::failureText(failure->error, failure->retryAt, clock_));
    // Red once it is given up on; grey while it waits to be tried again.
    r.failure->setTone(failure->retryAt ? CaptionLabel::Tone::secondary : CaptionLabel::Tone::signal);
  }
  r.failure->setVisible(failure != nullptr);
  r.shownFailure = failure != nullptr ? std::optional<RoutineRunner::Failure>(*failure) : std::nullopt;
  r.header->describe(r.name->text(), failure != nullptr ? r.summary->text() + QStringLiteral(". ") + r.failure->text()
                                                         : r.summary->text());
  if (r.enabled->isChecked() != routine.enabled) r.enabled->setChecked(routine.enabled);
  if (!followExpanded(r)) return;
  r.nameField->setTextIfChanged(QString::fromStdString(routine.name));
  const QTime time(routine.hour, routine.minute);
  if (r.time->time() != time) {
    const QSignalBlocker quiet(r.time);
    r.time->setTime(time);
  }
  for (std::size_t i = 0; i < r.days.size(); ++i) {
    const int number = routines::dayTable[i].number;
    r.days[i]->setChecked(std::find(routine.weekdays.begin(), routine.weekdays.end(), number) !=
                          routine.weekdays.end());
  }
  const QString prompt = QString::fromStdString(routine.prompt);
  if (r.prompt->toPlainText() != prompt) {
    const QSignalBlocker quiet(r.prompt);
    r.prompt->setPlainText(prompt);
  }
  showAssistants(r.assistant, settings_, routine.assistantID);
  r.runNow->setEnabled(!trimAll(prompt).isEmpty());
}

}  // namespace velmo
