#include "app/avatar/avatar_controller.h"

namespace velmo {

AvatarController& AvatarController::shared() {
  static AvatarController controller;
  return controller;
}

void AvatarController::setHiddenForMorph(bool) {}

void AvatarController::setVisible(bool) {}

}  // namespace velmo
