#include "app/orb/views/safe_links.h"

#include "app/foundation/toast.h"
#include "core/log.h"
#include "platform/workspace.h"

namespace velmo::SafeLinks {

namespace {
Opener& opener() {
  static Opener current;
  return current;
}
}  // namespace

bool isAllowed(const QUrl& url) {
  if (!url.isValid()) return false;
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto");
}

bool open(const QUrl& url) {
  if (!isAllowed(url)) {
    Toast::shared().show(refusedText, QStringLiteral("link"), false, 4);
    return false;
  }
  const std::string target = url.toString(QUrl::FullyEncoded).toStdString();
  if (opener()) {
    opener()(target);
    return true;
  }
  Workspace::open(target, [](bool ok, std::string message) {
    if (!ok && !message.empty())
      Toast::shared().show(QString::fromStdString(message), QStringLiteral("exclamationmark.circle"), false, 4);
  });
  return true;
}

Opener useOpener(Opener next) {
  Opener previous = std::move(opener());
  opener() = std::move(next);
  return previous;
}

}  // namespace velmo::SafeLinks
