#include "app/look/appearance.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QSignalSpy>
#include <QTest>
#include <map>

#include "dbus/private_bus.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using Scheme = SystemAppearance::ColorScheme;

QVariant twice(const QVariant& value) { return QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(value)))); }
QVariant once(const QVariant& value) { return QVariant::fromValue(QDBusVariant(value)); }

TEST(SystemAppearance, PortalValuesParseInEitherVariantShape) {
  struct Case {
    QVariant value;
    std::optional<Scheme> scheme;
  };
  const Case cases[] = {
      {twice(0u), Scheme::noPreference}, {twice(1u), Scheme::preferDark}, {twice(2u), Scheme::preferLight},
      {once(1u), Scheme::preferDark},    {QVariant(2u), Scheme::preferLight}, {twice(3u), std::nullopt},
      {twice(QStringLiteral("1")), std::nullopt}, {twice(true), std::nullopt}, {QVariant(), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SystemAppearance::colorSchemeFrom(c.value), c.scheme) << c.value.typeName();
  }
  EXPECT_EQ(SystemAppearance::booleanFrom(twice(false)), false);
  EXPECT_EQ(SystemAppearance::booleanFrom(once(true)), true);
  EXPECT_EQ(SystemAppearance::booleanFrom(twice(1u)), std::nullopt);
}

TEST(AppearanceCenter, ResolvesFromTheSettingThePreferenceAndThePalette) {
  const QColor lightWindow(239, 239, 239);
  const QColor darkWindow(40, 40, 40);
  struct Case {
    ThemeMode mode;
    Scheme scheme;
    QColor window;
    Appearance expected;
  };
  const Case cases[] = {
      {ThemeMode::light, Scheme::preferDark, darkWindow, Appearance::light},
      {ThemeMode::dark, Scheme::preferLight, lightWindow, Appearance::dark},
      {ThemeMode::system, Scheme::preferDark, lightWindow, Appearance::dark},
      {ThemeMode::system, Scheme::preferLight, darkWindow, Appearance::light},
      {ThemeMode::system, Scheme::noPreference, darkWindow, Appearance::dark},
      {ThemeMode::system, Scheme::noPreference, lightWindow, Appearance::light},
      {ThemeMode::system, Scheme::noPreference, QColor(), Appearance::light},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AppearanceCenter::resolve(c.mode, c.scheme, c.window), c.expected);
  }
}

// The settings portal as far as the app uses it: Read answers from a table,
// in the shape the real portal uses (a variant inside a variant) unless told
// otherwise, and SettingChanged can be sent.
class FakePortal : public QDBusVirtualObject {
 public:
  std::map<std::pair<QString, QString>, QVariant> values;
  bool wrapTwice = true;
  int reads = 0;

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != QLatin1String("org.freedesktop.portal.Settings") ||
        message.member() != QLatin1String("Read") || message.arguments().size() != 2) {
      return false;
    }
    ++reads;
    const auto key = std::make_pair(message.arguments().at(0).toString(), message.arguments().at(1).toString());
    const auto it = values.find(key);
    if (it == values.end()) {
      connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                               QStringLiteral("Requested setting not found")));
      return true;
    }
    connection.send(message.createReply(wrapTwice ? twice(it->second) : once(it->second)));
    return true;
  }

  void change(const QDBusConnection& connection, const QString& nameSpace, const QString& key, const QVariant& value) {
    values[{nameSpace, key}] = value;
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                     QStringLiteral("org.freedesktop.portal.Settings"),
                                                     QStringLiteral("SettingChanged"));
    signal << nameSpace << key << QVariant::fromValue(QDBusVariant(value));
    connection.send(signal);
  }
};

class PortalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    portalName_ = QStringLiteral("portal-") + info->name();
    clientName_ = QStringLiteral("client-") + info->name();
    portalBus_ = QDBusConnection::connectToBus(QString::fromStdString(bus_.address()), portalName_);
    ASSERT_TRUE(portalBus_.isConnected());
  }
  void TearDown() override {
    QDBusConnection::disconnectFromBus(clientName_);
    QDBusConnection::disconnectFromBus(portalName_);
  }
  void servePortal() {
    ASSERT_TRUE(portalBus_.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal_));
    ASSERT_TRUE(portalBus_.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
  }
  QDBusConnection client() { return QDBusConnection::connectToBus(QString::fromStdString(bus_.address()), clientName_); }

  test::PrivateBus bus_;
  QString portalName_;
  QString clientName_;
  QDBusConnection portalBus_{QString()};
  FakePortal portal_;
};

TEST_F(PortalTest, ReadsThePreferenceAndFollowsLiveChanges) {
  portal_.values[{QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme")}] = 1u;
  portal_.values[{QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations")}] = true;
  servePortal();
  SystemAppearance system(client());
  AppearanceCenter center(&system, QPalette(QColor(239, 239, 239)), ThemeMode::system);
  QSignalSpy changes(&center, &AppearanceCenter::appearanceChanged);
  center.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return system.isSettled(); }, 10000));
  EXPECT_EQ(system.colorScheme(), Scheme::preferDark);
  EXPECT_EQ(center.appearance(), Appearance::dark);
  EXPECT_EQ(Theme::appAppearance(), Appearance::dark);
  EXPECT_FALSE(center.reduceMotion());
  ASSERT_EQ(changes.count(), 1);

  // The desktop switches to light, then switches animations off.
  portal_.change(portalBus_, QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 2u);
  ASSERT_TRUE(QTest::qWaitFor([&] { return center.appearance() == Appearance::light; }, 10000));
  portal_.change(portalBus_, QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"),
                 false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return center.reduceMotion(); }, 10000));
  // Unrelated settings change nothing.
  portal_.change(portalBus_, QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"), 1u);

  // A theme setting other than "system" wins over the desktop.
  center.setThemeMode(ThemeMode::dark);
  EXPECT_EQ(center.appearance(), Appearance::dark);
  portal_.change(portalBus_, QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 1u);
  ASSERT_TRUE(QTest::qWaitFor([&] { return system.colorScheme() == Scheme::preferDark; }, 10000));
  center.setThemeMode(ThemeMode::light);
  EXPECT_EQ(center.appearance(), Appearance::light);
  Theme::setAppAppearance(Appearance::light);
}

TEST_F(PortalTest, ASingleVariantReplyReadsTheSame) {
  portal_.values[{QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme")}] = 1u;
  portal_.wrapTwice = false;
  servePortal();
  SystemAppearance system(client());
  system.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return system.isSettled(); }, 10000));
  EXPECT_EQ(system.colorScheme(), Scheme::preferDark);
  // No enable-animations on this desktop: motion stays on.
  EXPECT_EQ(system.animationsEnabled(), std::nullopt);
  EXPECT_EQ(portal_.reads, 2);
}

TEST_F(PortalTest, WithoutAPortalThePaletteDecides) {
  SystemAppearance system(client());
  AppearanceCenter center(&system, QPalette(QColor(30, 30, 30)), ThemeMode::system);
  center.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return system.isSettled(); }, 10000));
  EXPECT_EQ(system.colorScheme(), Scheme::noPreference);
  EXPECT_EQ(center.appearance(), Appearance::dark);
  EXPECT_FALSE(center.reduceMotion());
  Theme::setAppAppearance(Appearance::light);
}

TEST(AppearanceCenterWithoutBus, SettlesAtOnceAndUsesThePalette) {
  SystemAppearance system{QDBusConnection(QString())};
  AppearanceCenter center(&system, QPalette(QColor(250, 250, 250)), ThemeMode::system);
  QSignalSpy settled(&system, &SystemAppearance::settled);
  center.start();
  EXPECT_EQ(settled.count(), 1);
  EXPECT_EQ(center.appearance(), Appearance::light);
}

}  // namespace
}  // namespace velmo
