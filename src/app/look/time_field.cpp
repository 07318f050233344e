#include "app/look/time_field.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>

namespace velmo {

namespace {

bool modifierOnly(int key) {
  switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_unknown:
      return true;
    default:
      return false;
  }
}

}  // namespace

TimeField::TimeField(const QLocale& locale, QWidget* parent) : QTimeEdit(parent) {
  setLocale(locale);
  setDisplayFormat(hoursAndMinutes(locale));
  lineEdit()->installEventFilter(this);
}

QString TimeField::hoursAndMinutes(const QLocale& locale) {
  QString format = locale.timeFormat(QLocale::ShortFormat);
  static const QRegularExpression seconds(QStringLiteral("[:.]\\s*s{1,2}(\\.z+)?"));
  format.remove(seconds);
  return format;
}

void TimeField::stepBy(int steps) {
  typingKnown_ = false;
  QTimeEdit::stepBy(steps);
}

void TimeField::focusOutEvent(QFocusEvent* event) {
  typingKnown_ = false;
  clicked_.reset();
  QTimeEdit::focusOutEvent(event);
}

bool TimeField::eventFilter(QObject* watched, QEvent* event) {
  if (watched != lineEdit()) return QTimeEdit::eventFilter(watched, event);
  const QEvent::Type type = event->type();
  if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease || type == QEvent::MouseButtonDblClick) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint at = mouse->position().toPoint();
    if (mouse->button() == Qt::LeftButton && type == QEvent::MouseButtonPress) {
      typingKnown_ = false;
      clicked_.reset();
      pressedAt_ = at;
    } else if (mouse->button() == Qt::LeftButton &&
               (type == QEvent::MouseButtonDblClick ||
                (at - pressedAt_).manhattanLength() < QApplication::startDragDistance())) {
      // A click or a double click is for the section under it (a double
      // click would select a "word", which may be a separator), one past the
      // text for the whole time. What typing will replace shows selected
      // once the line edit is done with the click. A drag keeps its
      // selection.
      clicked_ = sectionUnder(at);
      QTimer::singleShot(0, this, [this] {
        if (!hasFocus() || !clicked_) return;
        if (*clicked_ == NoSection)
          lineEdit()->selectAll();
        else
          setSelectedSection(*clicked_);
      });
    }
  }
  return QTimeEdit::eventFilter(watched, event);
}

QDateTimeEdit::Section TimeField::sectionUnder(QPoint at) const {
  QLineEdit* edit = lineEdit();
  const int position = edit->cursorPositionAt(at);
  const int end = int(edit->text().size());
  // Past the text by half a character at least: the whole time.
  if (position == end && edit->cursorPositionAt(at - QPoint(edit->fontMetrics().averageCharWidth(), 0)) == end)
    return NoSection;
  // The section the caret would stand in or at the end of; on a separator,
  // the nearest.
  Section nearest = NoSection;
  int distance = end + 1;
  for (const Span& span : spans()) {
    const int d = position < span.start ? span.start - position
                  : position > span.start + span.length ? position - span.start - span.length
                                                        : 0;
    if (d < distance) {
      distance = d;
      nearest = span.section;
    }
  }
  return nearest;
}

void TimeField::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers others = event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
  const QString text = event->text();
  if (others == Qt::NoModifier && text.size() == 1 && text[0].isPrint() && type(text[0])) {
    event->accept();
    return;
  }
  // Arrows, Backspace, Tab and shortcuts are the time edit's own. (Shift
  // going down for a ":" or a "P" is part of the typing.)
  if (!modifierOnly(event->key())) {
    typingKnown_ = false;
    clicked_.reset();
  }
  QTimeEdit::keyPressEvent(event);
}

bool TimeField::type(QChar typed) {
  const QString am = locale().amText().left(1).toLower();
  const QString pm = locale().pmText().left(1).toLower();
  const bool halves = !am.isEmpty() && !pm.isEmpty() && am != pm;
  const QString letter = QString(typed).toLower();
  if (typed.digitValue() >= 0) {
    startTyping();
    typeDigit(typed.digitValue());
  } else if (halves && (letter == am || letter == pm)) {
    startTyping();
    const QTime t = time();
    setTime(QTime(t.hour() % 12 + (letter == pm ? 12 : 0), t.minute()));
    enter(twelveHours() ? AmPmSection : typing_.section, true);
  } else if (typed.isLetter()) {
    // Where the halves share a first letter the time edit matches their
    // texts itself. Otherwise the rest of "pm" is taken in passing.
    if (!halves) {
      typingKnown_ = false;
      return false;
    }
    startTyping();
  } else {
    // A separator moves on, unless the section before was left by itself
    // already: "7:30" fills the hour with the 7 and moves on.
    startTyping();
    if (!typing_.digits.isEmpty() || !typing_.movedOn) moveOn();
  }
  remember();
  return true;
}

