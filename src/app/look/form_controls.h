// Form controls in the app's look, for settings pages and setup windows. All
// text is plain text (never rich text), so outside text is safe in them.
//
// - Tint: the colour that selected segments, slider fills and links take: the
//   one set on the widget or its nearest ancestor (the settings window sets
//   the user's accent), else Theme::ink.
// - CaptionLabel: a wrapping label, 12 pt, in the secondary colour, the signal
//   colour or ink; optionally at most N lines, the last cut with "…".
// - LinkLabel: a clickable text (tint or ink, optionally underlined) with a
//   pointing hand.
// - TextField: a one-line field on a rounded frame; `setSecure` masks it.
// - SegmentedPicker: one choice of a few, side by side on a rounded track.
// - MenuPicker: the current choice with a chevron; a click lists the choices.
// - FormSlider: a horizontal slider over a value from 0 to 1.
// - BusyIndicator: a turning spinner (still while motion is reduced).
// - SymbolButton: a borderless button showing one symbol in the secondary
//   colour that shrinks a little while pressed.
#pragma once

#include <QAbstractButton>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QMargins>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <initializer_list>
#include <memory>
#include <optional>

#include "app/look/key_button.h"
#include "app/look/steady_label.h"

class QTimer;

namespace velmo {

namespace TextLines {
class WrappedText;
}

namespace Tint {
QColor of(const QWidget* widget);
// Sets (or, with nothing, clears) the tint of a widget and its children.
void set(QWidget* widget, std::optional<QColor> color);
}  // namespace Tint

class CaptionLabel : public SteadyLabel {
  Q_OBJECT

 public:
  enum class Tone { secondary, signal, ink };
  static constexpr qreal kFontSize = 12;

  explicit CaptionLabel(const QString& text = {}, Tone tone = Tone::secondary, QWidget* parent = nullptr);
  ~CaptionLabel() override;
  Tone tone() const { return tone_; }
  void setTone(Tone tone);
  // At most this many lines (0: no limit); longer text is cut after the
  // last of them with "…", drawn from the top.
  void setMaximumLines(int lines);
  int maximumLines() const { return maximumLines_; }
  // The lines drawn at a width (all of them without a limit).
  QStringList shownLines(int width) const;
  // How many times it has wrapped its text to find its lines or its height:
  // a layout asks a label its height at one width many times over.
  int measures() const { return measures_; }
  // How many times it has been asked its height at a width, measured or not.
  int heightAsks() const { return heightAsks_; }

  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The text measured once, for its lines at every width.
  TextLines::WrappedText& wrapped() const;
  // QLabel's size hint and minimum size hint, from the words measured once
  // rather than by laying the text out five times; none where QLabel would
  // measure other than plain text wrapped from the top left.
  struct Hints {
    QSize size;
    QSize minimum;
  };
  std::optional<Hints> ownHints() const;
  // The text's words when they measure it as QLabel would, else null.
  TextLines::WrappedText* ownMeasure() const;
  // QLabel's size for a width (below 0: the width it would try), from the
  // words.
  QSize sizeForWidth(TextLines::WrappedText& words, int width) const;
  std::optional<QSize> ownSizeForWidth(int width) const;
  // What was measured at one width, for the text, font, margins and wrapping
  // it was measured with.
  struct Measured {
    QString text;
    QFont font;
    QMargins margins;
    int margin = 0;
    bool wrap = false;  // what QLabel measures an unlimited caption by
    int indent = -1;
    int maximumLines = 0;
    int width = -1;
    std::optional<QStringList> lines;
    std::optional<int> height;
  };
  Measured& measuredAt(int width) const;

  Tone tone_;
  int maximumLines_ = 0;
  // The few widths a layout and the painter ask about between two changes.
  mutable Measured measured_[8];
  mutable int nextMeasured_ = 0;
  mutable std::unique_ptr<TextLines::WrappedText> wrapped_;
  mutable int measures_ = 0;
  mutable int heightAsks_ = 0;
};

class LinkLabel : public QAbstractButton {
  Q_OBJECT

 public:
  enum class Tone { tint, ink };

  explicit LinkLabel(const QString& text, qreal fontSize = CaptionLabel::kFontSize, Tone tone = Tone::tint,
                     bool underlined = false, QWidget* parent = nullptr);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont linkFont() const;

