#include "app/avatar/avatar_model.h"

#include <algorithm>
#include <cmath>

#include "app/avatar/avatar_stage.h"
#include "app/foundation/app_settings.h"

namespace velmo {

namespace {

using Phase = AssistantStatus::Phase;

double seconds(dates::TimePoint later, dates::TimePoint earlier) { return (later - earlier).count(); }

Mood phaseMood(Phase phase) {
  switch (phase) {
    case Phase::listening: return Mood::happy;
    case Phase::thinking: return Mood::thinking;
    case Phase::streaming: return Mood::talking;
    case Phase::ready: return Mood::delighted;
    case Phase::attention: return Mood::surprised;
    case Phase::error: return Mood::worried;
    case Phase::recording: return Mood::attentive;
    case Phase::transcribing: return Mood::thinking;
    case Phase::speaking: return Mood::talking;
    case Phase::idle: break;
  }
  return Mood::calm;
}

}  // namespace

AvatarModel::AvatarModel(AppSettings* settings, AvatarStage* stage, IdleSource idle, QObject* parent)
    : QObject(parent),
      settings_(settings ? settings : &AppSettings::shared()),
      stage_(stage ? stage : &AvatarStage::shared()),
      idle_(std::move(idle)) {
  // "Distant past": far enough that no rule measuring from these fires.
  const auto past = dates::fromSecondsSinceReferenceDate(-1e9);
  moodChangedAt_ = wokeAt_ = dizzyUntil_ = past;
}

void AvatarModel::setScreensAsleep(bool asleep) {
  screensAsleep_ = asleep;
  if (asleep) frameSeconds_ = kSlow;
  emit screensAsleepChanged(asleep);
}

void AvatarModel::setHovering(bool on) {
  if (isHovering_ == on) return;
  isHovering_ = on;
  emit hoveringChanged(on);
}

void AvatarModel::setDropTarget(bool on) {
  if (isDropTarget_ == on) return;
  isDropTarget_ = on;
  emit dropTargetChanged(on);
}

void AvatarModel::moved(QPointF p, dates::TimePoint t) {
  if (travelDirection_) {
    lastMove_.reset();
    center_ = p;
    return;
  }
  const QPointF d = p - center_;
  const double dist = std::hypot(d.x(), d.y());
  if (dist <= 6) {
    center_ = p;
    return;
  }
  const QPointF dir = d / dist;
  if (lastMove_ && seconds(t, lastMove_->at) < 0.25 &&
      QPointF::dotProduct(lastMove_->direction, dir) < -0.3) {
    std::erase_if(turns_, [&](dates::TimePoint turn) { return !(seconds(t, turn) < 1.2); });
    turns_.push_back(t);
    if (turns_.size() >= 3) {
      dizzyUntil_ = t + std::chrono::duration<double>(2.4);
      turns_.clear();
    }
  }
  lastMove_ = Move{p, dir, t};
  center_ = p;
}

Mood AvatarModel::mood(Phase phase, dates::TimePoint t, bool animatedEffect) {
  const std::int64_t m = settings_->sleepAfterMinutes();
  const double idle = idle_ ? idle_() : 0.0;
  const double limit = static_cast<double>(m) * 60;

  const bool mayDoze = phase == Phase::idle && !isHovering_ && !isDropTarget_ && m > 0;
  if (mayDoze && idle > limit) {
    isSleeping_ = true;
  } else if (isSleeping_) {
    isSleeping_ = false;
    wokeAt_ = t;
  }

  if (isHovering_) {
    if (!hoverStarted_) hoverStarted_ = t;
  } else {
    hoverStarted_.reset();
  }

  const bool drowsy = mayDoze && limit >= 61 && idle > limit - 40;
  std::optional<Mood> reaction;
  if (phase == Phase::idle || phase == Phase::listening || phase == Phase::ready) reaction = stage_->reaction(t);

  Mood result = Mood::calm;
  if (isSleeping_) {
    result = Mood::sleeping;
  } else if (t < dizzyUntil_) {
    result = Mood::dizzy;
  } else if (reaction) {
    result = *reaction;
  } else if (drowsy) {
    result = Mood::drowsy;
  } else if (phase == Phase::idle && hoverStarted_ && seconds(t, *hoverStarted_) > 2.5) {
    result = Mood::petted;
  } else if (travelDirection_) {
    result = Mood::happy;
  } else if (isDropTarget_) {
    result = Mood::eager;
  } else if (phase != Phase::idle) {
    result = phaseMood(phase);
  } else if (isHovering_) {
    result = Mood::happy;
  } else if (seconds(t, wokeAt_) < 1.6) {
    result = Mood::happy;
  }

  if (!lastMood_ || *lastMood_ != result) {
    lastMood_ = result;
    moodChangedAt_ = t;
  }

  const bool lively = phase != Phase::idle || isHovering_ || isDropTarget_ || travelDirection_ || reaction ||
                      result == Mood::delighted || result == Mood::surprised || result == Mood::dizzy;
  if (lively) {
    frameSeconds_ = screensAsleep_ ? kSlow : kFast;
  } else if (screensAsleep_) {
    frameSeconds_ = kSlow;
  } else if (seconds(t, moodChangedAt_) < 1) {
    frameSeconds_ = kFast;
  } else if (result == Mood::sleeping) {
    frameSeconds_ = 0.25;
  } else if (animatedEffect) {
    frameSeconds_ = 0.05;
  } else {
    frameSeconds_ = 0.1;
  }
  return result;
}

double AvatarModel::effectClock(dates::TimePoint t, double speed) {
  if (lastEffectTick_) {
    double dt = seconds(t, *lastEffectTick_);
    if (!(dt > 0)) dt = 0;
    effectTime_ += speed * std::min(dt, 0.1);
  }
  lastEffectTick_ = t;
  return effectTime_;
}

}  // namespace velmo
