#include "app/guides/onboarding/onboarding_view.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QVariantAnimation>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextEdit>
#include <QVBoxLayout>
#include <cmath>

#include "app/foundation/app_settings.h"
#include "app/guides/onboarding/connect_step.h"
#include "app/guides/onboarding/opening_step.h"
#include "app/guides/onboarding/permissions_step.h"
#include "app/guides/onboarding/ready_step.h"
#include "app/guides/onboarding/setup_text.h"
#include "app/guides/onboarding/welcome_step.h"
#include "app/look/button_keys.h"
#include "app/look/focus_order.h"
#include "app/look/held_keys.h"
#include "app/look/key_button.h"
#include "app/look/motion.h"
#include "app/look/theme.h"
#include "app/shell/shortcut_recorder.h"

namespace velmo {

namespace {

constexpr int kSlide = 40;        // how far a new step slides in from the trailing side
constexpr int kSlideMs = 350;     // a critically damped spring of 0.35 s, as an ease-out
constexpr int kFadeOutMs = 200;

}  // namespace

ProgressMarker::ProgressMarker(OnboardingStep step, QWidget* parent) : QAbstractButton(parent), step_(step) {
  setText(QString::fromStdString(onboarding_step::label(step)));
  setCursor(Qt::PointingHandCursor);
  // Tab reaches it; a click keeps the keyboard where it was.
  setFocusPolicy(Qt::TabFocus);
  setFont(Fonts::system(SetupText::kCaption));
}

void ProgressMarker::setState(bool filled, bool current) {
  if (filled == filled_ && current == current_) return;
  filled_ = filled;
  current_ = current;
  update();
}

QSize ProgressMarker::sizeHint() const {
  const QFontMetrics fm(font());
  return {std::max(fm.horizontalAdvance(text()), kSquare), kSquare + kGap + fm.height()};
}

void ProgressMarker::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect square((width() - kSquare) / 2, 0, kSquare, kSquare);
  p.fillRect(square, filled_ ? Theme::ink.in(this) : Theme::ink.in(this, 0.15));
  p.setFont(font());
  p.setPen(current_ ? Theme::ink.in(this) : Theme::secondary(this));
  p.drawText(QRect(0, kSquare + kGap, width(), height() - kSquare - kGap), Qt::AlignHCenter | Qt::AlignTop, text());
  if (ButtonKeys::showsFocus(this)) ButtonKeys::paintRing(p, rect(), 3, this);
}

void ProgressMarker::keyPressEvent(QKeyEvent* event) {
  if (!ButtonKeys::keyPress(this, event)) QAbstractButton::keyPressEvent(event);
}

PlainButton::PlainButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
  setText(text);
  setFont(Fonts::system(SetupText::kBody));
  setCursor(Qt::PointingHandCursor);
}

QSize PlainButton::sizeHint() const {
  const QFontMetrics fm(font());
  return {fm.horizontalAdvance(text()) + 16, std::max(fm.height() + 8, KeyButton::kMinimumFaceHeight)};
}

void PlainButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font());
  QColor color = Theme::secondary(this);
  if (isDown()) color.setAlphaF(color.alphaF() * 0.6);
  p.setPen(color);
  p.drawText(rect(), Qt::AlignCenter, text());
  if (ButtonKeys::showsFocus(this)) ButtonKeys::paintRing(p, rect(), KeyButton::kRadius, this);
}

void PlainButton::keyPressEvent(QKeyEvent* event) {
  if (!ButtonKeys::keyPress(this, event)) QAbstractButton::keyPressEvent(event);
}

