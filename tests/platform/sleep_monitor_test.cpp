#include "platform/sleep_monitor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QSignalSpy>

#include "dbus/private_bus.h"
#include "qt/wait_until.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using namespace std::chrono_literals;

using testing::waitUntil;

void prepareForSleep(QDBusConnection& from, bool sleeping) {
  QDBusMessage signal = QDBusMessage::createSignal(SleepMonitor::path, SleepMonitor::interface,
                                                   QStringLiteral("PrepareForSleep"));
  signal << sleeping;
  ASSERT_TRUE(from.send(signal));
}

// logind on a private bus stands in for the system bus: a connection that
// owns logind's name and sends its signal.
TEST(SleepMonitor, FollowsLogindsSignalAndOnlyLogindsOwn) {
  test::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  const QString address = QString::fromStdString(bus.address());
  QDBusConnection logind = QDBusConnection::connectToBus(address, QStringLiteral("fake-logind"));
  QDBusConnection other = QDBusConnection::connectToBus(address, QStringLiteral("someone-else"));
  ASSERT_TRUE(logind.isConnected());
  ASSERT_TRUE(logind.registerService(QString::fromLatin1(SleepMonitor::service)));

  SleepMonitor monitor(QDBusConnection::connectToBus(address, QStringLiteral("monitor")));
  EXPECT_TRUE(monitor.isListening());
  QSignalSpy woke(&monitor, &SleepMonitor::woke);
  QSignalSpy willSleep(&monitor, &SleepMonitor::willSleep);

  // Anyone else on the bus cannot fake a wake. The call after it returns
  // once the bus has passed the fake on, so it reaches the monitor before
  // logind's own signals below.
  prepareForSleep(other, false);
  ASSERT_TRUE(other.interface()->isServiceRegistered(QString::fromLatin1(SleepMonitor::service)).value());
  prepareForSleep(logind, true);
  ASSERT_TRUE(waitUntil([&] { return willSleep.count() == 1; }));
  EXPECT_EQ(woke.count(), 0);
  prepareForSleep(logind, false);
  ASSERT_TRUE(waitUntil([&] { return woke.count() == 1; }));
  EXPECT_EQ(willSleep.count(), 1);

  QDBusConnection::disconnectFromBus(QStringLiteral("fake-logind"));
  QDBusConnection::disconnectFromBus(QStringLiteral("someone-else"));
  QDBusConnection::disconnectFromBus(QStringLiteral("monitor"));
}

TEST(SleepMonitor, WithoutABusItSaysSo) {
  SleepMonitor monitor(QDBusConnection(QStringLiteral("never-connected")));
  EXPECT_FALSE(monitor.isListening());
}

}  // namespace
}  // namespace velmo
