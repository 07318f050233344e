// The text styles and small pieces the setup's steps share: the system text
// sizes (large title 28 bold, title-2 17, title-3 15, headline 13 semibold,
// body 13, callout 12, caption 10), the foreground levels, a label that takes
// its colour from the appearance at paint time, and a symbol glyph.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <functional>

class QHBoxLayout;

#include "app/look/fonts.h"
#include "app/look/theme.h"

namespace velmo::SetupText {

inline constexpr qreal kLargeTitle = 28;
inline constexpr qreal kTitle2 = 17;
inline constexpr qreal kTitle3 = 15;
inline constexpr qreal kHeadline = 13;
inline constexpr qreal kBody = 13;
inline constexpr qreal kCallout = 12;
inline constexpr qreal kCaption = 10;
inline constexpr qreal kTertiaryOpacity = 0.3;

// A row that holds `widget` centred, for a column of fixed width: unlike an
// alignment flag it keeps the heights of wrapping text right.
QHBoxLayout* centred(QWidget* widget);

// A colour for the widget it is drawn in.
using Tone = std::function<QColor(const QWidget*)>;
Tone primary();
Tone secondary();
Tone tertiary();
Tone inkAt(qreal opacity);
Tone signal();

// A plain-text label (never rich text) in a font and a tone, wrapping or not.
class Label : public QLabel {
  Q_OBJECT

 public:
  Label(const QString& text, const QFont& font, Tone tone, bool wrap = false, QWidget* parent = nullptr);
  void setTone(Tone tone);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void applyTone();
  Tone tone_;
};

// One symbol in a square or a fixed-width column, in a tone.
class Glyph : public QWidget {
  Q_OBJECT

 public:
  Glyph(const QString& symbol, qreal size, Tone tone, int width = 0, QWidget* parent = nullptr);
  const QString& symbol() const { return symbol_; }
  void setSymbol(const QString& symbol);
  void setTone(Tone tone);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString symbol_;
  qreal size_;
  Tone tone_;
  int width_;
};

}  // namespace velmo::SetupText
