#include "platform/file_manager.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QUrl>

#include "platform/workspace.h"

namespace velmo::FileManager {

namespace {

constexpr int kCallTimeoutMs = 5000;

std::string folderOf(const std::string& path) {
  const QString folder = QFileInfo(QString::fromStdString(path)).absolutePath();
  return folder.toStdString();
}

}  // namespace

void reveal(const std::string& path, Done done) {
  reveal(path, QDBusConnection::sessionBus(),
         [](const std::string& folder, Done opened) {
           Workspace::open(folder, [opened = std::move(opened)](bool ok, std::string message) {
             if (opened) opened(ok, message);
           });
         },
         std::move(done));
}

void reveal(const std::string& path, const QDBusConnection& bus, OpenFolder openFolder, Done done) {
  auto fallback = [path, openFolder, done] {
    if (openFolder) {
      openFolder(folderOf(path), done);
    } else if (done) {
      done(false, "Couldn't show the file: no file manager answered.");
    }
  };
  if (!bus.isConnected()) {
    fallback();
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  const QString uri = QString::fromUtf8(QUrl::fromLocalFile(QString::fromStdString(path)).toEncoded());
  call << QStringList{uri} << QString();
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [fallback, done](QDBusPendingCallWatcher* finished) {
                     finished->deleteLater();
                     if (finished->isError()) {
                       fallback();
                     } else if (done) {
                       done(true, {});
                     }
                   });
}

}  // namespace velmo::FileManager
