#include "app/avatar/pixel_transition.h"

#include <QCoreApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "app/avatar/character_portrait.h"
#include "app/avatar/visible_pixels.h"
#include "app/foundation/screen_coordinates.h"
#include "app/look/painting.h"
#include "app/look/window_utilities.h"
#include "platform/window_shape.h"

namespace velmo {

// --- Frames -----------------------------------------------------------------------------

QRectF PixelTransitionFrame::rect(const QRectF& from, const QRectF& to, int step) {
  const double p = kProgress[static_cast<std::size_t>(std::clamp(step, 0, kLastStep))];
  if (p >= 1) return to;
  const auto at = [p](double a, double b) { return std::round((a + (b - a) * p) / kGrid) * kGrid; };
  return QRectF(at(from.x(), to.x()), at(from.y(), to.y()), at(from.width(), to.width()),
                at(from.height(), to.height()));
}

double PixelTransitionFrame::radius(QSizeF size) {
  return std::max(0.0, std::min({size.width() / 2, size.height() / 2, 16.0}));
}

int PixelTransitionFrame::stepAt(double elapsed, double frameTime, bool reverse) {
  const double steps = std::max(0.0, elapsed / frameTime);
  const int s = steps >= kLastStep ? kLastStep : static_cast<int>(steps);
  return reverse ? kLastStep - s : s;
}

int PixelTransitionFrame::clampedStep() const { return std::clamp(step, 0, kLastStep); }

QRectF PixelTransitionFrame::portraitFrame() const {
  const QPointF c = card().center();
  return QRectF(c.x() - kPortraitSide / 2, c.y() - kPortraitSide / 2, kPortraitSide, kPortraitSide);
}

void PixelTransitionFrame::paint(QPainter& painter, Appearance appearance) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  if (showsCard()) {
    const QRectF body = card();
    const double r = radius(body.size());
    Paint::fillRounded(painter, body.translated(kDrop, kDrop), r, Theme::drop.resolved(appearance));
    Paint::fillRounded(painter, body, r, Theme::paper.resolved(appearance));
    Paint::strokeInside(painter, body, r, Theme::edge.resolved(appearance), kBorder);
  }
  if (showsPortrait()) {
    const QRectF canvas = CharacterPortrait::canvasRect(portraitFrame());
    painter.translate(canvas.topLeft());
    CharacterPortrait::paintCanvas(painter, *character, Mood::happy, kPortraitSide, AvatarEffect::none, 2,
                                   appearance == Appearance::dark);
  }
  painter.restore();
}

QRect PixelTransitionFrame::paintedBounds(QSize size) const {
  QRectF painted;
  if (showsCard()) {
    const QRectF body = card();
    painted = body.united(body.translated(kDrop, kDrop));
  }
  if (showsPortrait()) painted = painted.united(CharacterPortrait::canvasRect(portraitFrame()));
  // A pixel more on every side for the smoothed edges.
  return painted.toAlignedRect().adjusted(-1, -1, 1, 1).intersected(QRect(QPoint(0, 0), size));
}

QRegion PixelTransitionFrame::shape(QSize size, Appearance appearance) const {
  // Each opening and closing of the orb at its place asks for the same
  // seven shapes: they are kept.
  struct Kept {
    QRect bounds;
    QRectF from, to;
    int step;
    int character;
    Appearance appearance;
    QSize size;
    bool operator==(const Kept&) const = default;
  };
  static std::vector<std::pair<Kept, QRegion>> kept;
  const QRect bounds = paintedBounds(size);
  const Kept key{bounds, from, to, clampedStep(), character ? int(*character) : -1, appearance, size};
  for (const auto& [k, region] : kept)
    if (k == key) return region;
  QRegion region;
  if (!bounds.isEmpty()) {
    // Painted over the bounds of what it paints alone, at whole pixels: the
    // same pixels as over the whole overlay.
    QImage image(bounds.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      QPainter painter(&image);
      painter.translate(-bounds.topLeft());
      paint(painter, appearance);
    }
    region = visiblePixels(image).translated(bounds.topLeft());
  }
  constexpr std::size_t kMostKept = 4 * (kLastStep + 1);
  if (kept.size() >= kMostKept) kept.erase(kept.begin());
  kept.emplace_back(key, region);
  return region;
}

// --- The overlay ------------------------------------------------------------------------

