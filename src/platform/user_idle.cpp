#include "platform/user_idle.h"

#include <QCoreApplication>
#include <QDBusReply>
#include <QDBusVariant>
#include <QVariantMap>

#include "platform/x11_display.h"
// After Xlib (x11_display.h brings Qt first, then Xlib).
#include "platform/x11_extensions.h"

#include <atomic>

#include "core/log.h"

namespace velmo {

namespace {

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kSessionPath = "/org/freedesktop/login1/session/auto";
constexpr const char* kSession = "org.freedesktop.login1.Session";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

void noteOnce(std::atomic<bool>& noted, const char* line) {
  if (!noted.exchange(true)) logLine(line);
}

}  // namespace

UserIdle& UserIdle::shared() {
  static UserIdle* idle = new UserIdle(QDBusConnection::systemBus(), QCoreApplication::instance());
  return *idle;
}

UserIdle::UserIdle(QDBusConnection bus, QObject* parent) : QObject(parent) {
  if (!bus.isConnected()) return;
  bus.connect(QString::fromLatin1(kLogin), QString::fromLatin1(kSessionPath), QString::fromLatin1(kProperties),
              QStringLiteral("PropertiesChanged"), this,
              SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
  // The starting value is asked once; replies come back on this thread.
  QDBusMessage get = QDBusMessage::createMethodCall(QString::fromLatin1(kLogin), QString::fromLatin1(kSessionPath),
                                                    QString::fromLatin1(kProperties), QStringLiteral("Get"));
  get << QString::fromLatin1(kSession) << QStringLiteral("Active");
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(get), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
    call->deleteLater();
    QDBusPendingReply<QDBusVariant> reply = *call;
    if (reply.isError()) return;
    const bool active = reply.value().variant().toBool();
    if (active != sessionActive_) {
      sessionActive_ = active;
      emit sessionActiveChanged(active);
    }
  });
}

void UserIdle::propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&) {
  if (interface != QLatin1String(kSession)) return;
  const auto it = changed.find(QStringLiteral("Active"));
  if (it == changed.end()) return;
  const bool active = it->toBool();
  if (active == sessionActive_) return;
  sessionActive_ = active;
  emit sessionActiveChanged(active);
}

double UserIdle::idleSeconds() const {
  static std::atomic<bool> noted{false};
  Display* d = x11::display();
  const x11::ScreenSaverCalls* saver = x11::screenSaver();
  int event = 0, error = 0;
  if (!d || saver == nullptr || !saver->queryExtension(d, &event, &error)) {
    noteOnce(noted, "no MIT-SCREEN-SAVER on this display: the avatar never dozes");
    return 0;
  }
  XScreenSaverInfo* info = saver->allocInfo();
  if (!info) return 0;
  double seconds = 0;
  if (saver->queryInfo(d, DefaultRootWindow(d), info)) seconds = static_cast<double>(info->idle) / 1000.0;
  XFree(info);
  return seconds;
}

bool UserIdle::displaysAsleep() const {
  Display* d = x11::display();
  const x11::XextCalls* xext = x11::xext();
  int event = 0, error = 0;
  if (!d || xext == nullptr || !xext->dpmsQueryExtension(d, &event, &error) || !xext->dpmsCapable(d)) return false;
  CARD16 level = DPMSModeOn;
  BOOL enabled = False;
  if (!xext->dpmsInfo(d, &level, &enabled)) return false;
  return enabled && level != DPMSModeOn;
}

}  // namespace velmo
