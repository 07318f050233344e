#include "app/foundation/desktop_links.h"

#include <QString>

#include "app/foundation/toast.h"
#include "platform/workspace.h"

namespace velmo {

void openWithDesktop(const std::string& target) {
  Workspace::open(target, [](bool ok, const std::string& message) {
    if (ok) return;
    Toast::shared().show(QString::fromStdString(message), QStringLiteral("exclamationmark.circle"), false, 4.0);
  });
}

}  // namespace velmo