namespace {

class Overlay : public QWidget {
 public:
  explicit Overlay(std::function<dates::TimePoint()> clock)
      // Past the window manager: the window is on screen as soon as it is
      // mapped, with no round through the manager before its first frame.
      : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                             Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                             Qt::NoDropShadowWindowHint | Qt::X11BypassWindowManagerHint),
        clock_(std::move(clock)),
        start_(clock_()) {
    setObjectName(QStringLiteral("velmoMorph"));
    // It covers the two rectangles it runs between, for a moment.
    WindowPlace::placesItself(this);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { step(); });
  }

  // A run of its own, from the clock's moment: a hidden overlay is taken
  // again for the next run.
  void prepare(const QRectF& root, PixelTransitionFrame frame, bool reverse, double frameTime) {
    timer_.stop();
    frame_ = std::move(frame);
    reverse_ = reverse;
    frameTime_ = frameTime;
    start_ = clock_();
    composited_ = WindowShape::compositorRunning();
    shown_ = -1;
    painted_ = false;
    setGeometry(root.toAlignedRect());
  }

  void finish() {
    timer_.stop();
    hide();
    // Whoever waits for a first frame that will not come waits no longer.
    deliverPainted();
  }

  bool hasPainted() const { return painted_; }
  // Calls `then` from the event loop once this run's first frame was
  // painted and handed to the window system.
  void afterFirstPaint(std::function<void()> then) { afterPaint_.push_back(std::move(then)); }

  PixelTransitionFrame frameNow() const {
    PixelTransitionFrame f = frame_;
    f.step = PixelTransitionFrame::stepAt(elapsed(), frameTime_, reverse_);
    return f;
  }

  // Shows the step of the clock's moment at once.
  void showNow() { step(); }

  void start() {
    // No window manager hints: the manager never sees the window.
    winId();
    step();
    show();
    raise();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    {
      QPainter painter(this);
      frameNow().paint(painter, Theme::appearanceOf(this));
    }
    if (!painted_) {
      painted_ = true;
      deliverPainted();
    }
  }

 private:
  double elapsed() const { return std::chrono::duration<double>(clock_() - start_).count(); }

  // Shows the step of the moment and wakes again when the next one is due.
  void step() {
    const PixelTransitionFrame f = frameNow();
    if (f.step != shown_) {
      shown_ = f.step;
      if (!composited_) WindowShape::cut(this, f.shape(size(), Theme::appearanceOf(this)));
      update();
    }
    const double s = std::floor(std::max(0.0, elapsed()) / frameTime_);
    if (s >= PixelTransitionFrame::kLastStep) return;
    const double next = (s + 1) * frameTime_ - elapsed();
    timer_.start(std::max(1, static_cast<int>(std::ceil(next * 1000))));
  }

  // From the event loop: the window's repaint hands the frame to the window
  // system once its paint events are done.
  void deliverPainted() {
    if (afterPaint_.empty()) return;
    QMetaObject::invokeMethod(
        this,
        [waiting = std::move(afterPaint_)] {
          for (const auto& then : waiting) then();
        },
        Qt::QueuedConnection);
    afterPaint_.clear();
  }

  PixelTransitionFrame frame_;
  std::vector<std::function<void()>> afterPaint_;
  bool painted_ = false;
  bool reverse_ = false;
  double frameTime_ = 1;
  std::function<dates::TimePoint()> clock_;
  dates::TimePoint start_;
  bool composited_ = false;
  int shown_ = -1;
  QTimer timer_;
};

}  // namespace

// --- Running ----------------------------------------------------------------------------

PixelTransition::PixelTransition(QObject* parent, std::function<dates::TimePoint()> clock)
    : QObject(parent), clock_(clock ? std::move(clock) : [] { return dates::steadyNow(); }) {}

PixelTransition::~PixelTransition() {
  if (overlay_) delete overlay_.data();
  if (spare_) delete spare_.data();
}

QRectF PixelTransition::overlayFrame(const QRectF& from, const QRectF& to) {
  return from.united(to).adjusted(-kMargin, -kMargin, kMargin, kMargin);
}

std::optional<PixelTransitionFrame> PixelTransition::currentFrame() const {
  const auto* overlay = dynamic_cast<const Overlay*>(overlay_.data());
  if (!overlay) return std::nullopt;
  return overlay->frameNow();
}

void PixelTransition::whenFirstFrameShown(std::function<void()> then) {
  auto* overlay = dynamic_cast<Overlay*>(overlay_.data());
  if (overlay == nullptr || overlay->hasPainted() || !overlay->isVisible()) {
    then();
    return;
  }
  overlay->afterFirstPaint(std::move(then));
}

void PixelTransition::refresh() {
  if (auto* overlay = dynamic_cast<Overlay*>(overlay_.data())) overlay->showNow();
}

void PixelTransition::prepare() {
  if (overlay_ || spare_) return;
  auto* overlay = new Overlay(clock_);
  overlay->winId();
  spare_ = overlay;
}

void PixelTransition::run(const QRectF& from, const QRectF& to, bool reverse, std::optional<AvatarCharacter> character,
                          double frameTime, std::function<void()> completion) {
  // A newer morph replaces the one showing at once, in its window.
  Overlay* overlay = dynamic_cast<Overlay*>(overlay_.data());
  if (!overlay) overlay = dynamic_cast<Overlay*>(spare_.data());
  if (overlay) overlay->finish();
  overlay_ = nullptr;
  spare_ = overlay;
  // A frame time that is not a positive, finite number of seconds has no
  // frames to show: the transition is over at once.
  if (!(frameTime > 0) || !std::isfinite(frameTime)) {
    if (completion) completion();
    return;
  }
  frameTime = std::min(frameTime, 3600.0);

  const QRectF frame = overlayFrame(from, to);
  const double top = frame.y() + frame.height();
  const auto local = [&](const QRectF& r) {
    return QRectF(r.x() - frame.x(), top - (r.y() + r.height()), r.width(), r.height());
  };
  const QRectF root = ScreenCoordinates::rootFromPlacement(frame, ScreenCoordinates::primaryScreenGeometry());
  if (!overlay) overlay = new Overlay(clock_);
  spare_ = nullptr;
  overlay->prepare(root, PixelTransitionFrame{0, local(from), local(to), character}, reverse, frameTime);
  overlay_ = overlay;
  overlay->start();
  const int run = ++runs_;

  QPointer<Overlay> panel(overlay);
  QPointer<PixelTransition> self(this);
  const auto delay = std::chrono::milliseconds(std::llround(frameTime * kFrames * 1000));
  // Bound to the application, not to this object: the completion comes even
  // when the transition is gone.
  QTimer::singleShot(delay, qApp, [panel, self, run, completion = std::move(completion)] {
    if (completion) completion();
    QTimer::singleShot(std::chrono::milliseconds(std::llround(kLinger * 1000)), qApp, [panel, self, run] {
      if (!panel) return;
      // An older morph never takes a newer one's overlay away.
      if (self && self->runs_ != run) return;
      panel->finish();
      if (!self) {
        panel->deleteLater();
        return;
      }
      self->overlay_ = nullptr;
      self->spare_ = panel.data();
    });
  });
}

}  // namespace velmo
