#include "app/canvas/canvas_controller.h"

#include "core/log.h"

namespace velmo {

CanvasController& CanvasController::shared() {
  static CanvasController controller;
  return controller;
}

void CanvasController::open(const std::string&, const std::optional<CapturedContext>&) {
  logLine("the canvas window isn't built yet");
}

}  // namespace velmo
