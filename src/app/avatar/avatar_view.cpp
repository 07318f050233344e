#include "app/avatar/avatar_view.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QRadialGradient>
#include <cmath>

#include "app/avatar/avatar_effects.h"
#include "app/avatar/avatar_model.h"
#include "app/avatar/avatar_stage.h"
#include "app/avatar/visible_pixels.h"
#include "app/foundation/app_settings.h"
#include "app/foundation/assistant_status.h"
#include "app/foundation/screen_coordinates.h"
#include "app/look/appearance.h"
#include "app/look/theme.h"

namespace velmo {

namespace {

using Phase = AssistantStatus::Phase;

std::optional<QPointF> realPointer() {
  const QPoint root = QCursor::pos();
  const QRectF placed = ScreenCoordinates::placementFromRoot(QRectF(root, QSizeF(0, 0)),
                                                             ScreenCoordinates::primaryScreenGeometry());
  return placed.topLeft();
}

// A 60-point disc blurred with radius 14, as a radial falloff: opaque well
// inside, half at the disc's edge, gone 14 points beyond it.
void paintGlow(QPainter& p, QPointF center, const QColor& color, double opacity) {
  constexpr double disc = 30, blur = 14, outer = disc + blur;
  QRadialGradient g(center, outer);
  const auto stop = [&](double r, double a) {
    QColor c = color;
    c.setAlphaF(static_cast<float>(a * opacity));
    g.setColorAt(r / outer, c);
  };
  stop(0, 1);
  stop(disc - blur, 1);
  stop(disc - blur / 2, 0.84);
  stop(disc, 0.5);
  stop(disc + blur / 2, 0.16);
  stop(outer, 0);
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawEllipse(center, outer, outer);
  p.restore();
}

// Passes on only the particles at half strength or more; fainter ones
// would vanish or turn solid on a desktop without blending.
class StrongCellSink : public CellSink {
 public:
  explicit StrongCellSink(QPainter& painter) : inner_(painter) {}
  void fill(const std::vector<QRectF>& squares, const QColor& color) override {
    if (color.alphaF() >= 0.5f) inner_.fill(squares, color);
  }

 private:
  PainterCellSink inner_;
};

}  // namespace

AvatarView::AvatarView(AvatarModel* model, Sources sources, AssistantStatus* status, AppSettings* settings,
                       AvatarStage* stage, QWidget* parent)
    : QWidget(parent),
      model_(model),
      sources_(std::move(sources)),
      status_(status ? status : &AssistantStatus::shared()),
      settings_(settings ? settings : &AppSettings::shared()),
      stage_(stage ? stage : &AvatarStage::shared()) {
  if (!sources_.clock) sources_.clock = [] { return dates::steadyNow(); };
  if (!sources_.pointer) sources_.pointer = realPointer;
  if (!sources_.dark) sources_.dark = [] { return AppearanceCenter::shared().appearance() == Appearance::dark; };
  if (!sources_.reduceMotion) sources_.reduceMotion = [] { return AppearanceCenter::shared().reduceMotion(); };
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_NoSystemBackground);
  setFixedSize(static_cast<int>(kSide), static_cast<int>(kSide));
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &AvatarView::tick);
  // What changes the picture between two frames starts a frame at once, so
  // a slow interval never delays a reaction.
  const auto now = [this] {
    if (timer_.isActive()) timer_.start(0);
  };
  connect(status_, &AssistantStatus::phaseChanged, this, now);
  connect(stage_, &AvatarStage::changed, this, now);
  connect(model_, &AvatarModel::hoveringChanged, this, now);
  connect(model_, &AvatarModel::dropTargetChanged, this, now);
  connect(settings_, &AppSettings::avatarHaloChanged, this, now);
  advance();
}

void AvatarView::setFullStrength(bool on) {
  if (fullStrength_ == on) return;
  fullStrength_ = on;
  advance();
}

void AvatarView::setScale(double scale) {
  scale_ = scale;
  const int side = static_cast<int>(std::lround(kSide * scale));
  setFixedSize(side, side);
  update();
}

QPointF AvatarView::gaze(QPointF pointer, QPointF center) {
  const double dx = pointer.x() - center.x();
  const double dy = pointer.y() - center.y();
  const double dist = std::hypot(dx, dy);
  if (!(dist > 1)) return {};
  const double reach = std::min(1.0, dist / 220);
  return QPointF(dx / dist * reach, -dy / dist * reach);
}

