// TimeField: a time of day in hours and minutes, in a locale's short time
// format, that takes a time typed with the keys as the user typed it,
// however the keyboard came to it: a click anywhere on it, a double-click,
// Ctrl+A or Tab. The field always shows the time it holds, so what is
// stored is what is shown.
//
// Typing replaces the section (hours, minutes, the half of the day) the
// caret or selection is in, or, with more than one section selected
// (Ctrl+A), starts at the first of them; digits fill a section and move on
// once no further digit could belong to it, and a separator (":", ".", a
// space) moves on early. A 24-hour hour typed into a 12-hour field is taken
// as such (19 is 7 PM), and the first letter of the locale's AM or PM text
// sets the half of the day wherever it is typed. Arrows, Page Up/Down and
// the wheel step the section as a time edit does.
//
//   auto* time = new TimeField(QLocale(QStringLiteral("en_US")));
//   connect(time, &QTimeEdit::timeChanged, this, &Page::store);
#pragma once

#include <QPoint>
#include <QString>
#include <QTimeEdit>
#include <optional>
#include <vector>

class QLocale;

namespace velmo {

class TimeField : public QTimeEdit {
  Q_OBJECT

 public:
  explicit TimeField(const QLocale& locale, QWidget* parent = nullptr);

  // The locale's short time format without seconds: some locales' short
  // format (the C locale's among them) carries them.
  static QString hoursAndMinutes(const QLocale& locale);

  void stepBy(int steps) override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // What the keys typed so far have made of the section they are in; only
  // while the field still shows the section as the last key left it.
  struct Typing {
    Section section = NoSection;
    QString digits;        // typed into the section so far
    bool movedOn = false;  // entered by itself: a separator next is the one typed after the last section
    bool evening = false;  // the half of the day when its hour was first typed into
    int selectionStart = -1;
    QString selection;
  };

  // Interprets one typed character; false when it is not the field's to take.
  bool type(QChar typed);
  // Where each shown section's text starts in the field, and how long it is.
  struct Span {
    Section section;
    int start, length;
  };
  std::vector<Span> spans() const;
  // The section the next key goes to, fresh unless the last key left it.
  void startTyping();
  void typeDigit(int digit);
  void moveOn();
  void enter(Section section, bool movedOn);
  void remember();
  // The hour for `digits` typed into the hour section; none while they
  // could still become another.
  std::optional<int> typedHour() const;
  bool twelveHours() const;
  // The sections in the order a time is typed.
  std::vector<Section> typingOrder() const;
  Section sectionAfter(Section section) const;

  // The section under a point of the line edit; none past its text.
  Section sectionUnder(QPoint at) const;

  Typing typing_;
  bool typingKnown_ = false;
  // The section the last click was for (none: the whole time), until a
  // key is typed after it.
  std::optional<Section> clicked_;
  QPoint pressedAt_;
};

}  // namespace velmo
