#include "app/guides/feature_guide_view.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVariantAnimation>
#include <cmath>

#include "app/guides/feature_detail.h"
#include "app/guides/guide_home.h"
#include "app/guides/guide_model.h"
#include "app/look/motion.h"
#include "app/look/theme.h"

namespace velmo {

namespace {
constexpr int kPageMs = 420;
constexpr int kSlide = 60;
}  // namespace

FeatureGuideView::FeatureGuideView(GuideModel& model, GuideServices& services, QTimer* refresh, QWidget* parent)
    : QWidget(parent), model_(model), services_(services) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  connect(&model_, &GuideModel::selectedChanged, this, &FeatureGuideView::showSelection);
  connect(&model_, &GuideModel::featuresChanged, this, [this] {
    // A new list (a new show) rebuilds the home page with the new texts.
    if (home_) {
      shownID_ = std::string("\x01");
      showSelection();
    }
  });
  connect(&model_, &GuideModel::tickChanged, this, &FeatureGuideView::onTick);
  if (refresh) connect(refresh, &QTimer::timeout, this, [this] { model_.setTick(model_.tick() + 1); });
  showSelection();
  built_ = true;
}

void FeatureGuideView::showSelection() {
  const std::optional<std::string> id = model_.selected() ? std::optional(model_.selected()->id) : std::nullopt;
  if (page_ && id == shownID_) return;
  shownID_ = id;

  // A new page while the last change still moves ends that change first:
  // the page fading out goes at once, the one coming in stands in place.
  // So however fast the arrows go, at most two pages exist.
  finishTransition();

  QWidget* old = page_;
  QWidget* next = nullptr;
  if (id) {
    auto* detail = new FeatureDetail(model_, *model_.selected(), services_, this);
    detail_ = detail;
    home_ = nullptr;
    next = detail;
  } else {
    auto* home = new GuideHome(model_, services_, this);
    home_ = home;
    detail_ = nullptr;
    next = home;
  }
  page_ = next;
  next->setGeometry(rect());
  next->show();
  next->raise();
  const bool oldHadFocus = old && old->isAncestorOf(focusWidget());
  if (detail_) {
    detail_->setFocus(Qt::OtherFocusReason);
  } else if (oldHadFocus) {
    // The keys belong to the page shown, never to one on its way out.
    setFocus(Qt::OtherFocusReason);
  }

  const bool animate = built_ && old && !Motion::reduced() && isVisible();
  if (old) {
    if (auto* leavingDetail = qobject_cast<FeatureDetail*>(old)) leavingDetail->leave();
    if (!animate) {
      // It may hold the button being clicked: it goes once the click is over.
      old->hide();
      old->deleteLater();
    } else {
      // The old page fades out under the new one, taking no clicks, and goes
      // when it is out.
      old->setAttribute(Qt::WA_TransparentForMouseEvents);
      auto* fade = new QGraphicsOpacityEffect(old);
      old->setGraphicsEffect(fade);
      auto* out = new QPropertyAnimation(fade, "opacity", old);
      out->setDuration(kPageMs / 2);
      out->setStartValue(1.0);
      out->setEndValue(0.0);
      connect(out, &QPropertyAnimation::finished, old, &QObject::deleteLater);
      old->lower();
      leaving_ = old;
      out->start();
    }
  }
  if (!animate) return;

  auto* group = new QParallelAnimationGroup(next);
  QList<QPointer<QWidget>> faded;
  const auto fadeIn = [&](QWidget* widget) {
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(0);
    widget->setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity");
    fade->setDuration(kPageMs);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setEasingCurve(QEasingCurve::OutCubic);
    group->addAnimation(fade);
    faded.append(widget);
  };
  if (detail_) {
    // Only the page under its bar slides in: the bar with the arrows stands
    // still, so a quick second click on an arrow lands on that same arrow of
    // the new page. After another feature's page the bar is the same one:
    // it shows at once, and the old page's bar goes at once.
    if (auto* leavingDetail = qobject_cast<FeatureDetail*>(old)) {
      leavingDetail->topBar()->hide();
    } else {
      fadeIn(detail_->topBar());
    }
    SlideBox* body = detail_->body();
    fadeIn(body);
    auto* slide = new QVariantAnimation;
    slide->setDuration(kPageMs);
    slide->setStartValue(qreal(kSlide));
    slide->setEndValue(0.0);
    slide->setEasingCurve(QEasingCurve::OutBack);
    QPointer<SlideBox> guard(body);
    connect(slide, &QVariantAnimation::valueChanged, body, [guard](const QVariant& value) {
      if (guard) guard->setOffset(int(std::lround(value.toReal())));
    });
    body->setOffset(kSlide);
    group->addAnimation(slide);
  } else {
    fadeIn(next);
  }
  connect(group, &QAbstractAnimation::finished, next, [faded] {
    for (const QPointer<QWidget>& widget : faded)
      if (widget) widget->setGraphicsEffect(nullptr);
  });
  entering_ = group;
  group->start(QAbstractAnimation::DeleteWhenStopped);
}

void FeatureGuideView::finishTransition() {
  if (QWidget* leaving = leaving_) {
    leaving_ = nullptr;
    leaving->hide();
    leaving->deleteLater();
  }
  if (QAbstractAnimation* in = entering_) {
    entering_ = nullptr;
    // Stopped before its fade goes, so nothing writes to the fade after.
    in->stop();
    if (page_) {
      page_->move(0, 0);
      page_->setGraphicsEffect(nullptr);
    }
    if (detail_) {
      detail_->topBar()->setGraphicsEffect(nullptr);
      detail_->body()->setOffset(0);
      detail_->body()->setGraphicsEffect(nullptr);
    }
  }
}

bool FeatureGuideView::isMoving() const { return leaving_ != nullptr || entering_ != nullptr; }

void FeatureGuideView::onTick() {
  if (home_) home_->refresh();
  if (detail_) detail_->refresh();
}

void FeatureGuideView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Theme::paper.in(this));
}

void FeatureGuideView::resizeEvent(QResizeEvent*) {
  if (page_) page_->setGeometry(rect());
}

}  // namespace velmo
