#include "platform/system_appearance.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include "core/log.h"

namespace velmo {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");
const QString kGnomeInterface = QStringLiteral("org.gnome.desktop.interface");
const QString kEnableAnimations = QStringLiteral("enable-animations");
// Long enough for the portal's first start by activation, short enough that a
// hung portal does not leave the app guessing for the D-Bus default of 25 s.
constexpr int kReadTimeoutMs = 3000;

}  // namespace

SystemAppearance::SystemAppearance(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {
  // QtDBus accepts the change slot only once the argument's type is known to
  // the meta-type system; nothing else in the app may have used it yet.
  qRegisterMetaType<QDBusVariant>();
}

void SystemAppearance::start() {
  if (started_) return;
  started_ = true;
  if (!bus_.isConnected()) {
    emit settled();
    return;
  }
  const bool subscribed = bus_.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                                      SLOT(onSettingChanged(QString, QString, QDBusVariant)));
  if (!subscribed) logLine("couldn't follow the settings portal's changes: " + bus_.lastError().message().toStdString());
  read(kAppearance, kColorScheme);
  read(kGnomeInterface, kEnableAnimations);
}

void SystemAppearance::read(const QString& nameSpace, const QString& key) {
  // Read, not ReadOne: Debian 12's portal offers version 1 of the interface.
  QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
  message << nameSpace << key;
  ++pendingReads_;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message, kReadTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, nameSpace, key] {
    watcher->deleteLater();
    const QDBusMessage reply = watcher->reply();
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
      apply(nameSpace, key, reply.arguments().constFirst());
    } else if (reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") &&
               reply.errorName() != QLatin1String("org.freedesktop.portal.Error.NotFound")) {
      // No portal, or a desktop without this setting, is ordinary; anything
      // else is worth a line for whoever wonders why the theme is off.
      logLine("couldn't read " + key.toStdString() + " from the settings portal: " +
              reply.errorMessage().toStdString());
    }
    readFinished();
  });
}

void SystemAppearance::readFinished() {
  if (--pendingReads_ == 0) emit settled();
}

void SystemAppearance::onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value) {
  apply(nameSpace, key, QVariant::fromValue(value));
}

void SystemAppearance::apply(const QString& nameSpace, const QString& key, const QVariant& value) {
  if (nameSpace == kAppearance && key == kColorScheme) {
    const ColorScheme scheme = colorSchemeFrom(value).value_or(ColorScheme::noPreference);
    if (scheme == colorScheme_) return;
    colorScheme_ = scheme;
    emit colorSchemeChanged(scheme);
  } else if (nameSpace == kGnomeInterface && key == kEnableAnimations) {
    const std::optional<bool> enabled = booleanFrom(value);
    if (enabled == animationsEnabled_) return;
    animationsEnabled_ = enabled;
    emit animationsEnabledChanged(enabled);
  }
}

QVariant SystemAppearance::unwrap(const QVariant& value) {
  QVariant v = value;
  // Bounded: a reply is at most a few variants deep.
  for (int depth = 0; depth < 8; ++depth) {
    if (v.userType() == qMetaTypeId<QDBusVariant>()) {
      v = v.value<QDBusVariant>().variant();
    } else if (v.userType() == qMetaTypeId<QDBusArgument>()) {
      const QDBusArgument argument = v.value<QDBusArgument>();
      if (argument.currentType() != QDBusArgument::VariantType) break;
      QDBusVariant inner;
      argument >> inner;
      v = inner.variant();
    } else {
      break;
    }
  }
  return v;
}

std::optional<SystemAppearance::ColorScheme> SystemAppearance::colorSchemeFrom(const QVariant& value) {
  const QVariant v = unwrap(value);
  switch (v.metaType().id()) {
    case QMetaType::UInt:
    case QMetaType::Int:
    case QMetaType::UShort:
    case QMetaType::Short:
    case QMetaType::UChar:
    case QMetaType::ULongLong:
    case QMetaType::LongLong:
      break;
    default:
      return std::nullopt;
  }
  switch (v.toLongLong()) {
    case 0:
      return ColorScheme::noPreference;
    case 1:
      return ColorScheme::preferDark;
    case 2:
      return ColorScheme::preferLight;
    default:
      return std::nullopt;
  }
}

std::optional<bool> SystemAppearance::booleanFrom(const QVariant& value) {
  const QVariant v = unwrap(value);
  if (v.metaType().id() != QMetaType::Bool) return std::nullopt;
  return v.toBool();
}

}  // namespace velmo
