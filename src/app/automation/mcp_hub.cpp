#include "app/automation/mcp_hub.h"

#include <QCoreApplication>
#include <QTimer>

namespace velmo {

MCPHub& MCPHub::shared() {
  static MCPHub hub;
  return hub;
}

void MCPHub::agentTools(std::function<void(Tools)> done) {
  QTimer::singleShot(0, QCoreApplication::instance(), [done = std::move(done)] {
    if (done) done({});
  });
}

}  // namespace velmo
