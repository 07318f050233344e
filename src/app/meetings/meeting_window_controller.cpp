#include "app/meetings/meeting_window_controller.h"

#include "core/log.h"

namespace velmo {

MeetingWindowController& MeetingWindowController::shared() {
  static MeetingWindowController controller;
  return controller;
}

void MeetingWindowController::show() { logLine("the meeting notes window isn't built yet"); }

}  // namespace velmo
