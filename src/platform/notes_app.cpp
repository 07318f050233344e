#include "platform/notes_app.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QStringList>

#include <cstring>
#include <mutex>
#include <optional>

namespace velmo {

namespace {

const QString gnoteService = QStringLiteral("org.gnome.Gnote");
const QString gnotePath = QStringLiteral("/org/gnome/Gnote/RemoteControl");
const QString interface = QStringLiteral("org.gnome.Gnote.RemoteControl");
constexpr int timeoutMs = 10000;

std::mutex busLock;
std::optional<QDBusConnection> otherBus;

QDBusConnection connection() {
  const std::lock_guard lock(busLock);
  return otherBus ? *otherBus : QDBusConnection::sessionBus();
}

QString qText(const std::string& s) { return QString::fromStdString(s); }

// Started by the bus, Gnote serves only its search provider; its remote
// control appears once the application starts in earnest. It is started as
// "gnote --background" would start it, through the application's own
// command line on the bus: activating it would put its window in front of
// the user's work.
void startInBackground() {
  QDBusMessage message = QDBusMessage::createMethodCall(gnoteService, QStringLiteral("/org/gnome/Gnote"),
                                                        QStringLiteral("org.gtk.Application"),
                                                        QStringLiteral("CommandLine"));
  // Each argument is a byte string with its terminating NUL.
  QDBusArgument arguments;
  arguments.beginArray(QMetaType::fromType<QByteArray>());
  for (const char* argument : {"gnote", "--background"})
    arguments << QByteArray(argument, static_cast<qsizetype>(std::strlen(argument) + 1));
  arguments.endArray();
  message.setArguments({QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/velmo/NotesCommandLine"))),
                        QVariant::fromValue(arguments), QVariantMap()});
  connection().call(message, QDBus::Block, timeoutMs);
}

QVariant call(const char* method, const QList<QVariant>& arguments = {}) {
  QDBusMessage message = QDBusMessage::createMethodCall(gnoteService, gnotePath, interface, QString::fromLatin1(method));
  message.setArguments(arguments);
  QDBusMessage reply = connection().call(message, QDBus::Block, timeoutMs);
  if (reply.type() == QDBusMessage::ErrorMessage &&
      (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
       reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownObject"))) {
    startInBackground();
    reply = connection().call(message, QDBus::Block, timeoutMs);
  }
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
    throw NotesAppError("The app didn't respond.");
  return reply.arguments().first();
}

std::vector<std::string> uris(const QVariant& value) {
  std::vector<std::string> out;
  for (const QString& uri : value.toStringList()) out.push_back(uri.toStdString());
  return out;
}

}  // namespace

namespace notes_app {

void connectTo(const std::string& busAddress) {
  static std::atomic<int> count{0};
  QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(busAddress),
                                                      QStringLiteral("velmo-notes-%1").arg(++count));
  const std::lock_guard lock(busLock);
  otherBus = bus;
}

bool reachable() {
  QDBusConnection bus = connection();
  QDBusConnectionInterface* names = bus.interface();
  if (names == nullptr) return false;
  if (names->isServiceRegistered(gnoteService).value()) return true;
  const QDBusMessage message = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames"));
  const QDBusMessage reply = connection().call(message, QDBus::Block, timeoutMs);
  return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
         reply.arguments().first().toStringList().contains(gnoteService);
}

std::vector<std::string> search(const std::string& query) { return uris(call("SearchNotes", {qText(query), false})); }
std::vector<std::string> all() { return uris(call("ListAllNotes")); }
std::string title(const std::string& uri) { return call("GetNoteTitle", {qText(uri)}).toString().toStdString(); }
std::string contents(const std::string& uri) { return call("GetNoteContents", {qText(uri)}).toString().toStdString(); }
std::int64_t changed(const std::string& uri) { return call("GetNoteChangeDateUnix", {qText(uri)}).toLongLong(); }
std::string create(const std::string& title) { return call("CreateNamedNote", {qText(title)}).toString().toStdString(); }
std::string find(const std::string& title) { return call("FindNote", {qText(title)}).toString().toStdString(); }
bool setContents(const std::string& uri, const std::string& text) {
  return call("SetNoteContents", {qText(uri), qText(text)}).toBool();
}

}  // namespace notes_app

NotesAppPresence& NotesAppPresence::shared() {
  static auto* presence = new NotesAppPresence();
  return *presence;
}

NotesAppPresence::NotesAppPresence() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  auto* watcher = new QDBusServiceWatcher(gnoteService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
          [this](const QString&, const QString&, const QString& owner) {
            running_ = !owner.isEmpty();
            // An app installed or removed since shows in the next list.
            askActivatable();
          });
  if (QDBusConnectionInterface* names = bus.interface()) {
    auto* owner = new QDBusPendingCallWatcher(names->asyncCall(QStringLiteral("NameHasOwner"), gnoteService), this);
    connect(owner, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
      const QDBusPendingReply<bool> reply = *w;
      if (reply.isValid()) running_ = reply.value();
      w->deleteLater();
    });
  }
  askActivatable();
}

void NotesAppPresence::askActivatable() {
  const QDBusMessage message = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames"));
  auto* pending = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message), this);
  connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    const QDBusPendingReply<QStringList> reply = *w;
    if (reply.isValid()) activatable_ = reply.value().contains(gnoteService);
    w->deleteLater();
  });
}

}  // namespace velmo
