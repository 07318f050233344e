// AvatarStage: what the desktop avatar shows, shared by the whole app. The
// orb reads the chosen character; a conversation with an @-assistant puts
// that assistant on stage (its character and effect replace the settings'
// own until it leaves); features that want a short visible reaction set a
// mood until a moment. The avatar window follows the signals. GUI thread.
#pragma once

#include <QObject>
#include <optional>

#include "app/model/avatar_character.h"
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

  // The user's chosen pixel character.
  AvatarCharacter character() const;

  // The assistant of the running conversation; none: the settings' own look.
  const std::optional<Assistant>& assistant() const { return assistant_; }
  void setAssistant(std::optional<Assistant> assistant);

  // A mood shown until its moment.
  const std::optional<Reaction>& reaction() const { return reaction_; }
  void setReaction(std::optional<Reaction> reaction);

 signals:
  void assistantChanged();
  void reactionChanged();

 private:
  AppSettings* settings_;
  std::optional<Assistant> assistant_;
  std::optional<Reaction> reaction_;
};

}  // namespace velmo
