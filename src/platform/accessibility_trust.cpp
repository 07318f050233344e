#include "platform/accessibility_trust.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QPointer>
#include <utility>

namespace velmo {

namespace {

const QString service = QStringLiteral("org.a11y.Bus");
const QString path = QStringLiteral("/org/a11y/bus");
const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString status = QStringLiteral("org.a11y.Status");
const QString enabledProperty = QStringLiteral("IsEnabled");

bool unwrapped(QVariant value) {
  while (value.userType() == qMetaTypeId<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
  return value.toBool();
}

}  // namespace

AccessibilityTrust::AccessibilityTrust(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {}

void AccessibilityTrust::start() {
  if (started_) return;
  started_ = true;
  if (!bus_.isConnected()) {
    // No session bus: nothing can switch accessibility on.
    set(false);
    return;
  }
  bus_.connect(service, path, properties, QStringLiteral("PropertiesChanged"), this,
               SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
  // A launcher that starts (or starts again) later has its own value.
  watcher_ = new QDBusServiceWatcher(service, bus_, QDBusServiceWatcher::WatchForRegistration, this);
  connect(watcher_, &QDBusServiceWatcher::serviceRegistered, this, [this] { refresh(); });
  refresh();
}

void AccessibilityTrust::refresh() {
  if (!bus_.isConnected()) return;
  QDBusMessage message = QDBusMessage::createMethodCall(service, path, properties, QStringLiteral("Get"));
  message << status << enabledProperty;
  const std::uint64_t ask = ++asked_;
  auto* call = new QDBusPendingCallWatcher(bus_.asyncCall(message, 5000), this);
  connect(call, &QDBusPendingCallWatcher::finished, this, [this, call, ask] {
    call->deleteLater();
    if (ask <= settled_) return;  // a newer answer or signal came first
    settled_ = ask;
    const QDBusMessage reply = call->reply();
    // No launcher (or one that failed): accessibility is off.
    set(reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
        unwrapped(reply.arguments().first()));
  });
}

void AccessibilityTrust::onPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                             const QStringList& invalidated) {
  if (interface != status) return;
  // Whatever was asked before this signal is older than it.
  settled_ = asked_;
  if (changed.contains(enabledProperty)) {
    set(unwrapped(changed.value(enabledProperty)));
  } else if (invalidated.contains(enabledProperty)) {
    refresh();
  }
}

void AccessibilityTrust::set(bool enabled) {
  const bool first = !known_;
  known_ = true;
  if (enabled == enabled_ && !first) return;
  enabled_ = enabled;
  emit changed(enabled);
}

}  // namespace velmo
