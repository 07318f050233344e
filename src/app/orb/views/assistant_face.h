// AssistantFace: an @-assistant's pixel character as a small happy portrait,
// `side` points square (the title bar, the "@" suggestions, answers). Only
// the assistant's stored character is used; its effect is not drawn.
#pragma once

#include <QRectF>

#include "app/avatar/character_portrait.h"
#include "core/spaces.h"

class QPainter;

namespace velmo {

class AssistantFace : public CharacterPortrait {
  Q_OBJECT

 public:
  AssistantFace(const Assistant& assistant, qreal side, QWidget* parent = nullptr);

  // Draws the portrait of a character for a square of the host's, its
  // drawing spilling past the square as the portrait's does.
  static void paint(QPainter& painter, const QRectF& square, AvatarCharacter character, bool dark);
};

}  // namespace velmo
