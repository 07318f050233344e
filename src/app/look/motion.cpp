#include "app/look/motion.h"

#include <QVariantAnimation>
#include <QWidget>

namespace velmo {

namespace {
bool gReduced = false;
}

bool Motion::reduced() { return gReduced; }

void Motion::setReduced(bool reduced) {
  if (gReduced == reduced) return;
  gReduced = reduced;
  emit notifier().reducedChanged(reduced);
}

Motion::Notifier& Motion::notifier() {
  static Notifier* instance = new Notifier;
  return *instance;
}

SlideBox::SlideBox(QWidget* content, QWidget* parent) : QWidget(parent), content_(content) {
  content->setParent(this);
  content->show();
}

void SlideBox::setOffset(int offset) {
  if (offset == offset_) return;
  offset_ = offset;
  place();
}

QSize SlideBox::sizeHint() const { return content_ ? content_->sizeHint() : QSize(); }

QSize SlideBox::minimumSizeHint() const { return content_ ? content_->minimumSizeHint() : QSize(); }

bool SlideBox::hasHeightForWidth() const { return content_ && content_->hasHeightForWidth(); }

int SlideBox::heightForWidth(int width) const { return content_ ? content_->heightForWidth(width) : -1; }

void SlideBox::resizeEvent(QResizeEvent*) { place(); }

void SlideBox::place() {
  if (content_) content_->setGeometry(rect().translated(offset_, 0));
}

AnimatedValue::AnimatedValue(QWidget* owner, qreal initial)
    : QObject(owner), owner_(owner), value_(initial), target_(initial) {}

AnimatedValue::~AnimatedValue() = default;

void AnimatedValue::setImmediately(qreal value) {
  if (animation_) animation_->stop();
  target_ = value;
  if (value_ == value) return;
  value_ = value;
  if (owner_) owner_->update();
}

void AnimatedValue::animateTo(qreal target, int ms, const QEasingCurve& curve) {
  if (target == target_ && (!animation_ || animation_->state() == QAbstractAnimation::Running)) {
    if (value_ == target) return;
  }
  if (Motion::reduced() || ms <= 0 || !owner_ || !owner_->isVisible()) {
    setImmediately(target);
    return;
  }
  target_ = target;
  if (!animation_) {
    animation_ = new QVariantAnimation(this);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      value_ = v.toReal();
      if (owner_) owner_->update();
    });
  }
  animation_->stop();
  animation_->setStartValue(value_);
  animation_->setEndValue(target);
  animation_->setDuration(ms);
  animation_->setEasingCurve(curve);
  animation_->start();
}

}  // namespace velmo
