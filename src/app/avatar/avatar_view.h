// AvatarView: draws one avatar model frame by frame in 150 × 150 points: the
// optional glow, the effect's back layer, the character in its pose and the
// effect's front layer. A single-shot timer re-armed with the model's frame
// interval drives it while it is shown; a frame whose inputs equal the last
// one's repaints nothing, so a calm avatar costs next to nothing.
//
//   AvatarView view(&model, {.clock = [] { return dates::now(); }});
//   view.show();
//
// The clock, the pointer, the appearance and Reduce Motion come from sources
// so tests and previews can fix them. GUI thread.
#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/avatar/pixel_avatar.h"
#include "app/foundation/settings_choices.h"
#include "app/model/avatar_effect.h"
#include "core/dates.h"

namespace velmo {

class AppSettings;
class AssistantStatus;
class AvatarModel;
class AvatarStage;

class AvatarView : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kSide = 150;
  static constexpr double kCell = 3.5;

  struct Sources {
    std::function<dates::TimePoint()> clock;
    // The pointer in placement coordinates; nothing: unknown (no gaze).
    std::function<std::optional<QPointF>()> pointer;
    std::function<bool()> dark;
    std::function<bool()> reduceMotion;
  };

  // Everything a frame shows; equal frames look the same.
  struct Frame {
    PixelAvatar::Pose pose;
    AvatarCharacter character = AvatarCharacter::bot;
    AvatarEffect effect = AvatarEffect::none;
    double effectClock = 0;  // 0 without an effect
    std::optional<double> snoreTime;
    bool dark = false;
    bool groundShadow = false;
    std::optional<QColor> glowColor;
    double glowOpacity = 0;
    // Drawn for a desktop without a compositor (see setFullStrength).
    bool fullStrength = false;
    friend bool operator==(const Frame&, const Frame&) = default;
  };

  // Null status, settings or stage: the shared ones. Unset sources: the
  // system clock, the real pointer, the app's appearance and Reduce Motion.
  explicit AvatarView(AvatarModel* model, Sources sources = {}, AssistantStatus* status = nullptr,
                      AppSettings* settings = nullptr, AvatarStage* stage = nullptr, QWidget* parent = nullptr);

  // Drawn at `scale` × 150 points (previews draw smaller).
  void setScale(double scale);
  double scale() const { return scale_; }

  // For a desktop that shows no half-clear pixel (no compositor): every
  // pixel at half opacity or more drawn opaque, the rest left out, and what
  // exists only as a faint veil (the resting glow, the ground shadow,
  // particles under half strength such as ripples and snow shadows) not
  // drawn at all.
  void setFullStrength(bool on);
  bool isFullStrength() const { return fullStrength_; }

  // Works out the frame at the clock's moment and repaints when it differs
  // from the last one; returns whether it did.
  bool advance();
  const Frame& frame() const { return frame_; }
  // Whether the next frame is scheduled (only while shown).
  bool isTicking() const { return timer_.isActive(); }
  // Paints the current frame into a 150 × 150 area at the painter's origin.
  void paintFrame(QPainter& painter) const;
  // The current frame at full strength, 150 × 150 (see setFullStrength).
  const QImage& fullStrengthPicture() const;

  // The gaze for a pointer at `pointer` and a centre at `center` (placement
  // coordinates): towards the pointer, fully at 220 points or farther, y
  // positive downwards.
  static QPointF gaze(QPointF pointer, QPointF center);

 signals:
  // After each frame that changed what is shown.
  void framePainted();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void tick();
  void paintLayers(QPainter& painter) const;

  AvatarModel* model_;
  Sources sources_;
  AssistantStatus* status_;
  AppSettings* settings_;
  AvatarStage* stage_;
  double scale_ = 1;
  bool fullStrength_ = false;
  // The current frame drawn at full strength, made on first use.
  mutable QImage strong_;
  Frame frame_;
  bool hasFrame_ = false;
  QTimer timer_;
};

}  // namespace velmo
