#include "platform/sleep_monitor.h"

#include <QCoreApplication>

#include "core/log.h"

namespace velmo {

SleepMonitor& SleepMonitor::shared() {
  static SleepMonitor* monitor = new SleepMonitor(QDBusConnection::systemBus(), QCoreApplication::instance());
  return *monitor;
}

SleepMonitor::SleepMonitor(QDBusConnection bus, QObject* parent) : QObject(parent) {
  listening_ = bus.isConnected() && bus.connect(QString::fromLatin1(service), QString::fromLatin1(path),
                                                QString::fromLatin1(interface), QStringLiteral("PrepareForSleep"),
                                                this, SLOT(prepareForSleep(bool)));
  if (!listening_) logLine("no logind on the system bus: waking from sleep goes unnoticed");
}

void SleepMonitor::prepareForSleep(bool sleeping) {
  if (sleeping)
    emit willSleep();
  else
    emit woke();
}

}  // namespace velmo
