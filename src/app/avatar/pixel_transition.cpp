#include "app/avatar/pixel_transition.h"

#include <QTimer>
#include <chrono>
#include <cmath>

namespace velmo {

PixelTransition::PixelTransition(QObject* parent) : QObject(parent) {}

void PixelTransition::run(const QRectF&, const QRectF&, bool, std::optional<AvatarCharacter>, double frameTime,
                          std::function<void()> completion) {
  // A frame time that is not a positive, finite number of seconds has no
  // frames to show: the transition is over at once.
  if (!(frameTime > 0) || !std::isfinite(frameTime)) {
    if (completion) completion();
    return;
  }
  const auto delay = std::chrono::milliseconds(std::llround(std::min(frameTime, 3600.0) * kFrames * 1000));
  QTimer::singleShot(delay, this, [completion = std::move(completion)] {
    if (completion) completion();
  });
}

}  // namespace velmo