OnboardingView::OnboardingView(OnboardingStep start, Hooks hooks, AppSettings& settings,
                               std::optional<SetupStatus::Facts> facts, QWidget* parent)
    : QWidget(parent), step_(start), hooks_(std::move(hooks)), settings_(settings) {
  status_ = facts ? new SetupStatus(std::move(*facts), this) : new SetupStatus(this);
  // As tall as the window the screen's free area allows: the step scrolls
  // between the progress row and the footer, which always shows.
  setFixedWidth(kWidth);
  setMinimumHeight(kMinimumHeight);
  resize(kWidth, kHeight);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 16, 0, 18);
  column->setSpacing(0);

  auto* progress = new QHBoxLayout;
  progress->setSpacing(kMarkerSpacing);
  progress->addStretch(1);
  for (std::size_t i = 0; i < markers_.size(); ++i) {
    markers_[i] = new ProgressMarker(onboarding_step::allCases[i], this);
    connect(markers_[i], &QAbstractButton::clicked, this, [this, i] { setStep(onboarding_step::allCases[i]); });
    progress->addWidget(markers_[i]);
  }
  progress->addStretch(1);
  column->addLayout(progress);
  column->addSpacing(18);

  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("setupStepScroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Tab goes to the step's controls (the area scrolls to each); the area
  // itself is no stop.
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->viewport()->setAutoFillBackground(false);
  stage_ = new QWidget;
  stage_->setAutoFillBackground(false);
  content_ = new QVBoxLayout(stage_);
  content_->setContentsMargins(0, 0, 0, 0);
  scroll_->setWidget(stage_);
  column->addWidget(scroll_, 1);

  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(24, 12, 24, 0);
  footer->setSpacing(10);
  back_ = new KeyButton(QStringLiteral("Back"), false, this);
  guide_ = new KeyButton(QStringLiteral("See What Velmo Can Do"), false, this);
  done_ = new KeyButton(QStringLiteral("Done"), true, this);
  skip_ = new PlainButton(QStringLiteral("Skip for Now"), this);
  getStarted_ = new KeyButton(QStringLiteral("Get Started"), true, this);
  continue_ = new KeyButton(QStringLiteral("Continue"), true, this);
  footer->addWidget(back_);
  footer->addStretch(1);
  for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{guide_, done_, skip_, getStarted_, continue_})
    footer->addWidget(button);
  column->addLayout(footer);

  connect(back_, &QAbstractButton::clicked, this, &OnboardingView::previous);
  connect(skip_, &QAbstractButton::clicked, this, &OnboardingView::next);
  connect(getStarted_, &QAbstractButton::clicked, this, &OnboardingView::next);
  connect(continue_, &QAbstractButton::clicked, this, &OnboardingView::next);
  connect(guide_, &QAbstractButton::clicked, this, [this] {
    acted();
    const auto openGuide = hooks_.openGuide;
    if (hooks_.onFinish) hooks_.onFinish();
    if (openGuide) openGuide();
  });
  connect(done_, &QAbstractButton::clicked, this, [this] {
    acted();
    const auto openGuide = hooks_.openGuide;
    AppSettings& settings = settings_;
    if (hooks_.onFinish) hooks_.onFinish();
    if (!settings.guideSeen() && openGuide) openGuide();
  });

  // Presses and keys on their way to any part of the view pass here first.
  qApp->installEventFilter(this);
  HeldKeys::watch();
  setStep(start);
}

QWidget* OnboardingView::makeStep(OnboardingStep step) {
  switch (step) {
    case OnboardingStep::welcome: return new WelcomeStep(settings_, this);
    case OnboardingStep::connect: return new ConnectStep(*status_, this);
    case OnboardingStep::permissions: return new PermissionsStep(*status_, settings_, this);
    case OnboardingStep::opening: return new OpeningStep(*status_, settings_, this);
    case OnboardingStep::ready:
      return new ReadyStep(*status_, settings_, [this](OnboardingStep to) { setStep(to); }, this);
  }
  return new QWidget(this);
}

