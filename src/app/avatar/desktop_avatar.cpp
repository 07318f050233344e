#include "app/avatar/desktop_avatar.h"

#include <QEasingCurve>
#include <QGuiApplication>
#include <QMenu>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <cmath>

#include "app/avatar/avatar_model.h"
#include "app/avatar/avatar_placement.h"
#include "app/avatar/avatar_window.h"
#include "app/foundation/app_settings.h"
#include "app/foundation/assistant_status.h"
#include "app/foundation/screen_coordinates.h"
#include "platform/user_idle.h"
#include "platform/window_shape.h"

namespace velmo {

namespace {

QRectF toPlacement(const QRectF& root) {
  return ScreenCoordinates::placementFromRoot(root, ScreenCoordinates::primaryScreenGeometry());
}

QRectF toRoot(const QRectF& placement) {
  return ScreenCoordinates::rootFromPlacement(placement, ScreenCoordinates::primaryScreenGeometry());
}

std::vector<QRectF> availableScreens() {
  std::vector<QRectF> screens;
  for (QScreen* screen : QGuiApplication::screens()) screens.push_back(toPlacement(screen->availableGeometry()));
  return screens;
}

std::size_t primaryIndex() {
  const auto all = QGuiApplication::screens();
  const qsizetype i = all.indexOf(QGuiApplication::primaryScreen());
  return i < 0 ? 0 : static_cast<std::size_t>(i);
}

QRectF screenOf(QPointF center) {
  const auto screens = availableScreens();
  if (screens.empty()) return {};
  std::vector<QRectF> full;
  for (QScreen* screen : QGuiApplication::screens()) full.push_back(toPlacement(screen->geometry()));
  return screens[AvatarPlacement::screenFor(center, full, primaryIndex())];
}

}  // namespace

DesktopAvatar::DesktopAvatar(AppSettings* settings, QObject* parent)
    : QObject(parent),
      settings_(settings ? settings : &AppSettings::shared()),
      model_(std::make_unique<AvatarModel>(settings_, nullptr, [] { return UserIdle::shared().idleSeconds(); })),
      lastInteraction_(dates::steadyNow()) {
  idleTimer_.setInterval(2000);
  connect(&idleTimer_, &QTimer::timeout, this, &DesktopAvatar::checkIdle);
  connect(&UserIdle::shared(), &UserIdle::sessionActiveChanged, this,
          [this] { model_->setScreensAsleep(UserIdle::shared().screensAsleep()); });
  followScreens();
}

void DesktopAvatar::followScreens() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (app == nullptr) return;
  connect(app, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
    follow(screen);
    screensChanged();
  });
  connect(app, &QGuiApplication::screenRemoved, this, [this] { screensChanged(); });
  connect(app, &QGuiApplication::primaryScreenChanged, this, [this] { screensChanged(); });
  for (QScreen* screen : QGuiApplication::screens()) follow(screen);
}

void DesktopAvatar::follow(QScreen* screen) {
  connect(screen, &QScreen::geometryChanged, this, [this] { screensChanged(); });
  connect(screen, &QScreen::availableGeometryChanged, this, [this] { screensChanged(); });
}

void DesktopAvatar::screensChanged() {
  if (insideCheckPending_) return;
  insideCheckPending_ = true;
  QTimer::singleShot(0, this, [this] { comeBackInside(); });
}

void DesktopAvatar::comeBackInside() {
  insideCheckPending_ = false;
  if (!window_) return;
  const std::optional<QPointF> inside = AvatarPlacement::backInside(center(), availableScreens());
  if (!inside) return;
  // A walk under way was headed for a place the screens may no longer have.
  if (travel_) travel_->stop();
  travelling_ = false;
  model_->setTravelDirection(std::nullopt);
  const double half = AvatarView::kSide / 2;
  window_->move(toRoot(QRectF(*inside - QPointF(half, half), QSizeF(2 * half, 2 * half))).topLeft().toPoint());
  model_->setCenter(*inside);
  settings_->defaults().set(kCenterKey, AvatarPlacement::pointString(*inside));
}

DesktopAvatar::~DesktopAvatar() { delete window_; }

QPointF DesktopAvatar::center() const {
  return window_ ? toPlacement(QRectF(window_->geometry())).center() : model_->center();
}

std::optional<QRectF> DesktopAvatar::visibleFrame() const {
  if (!window_ || !window_->isVisible()) return std::nullopt;
  return toPlacement(QRectF(window_->geometry()));
}

QPointF DesktopAvatar::homeCenter() const {
  return AvatarPlacement::homeCenter(screenOf(center()), settings_->avatarHomeCorner());
}

