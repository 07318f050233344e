// Small views of the app's look. Each paints plain text (never rich text), so
// outside text is safe in them.
//
// - Legend: a caption, upper-cased, monospaced 10.5 pt medium, letter spacing
//   0.6, in the secondary foreground.
// - KeyHint: a shortcut hint such as "Ctrl+Enter", monospaced 10 pt medium,
//   at 60 % opacity.
// - SignalLight: a square status light, `side` points, in a colour.
// - DottedRule: 2 × 2-point dots every 6 points across its width, 2 points high.
// - TabularLabel: a one-line text in a font of its own whose digits all take
//   the widest digit's room (a count-down that does not jiggle), in the
//   secondary foreground.
#pragma once

#include <QColor>
#include <QWidget>
#include <optional>

#include "app/look/painting.h"
#include "app/look/steady_text.h"

namespace velmo {

// A one-line text that its subclass paints and sizes; it is also the
// accessible name.
class PaintedText : public QWidget {
 public:
  QString text() const { return text_; }
  void setText(const QString& text);
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  PaintedText(const QString& text, QSizePolicy::Policy horizontal, QWidget* parent);

  // The text's layout and width, kept between paints and size hints.
  mutable SteadyText steady_;

 private:
  QString text_;
};

class Legend : public PaintedText {
  Q_OBJECT

 public:
  static constexpr qreal kFontSize = 10.5;
  static constexpr qreal kLetterSpacing = 0.6;

  explicit Legend(const QString& text = {}, QWidget* parent = nullptr);
  static QFont legendFont();

  // One line where it fits; a long legend wraps onto more lines rather
  // than widen what holds it.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class KeyHint : public PaintedText {
  Q_OBJECT

 public:
  explicit KeyHint(const QString& text = {}, QWidget* parent = nullptr);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class SignalLight : public QWidget {
  Q_OBJECT

 public:
  // No colour: Theme::signal in the widget's appearance.
  explicit SignalLight(std::optional<QColor> color = std::nullopt, qreal side = 8, QWidget* parent = nullptr);
  void setColor(std::optional<QColor> color);
  QColor color() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<QColor> color_;
  qreal side_;
};

class DottedRule : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kDot = 2;
  static constexpr int kPitch = 6;

  // No colour: Theme::ink at 18 %, the rule between a card's rows.
  explicit DottedRule(std::optional<QColor> color = std::nullopt, QWidget* parent = nullptr);
  void setColor(std::optional<QColor> color);
  // The x of every dot for a width (none for a width of 0 or less).
  static std::vector<int> dotPositions(int width);

  QSize sizeHint() const override { return {kPitch, kDot}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<QColor> color_;
  // The dots of the width and colour last painted: a row's rules are
  // painted again at every frame of a row easing open above them.
  Paint::KeptPicture<QRgba64> dots_;
};

class TabularLabel : public PaintedText {
  Q_OBJECT

 public:
  explicit TabularLabel(const QString& text = {}, QWidget* parent = nullptr);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace velmo
