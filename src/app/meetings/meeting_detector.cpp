#include "app/meetings/meeting_detector.h"

namespace velmo {

MeetingDetector& MeetingDetector::shared() {
  static MeetingDetector detector;
  return detector;
}

void MeetingDetector::update() {}

}  // namespace velmo