void DesktopAvatar::makeWindow() {
  const auto screens = availableScreens();
  const QRectF main = screens.empty() ? QRectF() : screens[primaryIndex()];
  const QPointF start = AvatarPlacement::savedCenter(settings_->defaults().string(kCenterKey),
                                                     settings_->defaults().string(kLegacyOriginKey), screens, main,
                                                     settings_->avatarHomeCorner());
  window_ = new AvatarWindow(model_.get());
  const double half = AvatarView::kSide / 2;
  window_->move(toRoot(QRectF(start - QPointF(half, half), QSizeF(2 * half, 2 * half))).topLeft().toPoint());
  model_->setCenter(start);
  window_->onClick = [this] {
    interacted();
    if (onClick) onClick();
  };
  window_->onDrop = [this](const std::string& text) {
    interacted();
    if (onDrop) onDrop(text);
  };
  window_->onHover = [this](bool on) {
    model_->setHovering(on);
    if (on) interacted();
  };
  window_->onDropTarget = [this](bool on) { model_->setDropTarget(on); };
  window_->onDragged = [this] { interacted(); };
  window_->onMenu = [this](QPoint at) {
    QMenu* menu = menuProvider ? menuProvider() : new QMenu;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(at);
  };
  window_->onMoved = [this] {
    const QPointF c = center();
    model_->moved(c, dates::steadyNow());
    settings_->defaults().set(kCenterKey, AvatarPlacement::pointString(c));
  };
}

void DesktopAvatar::setVisible(bool visible) {
  if (!visible) {
    if (window_) window_->hide();
    idleTimer_.stop();
    return;
  }
  if (!window_) makeWindow();
  // The screens may have changed while it was hidden.
  comeBackInside();
  window_->show();
  window_->raise();
  if (!idleTimer_.isActive()) idleTimer_.start();
}

void DesktopAvatar::setHiddenForMorph(bool hidden) {
  if (!window_) return;
  // Without a compositor opacity does nothing on screen: the window is cut
  // to no pixel instead.
  window_->setComposited(WindowShape::compositorRunning());
  if (hidden) {
    window_->setWindowOpacity(0);
    window_->setCutAway(true);
    return;
  }
  window_->setCutAway(false);
  auto* fade = new QPropertyAnimation(window_, "windowOpacity", window_);
  fade->setDuration(120);
  fade->setStartValue(window_->windowOpacity());
  fade->setEndValue(1.0);
  fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void DesktopAvatar::travel(QPointF target) {
  if (!window_) return;
  const QPointF p = center();
  const double d = std::max(1.0, std::hypot(target.x() - p.x(), target.y() - p.y()));
  model_->setTravelDirection(QPointF((target.x() - p.x()) / d, -(target.y() - p.y()) / d));
  travelling_ = true;
  if (travel_) travel_->stop();
  const double half = AvatarView::kSide / 2;
  auto* walk = new QPropertyAnimation(window_, "pos", this);
  walk->setStartValue(window_->pos());
  walk->setEndValue(toRoot(QRectF(target - QPointF(half, half), QSizeF(2 * half, 2 * half))).topLeft().toPoint());
  walk->setDuration(static_cast<int>(std::lround(AvatarPlacement::travelSeconds(d) * 1000)));
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(0.35, 0), QPointF(0.15, 1), QPointF(1, 1));
  walk->setEasingCurve(curve);
  connect(walk, &QPropertyAnimation::finished, this, [this] {
    model_->setTravelDirection(std::nullopt);
    travelling_ = false;
    interacted();
  });
  travel_ = walk;
  walk->start(QAbstractAnimation::DeleteWhenStopped);
}

void DesktopAvatar::checkIdle() {
  // Off every screen, it walks home from nowhere: it comes back first. A
  // walk under way may cross a gap between screens on its way.
  if (!travelling_) comeBackInside();
  // A compositor may have started or stopped since.
  if (window_) window_->setComposited(WindowShape::compositorRunning());
  model_->setScreensAsleep(UserIdle::shared().screensAsleep());
  AvatarPlacement::IdleInputs in;
  in.shown = window_ && window_->isVisible();
  in.travelling = travelling_;
  in.behavior = settings_->avatarIdleBehavior();
  in.phaseIdle = AssistantStatus::shared().phase() == AssistantStatus::Phase::idle;
  in.orbOpen = isOrbVisible && isOrbVisible();
  in.hoveredOrDropTarget = model_->isHovering() || model_->isDropTarget();
  in.sleeping = model_->isSleeping();
  in.sinceInteraction = (dates::steadyNow() - lastInteraction_).count();
  in.returnDelay = settings_->avatarReturnDelay();
  in.center = center();
  in.screen = screenOf(in.center);
  in.corner = settings_->avatarHomeCorner();
  if (AvatarPlacement::checkIdle(in) == AvatarPlacement::IdleOutcome::travels)
    travel(AvatarPlacement::homeCenter(in.screen, in.corner));
}

}  // namespace velmo
