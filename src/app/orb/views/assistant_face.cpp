#include "app/orb/views/assistant_face.h"

#include <QPainter>

namespace velmo {

AssistantFace::AssistantFace(const Assistant& assistant, qreal side, QWidget* parent)
    : CharacterPortrait(avatar_character::fromStored(assistant.character), Mood::happy, side, AvatarEffect::none, 2,
                        parent) {}

void AssistantFace::paint(QPainter& painter, const QRectF& square, AvatarCharacter character, bool dark) {
  const QRectF canvas = canvasRect(square);
  painter.save();
  painter.translate(canvas.topLeft());
  paintCanvas(painter, character, Mood::happy, square.width(), AvatarEffect::none, 2, dark);
  painter.restore();
}

}  // namespace velmo