std::vector<TimeField::Span> TimeField::spans() const {
  std::vector<Span> all;
  const QString text = lineEdit()->text();
  int from = 0;
  for (int i = 0; i < sectionCount(); ++i) {
    const Section section = sectionAt(i);
    const QString shown = sectionText(section);
    const int at = text.indexOf(shown, from);
    if (at < 0) continue;
    all.push_back({section, int(at), int(shown.size())});
    from = int(at + shown.size());
  }
  return all;
}

void TimeField::startTyping() {
  const QLineEdit* edit = lineEdit();
  if (typingKnown_ && edit->selectionStart() == typing_.selectionStart && edit->selectedText() == typing_.selection &&
      currentSection() == typing_.section)
    return;
  // Fresh: the section clicked (the first after a click past the text),
  // the section selected (the first of several, after Ctrl+A) or the one
  // the caret is in.
  Section section = currentSection();
  if (clicked_) {
    section = *clicked_;
  } else if (edit->hasSelectedText()) {
    // The first selected in typing order: Ctrl+A starts at the hours.
    const int start = edit->selectionStart();
    const int end = start + int(edit->selectedText().size());
    std::vector<Section> selected;
    for (const Span& span : spans())
      if (span.start + span.length > start && span.start < end) selected.push_back(span.section);
    for (const Section s : typingOrder()) {
      if (std::find(selected.begin(), selected.end(), s) != selected.end()) {
        section = s;
        break;
      }
    }
  }
  clicked_.reset();
  if (section == NoSection && !typingOrder().empty()) section = typingOrder().front();
  typing_ = Typing{};
  typingKnown_ = true;
  enter(section, false);
}

void TimeField::enter(Section section, bool movedOn) {
  typing_.section = section;
  typing_.digits.clear();
  typing_.movedOn = movedOn;
  typing_.evening = time().hour() >= 12;
}

void TimeField::remember() {
  setSelectedSection(typing_.section);
  typing_.selectionStart = lineEdit()->selectionStart();
  typing_.selection = lineEdit()->selectedText();
  typingKnown_ = true;
}

bool TimeField::twelveHours() const { return (displayedSections() & AmPmSection) != 0; }

std::vector<QDateTimeEdit::Section> TimeField::typingOrder() const {
  // The format's order: a right-to-left layout shows the sections the
  // other way round, but a time is still typed hours first.
  std::vector<Section> order;
  for (const QChar c : displayFormat()) {
    const Section section = c == QLatin1Char('h') || c == QLatin1Char('H') ? HourSection
                            : c == QLatin1Char('m')                          ? MinuteSection
                            : c == QLatin1Char('a') || c == QLatin1Char('A') ? AmPmSection
                                                                             : NoSection;
    if (section != NoSection && std::find(order.begin(), order.end(), section) == order.end())
      order.push_back(section);
  }
  return order;
}

QDateTimeEdit::Section TimeField::sectionAfter(Section section) const {
  const std::vector<Section> order = typingOrder();
  const auto at = std::find(order.begin(), order.end(), section);
  return at == order.end() || at + 1 == order.end() ? NoSection : *(at + 1);
}

std::optional<int> TimeField::typedHour() const {
  const int value = typing_.digits.toInt();
  if (!twelveHours()) return value;
  // "0" may become "07"; "00" is midnight.
  if (typing_.digits == QStringLiteral("0")) return std::nullopt;
  if (value == 0 || value > 12) return value;
  return value % 12 + (typing_.evening ? 12 : 0);
}

void TimeField::typeDigit(int digit) {
  const QTime t = time();
  switch (typing_.section) {
    case HourSection: {
      typing_.digits += QString::number(digit);
      if (typing_.digits.toInt() > 23) {
        // "25": the 2 was the hour, the 5 begins the minutes.
        typing_.digits.chop(1);
        moveOn();
        typeDigit(digit);
        return;
      }
      if (const std::optional<int> hour = typedHour()) setTime(QTime(*hour, t.minute()));
      // Moves on once no further digit could make an hour of it.
      if (typing_.digits.size() == 2 || typing_.digits.toInt() * 10 > 23) moveOn();
      return;
    }
    case MinuteSection:
      typing_.digits += QString::number(digit);
      setTime(QTime(t.hour(), typing_.digits.toInt()));
      if (typing_.digits.size() == 2 || typing_.digits.toInt() * 10 > 59) moveOn();
      return;
    default:
      // No digit belongs to the half of the day: they start a time.
      if (displayedSections() & HourSection) {
        enter(HourSection, false);
        typeDigit(digit);
      }
      return;
  }
}

void TimeField::moveOn() {
  if (typing_.section == HourSection && typing_.digits == QStringLiteral("0"))
    setTime(QTime(0, time().minute()));
  const Section next = sectionAfter(typing_.section);
  enter(next != NoSection ? next : typing_.section, true);
}

}  // namespace velmo
