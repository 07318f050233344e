// MeetingDetector: notices calls (a call app using the microphone) and
// offers to take notes. Not built yet: update() does nothing. GUI thread.
#pragma once

namespace velmo {

class MeetingDetector {
 public:
  static MeetingDetector& shared();
  // Starts or stops watching for calls from the current settings and the
  // notes' phase; called on every change of either.
  void update();
};

}  // namespace velmo
