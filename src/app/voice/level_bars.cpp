#include "app/voice/level_bars.h"

#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "core/dates.h"

namespace velmo {

namespace {
constexpr int kFrameMs = 16;
}  // namespace

LevelBars::LevelBars(double level, bool live, int count, qreal height, QColor color,
                     std::vector<double> initialLevels, QWidget* parent)
    : QWidget(parent),
      level_(level),
      live_(live),
      count_(std::max(0, count)),
      height_(height),
      color_(color),
      levels_(std::move(initialLevels)) {
  levels_.resize(std::size_t(count_), 0.0);
  previous_ = levels_;
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

double LevelBars::referenceTime() { return dates::secondsSinceReferenceDate(dates::steadyNow()); }

qreal LevelBars::barHeight(int index, double time, bool live, const std::vector<double>& levels, qreal height) {
  if (live) {
    const double level = index >= 0 && std::size_t(index) < levels.size() ? levels[std::size_t(index)] : 0.0;
    return (height - 3) * level + 3;
  }
  return (0.45 * height - 3) * (std::sin(4 * time - 0.45 * index) + 1) / 2 + 3;
}

void LevelBars::setLevel(double level) {
  if (level == level_) return;
  level_ = level;
  if (levels_.empty()) return;
  // Each bar slides from the height drawn now to its new one.
  const double t = slide_.value();
  for (std::size_t i = 0; i < levels_.size(); ++i) previous_[i] = previous_[i] + (levels_[i] - previous_[i]) * t;
  levels_.erase(levels_.begin());
  levels_.push_back(level);
  slide_.setImmediately(0);
  slide_.animateTo(1, kSlideMs, QEasingCurve::Linear);
  update();
}

void LevelBars::setLive(bool live) {
  if (live_ == live) return;
  live_ = live;
  followLive();
  update();
}

void LevelBars::setColor(const QColor& color) {
  if (color_ == color) return;
  color_ = color;
  update();
}

QSize LevelBars::sizeHint() const {
  const qreal width = count_ > 0 ? count_ * kBarWidth + (count_ - 1) * kSpacing : 0;
  return {int(std::ceil(width)), int(std::ceil(height_))};
}

void LevelBars::followLive() {
  // The wave needs every frame; live bars need none.
  const bool animate = !live_ && isVisible() && !clock_;
  if (animate && !frames_) {
    frames_ = new QTimer(this);
    frames_->setInterval(kFrameMs);
    connect(frames_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
  }
  if (frames_) {
    if (animate) {
      frames_->start();
    } else {
      frames_->stop();
    }
  }
}

void LevelBars::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  followLive();
}

void LevelBars::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (frames_) frames_->stop();
}

void LevelBars::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(color_);
  const double time = clock_ ? clock_() : referenceTime();
  const qreal t = slide_.value();
  const qreal top = (height() - height_) / 2;
  for (int i = 0; i < count_; ++i) {
    qreal h = barHeight(i, time);
    if (live_ && t < 1) h = barHeight(i, time, true, previous_, height_) * (1 - t) + h * t;
    const qreal x = i * (kBarWidth + kSpacing);
    p.drawRect(QRectF(x, top + (height_ - h) / 2, kBarWidth, h));
  }
}

}  // namespace velmo
