// The app's buttons, each a QAbstractButton (click, shortcut, keyboard and
// accessibility work as usual) with its own painting:
//
// - KeyButton: a key cap standing on a 3-point ledge that sinks 2 points when
//   pressed. A paper key (ordinary) or an ink key (`prominent`, the one main
//   action of a block). Text 13 pt, padding 12 left and right, face at least
//   27 pt high, radius 8, a 1.5-pt border of Theme::edge; disabled at 40 %.
//       auto* ask = new KeyButton(tr("Ask Velmo"), /*prominent=*/true);
//       ask->setSymbol("sparkle");
//   A destructive key (delete, forget) draws its label in Theme::signal.
// - IconKeyButton: a square key for a symbol with an on and an off look; it
//   only sinks while it is pressed and active. The owner sets `active`.
//       auto* mic = new IconKeyButton("mic.fill", 28);
//       mic->setActive(recording);
// - PressableButton: no look of its own: its content (symbol and text, or a
//   painter callback) shrinks to `scale` and dims to 85 % while pressed.
//
// Each keeps its ledge/shadow inside its own rectangle: the widget is 3 points
// taller than the face. With the keyboard, each clicks on Space, Return and
// Enter and shows a ring when Tab brought the keyboard to it (ButtonKeys).
#pragma once

#include <QAbstractButton>
#include <QPainter>
#include <QString>
#include <functional>

#include "app/look/motion.h"
#include "app/look/painting.h"
#include "app/look/steady_text.h"

namespace velmo {

class KeyButton : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr qreal kLedge = 3;
  static constexpr qreal kPressedOffset = kLedge - 1;
  static constexpr qreal kRadius = 8;
  static constexpr qreal kBorder = 1.5;
  static constexpr int kMinimumFaceHeight = 27;
  static constexpr int kHorizontalPadding = 12;
  static constexpr qreal kFontSize = 13;
  static constexpr qreal kDisabledOpacity = 0.4;

  explicit KeyButton(const QString& text = {}, bool prominent = false, QWidget* parent = nullptr);

  bool isProminent() const { return prominent_; }
  void setProminent(bool prominent);
  // An action that deletes or forgets something: its label and symbol take
  // the theme's signal colour.
  bool isDestructive() const { return destructive_; }
  void setDestructive(bool destructive);
  // The colour of the label and symbol now.
  QColor foreground() const;
  // A symbol before the text (empty: none).
  QString symbol() const { return symbol_; }
  void setSymbol(const QString& name);

  // Drawn content in place of the symbol and text: `size` is the content's
  // size in the key's layout (the key adds its padding around it) and
  // `paint` draws it centred on `content`, in the key's foreground colour;
  // it may draw beyond `content` (a symbol wider than its slot).
  using ContentPainter = std::function<void(QPainter&, const QRectF& content, const QColor& foreground)>;
  void setContent(QSizeF size, ContentPainter paint);

  // The face where it is drawn now (moved down while pressed).
  QRectF faceRect() const;
  bool isHovering() const { return hovering_; }
  // Draws the hovered look without a pointer (still pictures, previews).
  void setHovering(bool hovering) {
    hovering_ = hovering;
    update();
  }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void paintKey(QPainter& p);
  QFont labelFont() const;
  QRectF restingFace() const;
  void followPressed();

  // What the key's ledge, face, border and ring are drawn from: the label
  // and content are drawn over them at every paint.
  struct Cap {
    QRectF rest;
    QRectF face;
    // QRgba64 leaves its value unset unless given one.
    QRgba64 ledge{};
    QRgba64 fill{};
    QRgba64 edge{};
    bool ring = false;
    QRgba64 tint{};
    QRgba64 onInk{};
    bool operator==(const Cap&) const = default;
  };
  Cap cap() const;
  static void paintCap(QPainter& p, const Cap& cap, const QWidget* widget);

  bool prominent_;
  bool destructive_ = false;
  QString symbol_;
  QSizeF contentSize_;
  ContentPainter content_;
  bool hovering_ = false;
  AnimatedValue offset_{this, 0};
  SteadyText label_;
  Paint::KeptPicture<Cap> capPicture_;
};

class IconKeyButton : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr qreal kLedge = 3;
  static constexpr qreal kPressedOffset = 2;
  static constexpr qreal kRadius = 8;
  static constexpr qreal kBorder = 1.5;
  static constexpr qreal kFontSize = 13;

  explicit IconKeyButton(const QString& symbol, qreal side = 28, QWidget* parent = nullptr);

  bool isActive() const { return active_; }
  void setActive(bool active);
  QString symbol() const { return symbol_; }
  void setSymbol(const QString& name);
  qreal side() const { return side_; }

  QRectF faceRect() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void followPressed();
  void paintKey(QPainter& p);

  QString symbol_;
  qreal side_;
  bool active_ = false;
  AnimatedValue offset_{this, 0};
  AnimatedValue activeness_{this, 0};
};

class PressableButton : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr qreal kPressedOpacity = 0.85;
  using Painter = std::function<void(QPainter&, const QRectF&)>;

  explicit PressableButton(QWidget* parent = nullptr, qreal scale = 0.94);

  qreal scale() const { return scale_; }
  // Draws the content; without one, the button draws its symbol and text in
  // its font, in the palette's button text colour.
  void setContentPainter(Painter painter);
  void setContentSize(QSize size);
  void setSymbol(const QString& name) { symbol_ = name; updateGeometry(); update(); }
  // The content's scale now (1 at rest, `scale` when fully pressed).
  qreal currentScale() const { return 1 - (1 - scale_) * press_.value(); }
  qreal currentOpacity() const { return 1 - (1 - kPressedOpacity) * press_.value(); }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  qreal scale_;
  Painter painter_;
  QSize contentSize_;
  QString symbol_;
  AnimatedValue press_{this, 0};
};

}  // namespace velmo