bool AvatarView::advance() {
  const dates::TimePoint t = sources_.clock();
  const double time = dates::secondsSinceReferenceDate(t);
  const Phase phase = status_->phase();
  const bool reduceMotion = sources_.reduceMotion();
  const AvatarEffect effect = stage_->effect();
  const bool animated = effect != AvatarEffect::none && !reduceMotion;
  const Mood mood = model_->mood(phase, t, animated);
  const double sinceChange = std::max(0.0, (t - model_->moodChangedAt()).count());

  QPointF look;
  if (model_->travelDirection()) {
    look = *model_->travelDirection();
  } else if (const auto pointer = sources_.pointer()) {
    look = gaze(*pointer, model_->center());
  }

  Frame next;
  next.pose = PixelAvatar::pose(mood, std::max(0.0, time), sinceChange, look, phase != Phase::idle);
  next.dark = sources_.dark();
  const double speed = reduceMotion ? 0 : phase != Phase::idle ? 2.2 : mood == Mood::sleeping ? 0.3 : 1.0;
  const double clock = model_->effectClock(t, speed);
  next.character = stage_->character();
  next.effect = effect;
  if (effect != AvatarEffect::none) next.effectClock = clock;
  if (next.pose.snoring) next.snoreTime = time;
  const AvatarHalo halo = settings_->avatarHalo();
  next.groundShadow = halo == AvatarHalo::shadow;
  if (halo == AvatarHalo::status || halo == AvatarHalo::accent) {
    const bool on = phase != Phase::idle || model_->isHovering() || model_->isDropTarget();
    // Without a colour of the user's the accent is the ink, as everywhere.
    const Appearance appearance = next.dark ? Appearance::dark : Appearance::light;
    next.glowColor = halo == AvatarHalo::accent ? settings_->accentColor().value_or(Theme::ink.resolved(appearance))
                                                : AssistantStatus::palette(phase).base;
    next.glowOpacity = mood == Mood::sleeping ? 0.12 : on ? 0.75 : 0.3;
  }
  if (fullStrength_) {
    next.fullStrength = true;
    next.groundShadow = false;
    if (next.glowOpacity < 0.5) {
      next.glowColor.reset();
      next.glowOpacity = 0;
    }
  }

  if (hasFrame_ && next == frame_) return false;
  frame_ = std::move(next);
  strong_ = QImage();
  hasFrame_ = true;
  update();
  emit framePainted();
  return true;
}

void AvatarView::paintFrame(QPainter& p) const {
  if (!frame_.fullStrength) return paintLayers(p);
  p.drawImage(QPointF(0, 0), fullStrengthPicture());
}

const QImage& AvatarView::fullStrengthPicture() const {
  if (strong_.isNull()) {
    QImage image(static_cast<int>(kSide), static_cast<int>(kSide), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      QPainter layers(&image);
      paintLayers(layers);
    }
    strong_ = atFullStrength(image).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  return strong_;
}

void AvatarView::paintLayers(QPainter& p) const {
  const QSizeF size(kSide, kSide);
  const QColor ink = frame_.dark ? Qt::white : Qt::black;
  if (frame_.glowColor) paintGlow(p, QPointF(kSide / 2, kSide / 2), *frame_.glowColor, frame_.glowOpacity);
  PainterCellSink all(p);
  StrongCellSink strong(p);
  CellSink& particles = frame_.fullStrength ? static_cast<CellSink&>(strong) : all;
  if (frame_.effect != AvatarEffect::none)
    AvatarEffects::paint(frame_.effect, particles, size, kCell, frame_.effectClock, false, ink);
  PixelAvatar::draw(p, frame_.pose, frame_.character, size, frame_.dark, frame_.groundShadow, kCell);
  if (frame_.snoreTime) PixelAvatar::drawSnores(p, *frame_.snoreTime, size, kCell);
  if (avatar_effect::hasFrontLayer(frame_.effect))
    AvatarEffects::paint(frame_.effect, particles, size, kCell, frame_.effectClock, true, ink);
}

void AvatarView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.scale(scale_, scale_);
  paintFrame(p);
}

void AvatarView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  tick();
}

void AvatarView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  timer_.stop();
}

void AvatarView::tick() {
  advance();
  if (!isVisible()) return;
  timer_.start(std::chrono::milliseconds(std::lround(model_->frameSeconds() * 1000)));
}

}  // namespace velmo