void OnboardingView::setStep(OnboardingStep step) {
  if (step == step_ && stepView_ != nullptr) return;
  step_ = step;
  acted();
  const bool animate = !Motion::reduced() && isVisible();
  // A step change while the last one still moves ends that one first: the
  // step still fading out goes at once, the one coming in stands in place.
  finishTransition();
  // The old step may hold the button being clicked: it goes once the click
  // is over, fading out where it was, and takes no clicks meanwhile.
  if (QWidget* old = holder_) {
    // Out of the layout, it stays where it stood on the stage.
    content_->removeWidget(old);
    // The keys belong to the step shown, never to one on its way out.
    if (old->isAncestorOf(focusWidget())) setFocus(Qt::OtherFocusReason);
    if (animate) {
      old->setAttribute(Qt::WA_TransparentForMouseEvents);
      old->lower();
      auto* fade = new QGraphicsOpacityEffect(old);
      old->setGraphicsEffect(fade);
      auto* out = new QPropertyAnimation(fade, "opacity", old);
      out->setDuration(kFadeOutMs);
      out->setStartValue(1.0);
      out->setEndValue(0.0);
      connect(out, &QAbstractAnimation::finished, old, &QObject::deleteLater);
      leaving_ = old;
      out->start();
    } else {
      old->hide();
      old->deleteLater();
    }
  }
  stepView_ = makeStep(step);
  auto* holder = new SlideBox(stepView_, stage_);
  holder_ = holder;
  holder->installEventFilter(this);
  stepView_->installEventFilter(this);
  content_->addWidget(holder);
  holder->show();
  // A hidden view has nothing to show: it takes input as soon as it can.
  shown_ = !isVisible();
  awaitingPaint_ = false;
  if (animate) {
    auto* fade = new QGraphicsOpacityEffect(holder);
    holder->setGraphicsEffect(fade);
    auto* in = new QVariantAnimation(holder);
    in->setDuration(kSlideMs);
    in->setEasingCurve(QEasingCurve::OutCubic);
    in->setStartValue(0.0);
    in->setEndValue(1.0);
    connect(in, &QVariantAnimation::valueChanged, holder, [holder, fade](const QVariant& value) {
      const qreal t = value.toReal();
      fade->setOpacity(t);
      holder->setOffset(int(std::lround((1 - t) * kSlide)));
    });
    // Drawn plainly again once it is in (the effect costs every paint).
    connect(in, &QAbstractAnimation::finished, holder, [this, holder] {
      holder->setOffset(0);
      holder->setGraphicsEffect(nullptr);
      if (holder == holder_) awaitPaint();
    });
    holder->setOffset(kSlide);
    fade->setOpacity(0);
    entering_ = in;
    in->start(QAbstractAnimation::DeleteWhenStopped);
  } else if (!shown_) {
    awaitPaint();
  }
  updateChrome();
  scroll_->verticalScrollBar()->setValue(0);
  // Tab reads the window as the eye does: the progress row, the step, then
  // the footer (made before any step, the footer's keys would come first).
  std::vector<QWidget*> order(markers_.begin(), markers_.end());
  const std::vector<QWidget*> stops = FocusOrder::stops(stepView_);
  order.insert(order.end(), stops.begin(), stops.end());
  order.insert(order.end(), {back_, guide_, done_, skip_, getStarted_, continue_});
  FocusOrder::chain(order);
  emit stepChanged(step);
}

void OnboardingView::finishTransition() {
  if (QWidget* leaving = leaving_) {
    // Not deleted here: a click may still be on its way out of it.
    leaving_ = nullptr;
    leaving->hide();
    leaving->deleteLater();
  }
  if (QVariantAnimation* in = entering_) {
    entering_ = nullptr;
    // Stopped before its fade goes, so nothing writes to the fade after.
    in->stop();
    if (holder_) {
      holder_->setOffset(0);
      holder_->setGraphicsEffect(nullptr);
    }
  }
}

bool OnboardingView::isMoving() const { return leaving_ != nullptr || entering_ != nullptr; }

void OnboardingView::awaitPaint() {
  awaitingPaint_ = true;
  holder_->update();
}

