#include "app/avatar/pixel_transition.h"

#include <QTimer>
#include <chrono>
#include <cmath>

namespace velmo {

PixelTransition::PixelTransition(QObject* parent) : QObject(parent) {}

void PixelTransition::run(const QRectF&, const QRectF&, bool, std::optional<AvatarCharacter>, double frameTime,
                          std::function<void()> completion) {
  const auto delay = std::chrono::milliseconds(std::lround(std::max(0.0, frameTime) * kFrames * 1000));
  QTimer::singleShot(delay, this, [completion = std::move(completion)] {
    if (completion) completion();
  });
}

}  // namespace velmo
