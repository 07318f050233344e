#include "app/shell/trigger_monitor.h"

#include "core/log.h"

namespace velmo {

bool TriggerMonitor::start() {
  static bool told = false;
  if (!told) logLine("typed triggers aren't built yet");
  told = true;
  return running_;
}

void TriggerMonitor::stop() { running_ = false; }

}  // namespace velmo
