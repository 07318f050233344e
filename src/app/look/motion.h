// Motion: short animations of a widget's drawn values (a key sinking, a
// switch's knob sliding, a symbol breathing), off while the desktop asks for
// reduced motion and in still pictures.
//
//   AnimatedValue offset_{this, 0};
//   offset_.animateTo(2, 60, QEasingCurve::OutCubic);   // repaints `this` as it moves
//   p.translate(0, offset_.value());
//
// SlideBox holds one widget over its whole rectangle, shifted sideways while
// it slides in (a layout would put a moved child back in place):
//
//   auto* box = new SlideBox(step);   // in a layout, like any widget
//   box->setOffset(40);               // then eased down to 0
#pragma once

#include <QEasingCurve>
#include <QObject>
#include <QPointer>
#include <QWidget>

class QVariantAnimation;

namespace velmo {

namespace Motion {
// True while animations jump straight to their end (Reduce Motion, still
// pictures, tests that read final states).
bool reduced();
void setReduced(bool reduced);

// Tells of every change of reduced(), for what runs on its own timer.
class Notifier : public QObject {
  Q_OBJECT

 signals:
  void reducedChanged(bool reduced);
};
Notifier& notifier();
}  // namespace Motion

class SlideBox : public QWidget {
 public:
  explicit SlideBox(QWidget* content, QWidget* parent = nullptr);

  QWidget* content() const { return content_; }
  int offset() const { return offset_; }
  void setOffset(int offset);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // As tall as its content needs at a width (wrapped text).
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();

  QPointer<QWidget> content_;
  int offset_ = 0;
};

class AnimatedValue : public QObject {
 public:
  AnimatedValue(QWidget* owner, qreal initial);
  ~AnimatedValue() override;

  qreal value() const { return value_; }
  qreal target() const { return target_; }
  // Moves to `target` over `ms` (at once when motion is reduced).
  void animateTo(qreal target, int ms, const QEasingCurve& curve = QEasingCurve::OutCubic);
  void setImmediately(qreal value);

 private:
  QPointer<QWidget> owner_;
  QVariantAnimation* animation_ = nullptr;
  qreal value_;
  qreal target_;
};

}  // namespace velmo
