// AssistantFace: an @-assistant's pixel character as a small happy portrait,
// `side` points square (the title bar, the "@" suggestions, answers). Only
// the assistant's stored character is used; its effect is not drawn.
#pragma once

#include <QRectF>
#include <QWidget>

class QPainter;

#include "app/model/avatar_character.h"
#include "core/spaces.h"

namespace velmo {

class AssistantFace : public QWidget {
  Q_OBJECT

 public:
  AssistantFace(const Assistant& assistant, qreal side, QWidget* parent = nullptr);

  AvatarCharacter character() const { return character_; }
  // Draws a portrait of the character into a square.
  static void paint(QPainter& painter, const QRectF& square, AvatarCharacter character, bool dark);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  AvatarCharacter character_;
  qreal side_;
};

}  // namespace velmo
