// PixelTransition: the short pixel animation between the orb and a bar at its
// top edge or the desktop avatar. The orb keeps one for the life of the
// process and runs it when it opens and closes with the morph setting on.
//
// This is the timing alone: `completion` runs after the seven frames
// (7 x frameTime) as the full animation's would; the drawing of the frames
// comes with the avatar window. GUI thread.
#pragma once

#include <QObject>
#include <QRectF>
#include <functional>
#include <optional>

#include "app/model/avatar_character.h"

class QTimer;

namespace velmo {

class PixelTransition : public QObject {
  Q_OBJECT

 public:
  // Frames shown: steps 0 to 6, one per frame time.
  static constexpr int kFrames = 7;
  // Pause between the completion and taking the overlay away.
  static constexpr double kLinger = 0.03;

  explicit PixelTransition(QObject* parent = nullptr);

  // Plays from `from` to `to` (placement coordinates), backwards with
  // `reverse`, showing `character` when given; calls `completion` after
  // kFrames x frameTime seconds. A new run does not cancel the completion
  // of an earlier one.
  virtual void run(const QRectF& from, const QRectF& to, bool reverse, std::optional<AvatarCharacter> character,
                   double frameTime, std::function<void()> completion);
  // Whether the frames are drawn on screen. A transition that only keeps
  // the time draws nothing, so a window waiting for it must not hide.
  virtual bool drawsFrames() const { return false; }
};

}  // namespace velmo
