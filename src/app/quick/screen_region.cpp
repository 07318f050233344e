#include "app/quick/screen_region.h"

#include "core/log.h"

namespace velmo::ScreenRegion {

void run(Purpose) { logLine("screen regions aren't built yet"); }

}  // namespace velmo::ScreenRegion
