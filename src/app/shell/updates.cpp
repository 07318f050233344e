#include "app/shell/updates.h"

namespace velmo {

Updates& Updates::shared() {
  static Updates updates;
  return updates;
}

void Updates::start() {
  // Not in an app bundle: updates stay off, silently.
}

}  // namespace velmo
