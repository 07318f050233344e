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

std::string target(const QUrl& url) {
  const QString encoded = url.toString(QUrl::FullyEncoded);
  if (url.scheme().toLower() != QLatin1String("mailto")) return encoded.toStdString();
  // A new e-mail from an answer may carry its addresses, subject and text,
  // nothing else: mail apps take fields such as "attach" to add a file of
  // the user's to the draft, or others that set up the message behind the
  // user's back.
  static const QStringList kept = {QStringLiteral("to"), QStringLiteral("cc"), QStringLiteral("subject"),
                                   QStringLiteral("body")};
  QString result = QStringLiteral("mailto:") + url.path(QUrl::FullyEncoded);
  QStringList fields;
  for (const QString& field : url.query(QUrl::FullyEncoded).split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
    const QString name = QUrl::fromPercentEncoding(field.section(QLatin1Char('='), 0, 0).toUtf8()).toLower();
    if (kept.contains(name)) fields << field;
  }
  if (!fields.isEmpty()) result += QLatin1Char('?') + fields.join(QLatin1Char('&'));
  return result.toStdString();
}

bool open(const QUrl& url) {
  if (!isAllowed(url)) {
    Toast::shared().show(refusedText, QStringLiteral("link"), false, 4);
    return false;
  }
  const std::string target = SafeLinks::target(url);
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
