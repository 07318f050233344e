// AvatarStage: what the desktop avatar shows, shared by the whole app. The
// orb reads the chosen character; a conversation with an @-assistant puts
// that assistant on stage (its character and effect replace the settings'
// own until it leaves); features that want a short visible reaction set a
// mood until a moment. The avatar window follows the signals. GUI thread.
#pragma once

#include <QObject>
#include <optional>

#include "app/model/avatar_character.h"
#include "app/model/avatar_effect.h"
#include "app/avatar/pixel_avatar.h"
#include "core/dates.h"
#include "core/spaces.h"

namespace velmo {

class AppSettings;

class AvatarStage : public QObject {
  Q_OBJECT

 public:
  struct Reaction {
    Mood mood = Mood::proud;
    dates::TimePoint until;
    friend bool operator==(const Reaction&, const Reaction&) = default;
  };

  // The app's one stage, on the shared settings.
  static AvatarStage& shared();
  // A stage that reads the character from `settings` (none: always bot).
  explicit AvatarStage(AppSettings* settings = nullptr, QObject* parent = nullptr);

  // The character shown now: the assistant's while one is on stage (its
  // stored name; "zolt" gives chick, anything unknown bot), else the
  // settings' own.
  AvatarCharacter character() const;
  // The effect shown now: the assistant's while one is on stage (an unknown
  // name gives none, never the settings' effect), else the settings' own.
  AvatarEffect effect() const;

  // The assistant of the running conversation; none: the settings' own look.
  const std::optional<Assistant>& assistant() const { return assistant_; }
  void setAssistant(std::optional<Assistant> assistant);

  // A mood shown until its moment.
  const std::optional<Reaction>& reaction() const { return reaction_; }
  void setReaction(std::optional<Reaction> reaction);
  // The reaction's mood while its moment is still ahead of `now`; reading
  // never clears it.
  std::optional<Mood> reaction(dates::TimePoint now) const;

 signals:
  void assistantChanged();
  void reactionChanged();
  // After any change of what the stage shows: the assistant, the reaction,
  // or the settings' character or effect.
  void changed();

 private:
  AppSettings* settings_;
  std::optional<Assistant> assistant_;
  std::optional<Reaction> reaction_;
};

}  // namespace velmo
