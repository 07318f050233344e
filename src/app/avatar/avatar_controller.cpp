#include "app/avatar/avatar_controller.h"

#include "app/avatar/desktop_avatar.h"

namespace velmo {

AvatarController& AvatarController::shared() {
  static DesktopAvatar* avatar = new DesktopAvatar();
  return *avatar;
}

void AvatarController::setHiddenForMorph(bool) {}

void AvatarController::setVisible(bool) {}

}  // namespace velmo
