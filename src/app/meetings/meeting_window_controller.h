// MeetingWindowController: the Meeting Notes window. Not built yet: show()
// only notes the request in the log. GUI thread.
#pragma once

namespace velmo {

class MeetingWindowController {
 public:
  static MeetingWindowController& shared();
  // Opens the Meeting Notes window (made once) and brings it to the front.
  void show();
};

}  // namespace velmo
