// "Show My Data" and the export toast's "Show" ask the file manager on the
// session bus (here a private one, with a file manager of the test's own) to
// show the folder or the archive selected.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QSignalSpy>
#include <QUrl>
#include <filesystem>
#include <fstream>

#include "app/foundation/toast.h"
#include "app/guides/legal/my_data.h"
#include "dbus/private_bus.h"
#include "qt/test_home.h"
#include "qt/wait_until.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;
using testing::waitUntil;

class FakeFileManager : public QDBusVirtualObject {
 public:
  std::vector<QStringList> shown;

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != QLatin1String("org.freedesktop.FileManager1") ||
        message.member() != QLatin1String("ShowItems") || message.arguments().size() != 2)
      return false;
    shown.push_back(message.arguments().at(0).toStringList());
    connection.send(message.createReply());
    return true;
  }
};

class MyDataReveal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus_ = new test::PrivateBus;
    // Before the app's first use of the session bus.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
  }
  static void TearDownTestSuite() {
    QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
    delete bus_;
    bus_ = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(bus_->address().empty()) << "dbus-daemon did not start";
    service_ = QDBusConnection::connectToBus(QString::fromStdString(bus_->address()), QStringLiteral("file-manager"));
    ASSERT_TRUE(service_.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager_));
    ASSERT_TRUE(service_.registerService(QStringLiteral("org.freedesktop.FileManager1")));
  }
  void TearDown() override {
    service_.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    service_.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    ::setenv("XDG_DATA_HOME", (fs::path(testing::testHome()) / "data").c_str(), 1);
  }

  static test::PrivateBus* bus_;
  QDBusConnection service_{QString()};
  FakeFileManager manager_;
};

test::PrivateBus* MyDataReveal::bus_ = nullptr;

QString fileURL(const fs::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString(QUrl::FullyEncoded); }

TEST_F(MyDataReveal, ShowMyDataOnAFreshInstallationMakesTheFolderFirst) {
  const fs::path home = fs::path(testing::testHome()) / "fresh-home" / "data";
  fs::remove_all(home.parent_path());
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  MyData::show();
  const fs::path folder = home / "Velmo";
  EXPECT_TRUE(fs::is_directory(folder));
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_TRUE(waitUntil([&] { return manager_.shown.size() == 1; }));
  EXPECT_EQ(manager_.shown[0], QStringList{fileURL(folder)});
}

TEST_F(MyDataReveal, TheExportToastsShowSelectsTheArchive) {
  const fs::path base = fs::path(testing::testHome()) / "reveal-export";
  fs::remove_all(base);
  fs::create_directories(base / "Velmo");
  std::ofstream(base / "Velmo" / "Memory.json") << "[]";
  DataExporter exporter;
  QSignalSpy spy(&exporter, &DataExporter::finished);
  exporter.start((base / "Velmo").string(), (base / "my data.zip").string());
  ASSERT_TRUE(waitUntil([&] { return spy.count() == 1; }));
  ASSERT_TRUE(Toast::shared().model().action.has_value());
  Toast::shared().model().action->run();
  ASSERT_TRUE(waitUntil([&] { return manager_.shown.size() == 1; }));
  EXPECT_EQ(manager_.shown[0], QStringList{fileURL(base / "my data.zip")});
}

}  // namespace
}  // namespace velmo
