// AvatarModel: the living state of one drawn avatar: where it is, whether the
// pointer rests on it or a drag hovers over it, whether it travels, is dizzy,
// drowsy or asleep, which mood it shows at a moment, and how long until its
// next frame. The desktop avatar keeps one for the run; previews make their
// own, which nothing ever moves or hovers.
//
//   AvatarModel model(&settings, &stage, [] { return userIdle.seconds(); });
//   const Mood mood = model.mood(AssistantStatus::Phase::idle, dates::now(), false);
//   timer.start(model.frameSeconds());
//
// Positions are placement coordinates (y grows upwards). GUI thread: the
// frame interval is read by the view's own timer on the same thread.
#pragma once

#include <QObject>
#include <QPointF>
#include <functional>
#include <optional>
#include <vector>

#include "app/avatar/pixel_avatar.h"
#include "app/foundation/assistant_status.h"
#include "core/dates.h"

namespace velmo {

class AppSettings;
class AvatarStage;

class AvatarModel : public QObject {
  Q_OBJECT

 public:
  // Seconds since the last input event of the login session.
  using IdleSource = std::function<double()>;

  static constexpr double kFast = 1.0 / 30;
  static constexpr double kSlow = 1.0;

  // Null `settings` or `stage`: the shared ones. No idle source: never idle.
  explicit AvatarModel(AppSettings* settings = nullptr, AvatarStage* stage = nullptr, IdleSource idle = {},
                       QObject* parent = nullptr);

  // The interval before the next frame.
  double frameSeconds() const { return frameSeconds_; }

  bool screensAsleep() const { return screensAsleep_; }
  // Displays asleep or the session inactive; falling asleep slows the
  // frames to one a second at once.
  void setScreensAsleep(bool asleep);

  bool isHovering() const { return isHovering_; }
  void setHovering(bool on);
  bool isDropTarget() const { return isDropTarget_; }
  void setDropTarget(bool on);

  QPointF center() const { return center_; }
  void setCenter(QPointF center) { center_ = center; }
  // Unit vector while travelling home, y pointing down the screen.
  const std::optional<QPointF>& travelDirection() const { return travelDirection_; }
  void setTravelDirection(std::optional<QPointF> direction) { travelDirection_ = direction; }

  // The window's centre moved to `to` at `at`: counts sharp reversals of a
  // drag (three within 1.2 s make it dizzy) and sets the centre.
  void moved(QPointF to, dates::TimePoint at);

  // The mood to draw for `phase` at `t`; updates the sleep, hover,
  // mood-change and frame-interval bookkeeping. Once per frame.
  Mood mood(AssistantStatus::Phase phase, dates::TimePoint t, bool animatedEffect);

  // The effect time at `t`: advances by speed × the time since the last
  // call, counting at most 0.1 s per call.
  double effectClock(dates::TimePoint t, double speed);

  bool isSleeping() const { return isSleeping_; }
  const std::optional<Mood>& lastMood() const { return lastMood_; }
  dates::TimePoint moodChangedAt() const { return moodChangedAt_; }
  dates::TimePoint dizzyUntil() const { return dizzyUntil_; }

 signals:
  void hoveringChanged(bool on);
  void dropTargetChanged(bool on);
  void screensAsleepChanged(bool asleep);

 private:
  struct Move {
    QPointF point;
    QPointF direction;
    dates::TimePoint at;
  };

  AppSettings* settings_;
  AvatarStage* stage_;
  IdleSource idle_;
  double frameSeconds_ = kFast;
  bool screensAsleep_ = false;
  bool isHovering_ = false;
  bool isDropTarget_ = false;
  QPointF center_;
  std::optional<QPointF> travelDirection_;
  std::optional<Mood> lastMood_;
  dates::TimePoint moodChangedAt_{};
  bool isSleeping_ = false;
  dates::TimePoint wokeAt_{};
  std::optional<dates::TimePoint> hoverStarted_;
  dates::TimePoint dizzyUntil_{};
  std::optional<Move> lastMove_;
  std::vector<dates::TimePoint> turns_;
  double effectTime_ = 0;
  std::optional<dates::TimePoint> lastEffectTick_;
};

}  // namespace velmo
