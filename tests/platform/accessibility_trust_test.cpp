#include "platform/accessibility_trust.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QMetaObject>
#include <optional>
#include <vector>

#include "dbus/private_bus.h"
#include "qt/wait_until.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using namespace std::chrono_literals;

using testing::waitUntil;

// The accessibility bus launcher's status object on a private bus. It can
// hold its answers back, as a launcher that hangs would.
class FakeLauncher : public QDBusVirtualObject {
 public:
  explicit FakeLauncher(QDBusConnection bus) : bus_(std::move(bus)) {}

  bool enabled = false;
  bool answers = true;
  std::vector<QDBusMessage> held;

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != QStringLiteral("org.freedesktop.DBus.Properties") ||
        message.member() != QStringLiteral("Get"))
      return false;
    if (!answers) {
      message.setDelayedReply(true);
      held.push_back(message);
      return true;
    }
    connection.send(reply(message));
    return true;
  }
  QString introspect(const QString&) const override { return {}; }

  void answerHeld() {
    for (const QDBusMessage& message : held) bus_.send(reply(message));
    held.clear();
  }
  void announce(bool on) {
    enabled = on;
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/a11y/bus"),
                                                     QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    signal << QStringLiteral("org.a11y.Status") << QVariantMap{{QStringLiteral("IsEnabled"), on}} << QStringList();
    bus_.send(signal);
  }

 private:
  QDBusMessage reply(const QDBusMessage& message) const {
    return message.createReply(QVariant::fromValue(QDBusVariant(enabled)));
  }
  QDBusConnection bus_;
};

struct Launcher {
  explicit Launcher(const QString& address)
      : bus(QDBusConnection::connectToBus(address, QStringLiteral("fake-a11y-launcher"))), object(bus) {
    EXPECT_TRUE(bus.registerVirtualObject(QStringLiteral("/org/a11y/bus"), &object));
    EXPECT_TRUE(bus.registerService(QStringLiteral("org.a11y.Bus")));
  }
  ~Launcher() {
    bus.unregisterService(QStringLiteral("org.a11y.Bus"));
    bus.unregisterObject(QStringLiteral("/org/a11y/bus"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-a11y-launcher"));
  }
  QDBusConnection bus;
  FakeLauncher object;
};

TEST(AccessibilityTrust, AHangingLauncherNeverHoldsTheEventLoopAndTheSwitchFollowsItsSignal) {
  test::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  const QString address = QString::fromStdString(bus.address());
  Launcher launcher(address);
  launcher.object.enabled = true;
  launcher.object.answers = false;

  AccessibilityTrust trust(QDBusConnection::connectToBus(address, QStringLiteral("trust")));
  std::vector<bool> changes;
  QObject::connect(&trust, &AccessibilityTrust::changed, [&](bool on) { changes.push_back(on); });
  trust.start();
  EXPECT_FALSE(trust.isEnabled());
  EXPECT_FALSE(trust.isKnown());
  // The question is out and unanswered, and the event loop goes on.
  ASSERT_TRUE(waitUntil([&] { return !launcher.object.held.empty(); }));
  bool ran = false;
  QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { ran = true; }, Qt::QueuedConnection);
  EXPECT_TRUE(waitUntil([&] { return ran; }));
  EXPECT_FALSE(trust.isKnown());

  launcher.object.answerHeld();
  ASSERT_TRUE(waitUntil([&] { return trust.isKnown(); }));
  EXPECT_TRUE(trust.isEnabled());

  // Switched off and on again by someone else: the signal alone tells.
  launcher.object.answers = true;
  launcher.object.announce(false);
  ASSERT_TRUE(waitUntil([&] { return !trust.isEnabled(); }));
  launcher.object.announce(true);
  ASSERT_TRUE(waitUntil([&] { return trust.isEnabled(); }));
  EXPECT_EQ(changes, (std::vector<bool>{true, false, true}));
}

TEST(AccessibilityTrust, WithoutALauncherItIsOffUntilOneAppears) {
  test::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  const QString address = QString::fromStdString(bus.address());
  AccessibilityTrust trust(QDBusConnection::connectToBus(address, QStringLiteral("trust-alone")));
  trust.start();
  ASSERT_TRUE(waitUntil([&] { return trust.isKnown(); }));
  EXPECT_FALSE(trust.isEnabled());

  // A launcher that starts later is asked at once.
  Launcher launcher(address);
  launcher.object.enabled = true;
  EXPECT_TRUE(waitUntil([&] { return trust.isEnabled(); }));
}

}  // namespace
}  // namespace velmo