  qreal fontSize_;
  Tone tone_;
  bool underlined_;
};

class TextField : public QLineEdit {
  Q_OBJECT

 public:
  static constexpr int kHeight = 26;
  static constexpr qreal kRadius = 6;

  explicit TextField(const QString& placeholder = {}, QWidget* parent = nullptr);
  void setSecure(bool secure) { setEchoMode(secure ? QLineEdit::Password : QLineEdit::Normal); }
  bool isSecure() const { return echoMode() == QLineEdit::Password; }
  // Sets the text only when it differs, so the cursor of a field being typed
  // in stays where it is.
  void setTextIfChanged(const QString& text);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class SegmentedPicker : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 26;
  static constexpr qreal kFontSize = 12;

  explicit SegmentedPicker(const QStringList& titles, QWidget* parent = nullptr);

  const QStringList& titles() const { return titles_; }
  int currentIndex() const { return current_; }
  void setCurrentIndex(int index);
  // The rectangle of a segment.
  QRectF segmentRect(int index) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  // The user chose a segment (not sent by setCurrentIndex).
  void activated(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void choose(int index);
  QList<qreal> segmentWidths(qreal total) const;

  QStringList titles_;
  int current_ = -1;
};

class MenuPicker : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int kHeight = 26;
  // The room a symbol takes before an entry's title.
  static constexpr qreal kSymbolRoom = 20;
  // The narrowest a picker gets in a row too narrow for its longest choice.
  static constexpr int kMinimumWidth = 140;

  explicit MenuPicker(const QStringList& titles = {}, QWidget* parent = nullptr);

  const QStringList& titles() const { return titles_; }
  void setTitles(const QStringList& titles);
  int currentIndex() const { return current_; }
  void setCurrentIndex(int index);
  // Shown instead of a title when nothing is chosen (-1).
  void setPlaceholder(const QString& text);
  // Makes it a menu button: it always shows `title`, sized to it, and its
  // entries carry no check mark.
  void setMenuTitle(const QString& title);
  // Symbols drawn before the entries' titles, by index (a missing or empty
  // name: none); the chosen entry's symbol shows on the picker too.
  void setSymbols(const QStringList& symbols);
  const QStringList& symbols() const { return symbols_; }
  // A divider in the list of choices above the entry at `index` (-1: none).
  void setDividerBefore(int index);
  int dividerBefore() const { return dividerBefore_; }

  // Opens the list of choices under the picker (what a click does).
  void showChoices();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  // The user chose an entry (not sent by setCurrentIndex).
  void activated(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString shownText() const;
  QString shownSymbol() const;

  QStringList titles_;
  QString placeholder_;
  QString menuTitle_;
  int current_ = -1;
  QStringList symbols_;
  int dividerBefore_ = -1;
  SteadyText shownText_;
};

class FormSlider : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 22;

  explicit FormSlider(QWidget* parent = nullptr);
  double value() const { return value_; }
  // Clamped to 0...1; sends no signal.
  void setValue(double value);
  // As the user sets it (a reader, say): clamped, and valueChanged follows;
  // a value that is no finite number is ignored.
  void setValueAsUser(double value);

  QSize sizeHint() const override { return {160, kHeight}; }
  QSize minimumSizeHint() const override { return {60, kHeight}; }

 signals:
  // The user moved the slider.
  void valueChanged(double value);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void moveTo(double value);
  double valueAt(qreal x) const;

  double value_ = 0;
};

class BusyIndicator : public QWidget {
  Q_OBJECT

 public:
  explicit BusyIndicator(int side = 20, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {side_, side_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  int side_;
  int step_ = 0;
  QTimer* timer_;
};

// Pieces of form rows.
// A row's label: 13 pt, ink, one line.
CaptionLabel* formLabel(const QString& text);
// A row's value: 13 pt, secondary colour, one line.
CaptionLabel* secondaryText(const QString& text);
// Lays widgets out side by side, vertically centred; a null entry is a
// flexible space. Sizes follow the widgets' own size policies.
QWidget* hbox(std::initializer_list<QWidget*> items, int spacing = 8);

class SymbolButton : public PressableButton {
  Q_OBJECT

 public:
  explicit SymbolButton(const QString& symbol, qreal size = 15, QWidget* parent = nullptr);
  QString symbolName() const { return symbol_; }

 private:
  QString symbol_;
};

}  // namespace velmo