void OnboardingView::acted() { actedAt_ = lastInput_; }

bool OnboardingView::takesInput(unsigned long timestamp) const {
  // A closed setup takes nothing that was on its way to it.
  if (!shown_ || !isVisible()) return false;
  // The second click of a double click (or a second quick key) belongs with
  // the first, which changed the step or finished: it never acts again.
  // Input without a time (made up by the app itself) is not held back.
  if (timestamp == 0 || actedAt_ == 0 || timestamp < actedAt_) return true;
  return timestamp - actedAt_ >= static_cast<unsigned long>(QGuiApplication::styleHints()->mouseDoubleClickInterval());
}

bool OnboardingView::eventFilter(QObject* watched, QEvent* event) {
  // Drawn in place: the step or its holder painted after it stood still.
  if ((watched == holder_ || watched == stepView_) && event->type() == QEvent::Paint && awaitingPaint_) {
    awaitingPaint_ = false;
    shown_ = true;
    return false;
  }
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
      break;
    default:
      return false;
  }
  if (!watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  if (widget != this && !isAncestorOf(widget)) return false;
  if (event->type() == QEvent::KeyPress && repeatsAStep(*static_cast<QKeyEvent*>(event), widget)) {
    event->accept();
    return true;
  }
  const unsigned long timestamp = static_cast<QInputEvent*>(event)->timestamp();
  if (!takesInput(timestamp)) {
    // Swallowed whole: a press that never went down makes no click when its
    // release comes.
    event->accept();
    return true;
  }
  if (timestamp != 0) lastInput_ = timestamp;
  return false;
}

void OnboardingView::updateChrome() {
  const int current = onboarding_step::rawValue(step_);
  for (ProgressMarker* marker : markers_) {
    const int raw = onboarding_step::rawValue(marker->step());
    marker->setState(raw <= current, raw == current);
  }
  const bool welcome = step_ == OnboardingStep::welcome;
  const bool ready = step_ == OnboardingStep::ready;
  back_->setVisible(!welcome);
  guide_->setVisible(ready);
  done_->setVisible(ready);
  skip_->setVisible(!welcome && !ready);
  getStarted_->setVisible(welcome);
  continue_->setVisible(!welcome && !ready);
}

QAbstractButton* OnboardingView::defaultButton() const {
  switch (step_) {
    case OnboardingStep::welcome: return getStarted_;
    case OnboardingStep::ready: return done_;
    default: return continue_;
  }
}

void OnboardingView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Theme::paper.in(this));
}

bool OnboardingView::repeatsAStep(const QKeyEvent& event, QWidget* receiver) {
  switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
      break;
    case Qt::Key_Space:
      // A held space in a field types spaces.
      if (typesText(receiver)) return false;
      break;
    default:
      return false;
  }
  return HeldKeys::isRepeat(event);
}

bool OnboardingView::typesText(const QWidget* widget) {
  return qobject_cast<const QLineEdit*>(widget) != nullptr || qobject_cast<const QTextEdit*>(widget) != nullptr ||
         qobject_cast<const QPlainTextEdit*>(widget) != nullptr ||
         qobject_cast<const QAbstractSpinBox*>(widget) != nullptr;
}

void OnboardingView::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
    QWidget::keyPressEvent(event);
    return;
  }
  // A held Return pressed once.
  if (HeldKeys::isRepeat(*event)) {
    event->accept();
    return;
  }
  // Return typed into a field is the field's (it saves the key).
  QWidget* focus = focusWidget();
  const auto* recorder = qobject_cast<ShortcutRecorder*>(focus);
  if (typesText(focus) || (recorder != nullptr && recorder->isRecording())) {
    event->accept();
    return;
  }
  event->accept();
  if (QAbstractButton* button = defaultButton(); button != nullptr && button->isVisible()) button->click();
}

void OnboardingView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!event->spontaneous()) status_->stop();
}

}  // namespace velmo
