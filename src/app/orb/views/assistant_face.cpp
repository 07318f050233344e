#include "app/orb/views/assistant_face.h"

#include <QPainter>
#include <cmath>

#include "app/avatar/pixel_avatar.h"
#include "app/look/theme.h"

namespace velmo {

namespace {
// The portrait's moment: happy, still, two seconds into its effect.
constexpr double kTime = 2;
}  // namespace

AssistantFace::AssistantFace(const Assistant& assistant, qreal side, QWidget* parent)
    : QWidget(parent), character_(avatar_character::fromStored(assistant.character)), side_(side) {
  const int s = int(std::ceil(side));
  setFixedSize(s, s);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize AssistantFace::sizeHint() const {
  const int s = int(std::ceil(side_));
  return {s, s};
}

void AssistantFace::paint(QPainter& painter, const QRectF& square, AvatarCharacter character, bool dark) {
  // The character's art is taller than wide: it fits the square by height.
  const double cell = square.height() / PixelAvatar::kArtHeight;
  PixelAvatar::draw(painter, PixelAvatar::pose(Mood::happy, kTime, 5, QPointF(0, 0), false), character, square, dark,
                    false, cell);
}

void AssistantFace::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, QRectF(rect()), character_, Theme::appearanceOf(this) == Appearance::dark);
}

}  // namespace velmo
