// Showing a file in the file manager, against a file manager on a private bus.
#include "platform/file_manager.h"

#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QTest>

#include "dbus/private_bus.h"

namespace velmo {
namespace VELMO_UNITY_ID {

// Answers ShowItems as a file manager does, noting what it was asked.
class FakeFileManager : public QDBusVirtualObject {
 public:
  std::vector<QStringList> shown;
  std::vector<QString> startupIDs;

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != QLatin1String("org.freedesktop.FileManager1") ||
        message.member() != QLatin1String("ShowItems") || message.arguments().size() != 2)
      return false;
    shown.push_back(message.arguments().at(0).toStringList());
    startupIDs.push_back(message.arguments().at(1).toString());
    connection.send(message.createReply());
    return true;
  }
};

class FileManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start"; }
  void TearDown() override {
    QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
    QDBusConnection::disconnectFromBus(QStringLiteral("file-manager-client"));
  }
  QDBusConnection connect(const QString& name) {
    return QDBusConnection::connectToBus(QString::fromStdString(bus_.address()), name);
  }

  // Reveals and waits for the answer; the folder the fallback was asked to open.
  std::pair<bool, std::optional<std::string>> reveal(const std::string& path, const QDBusConnection& bus) {
    std::optional<bool> result;
    std::optional<std::string> folder;
    FileManager::reveal(
        path, bus,
        [&](const std::string& f, FileManager::Done done) {
          folder = f;
          done(true, {});
        },
        [&](bool ok, const std::string&) { result = ok; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
    return {result.value_or(false), folder};
  }

  test::PrivateBus bus_;
};

TEST_F(FileManagerTest, AsksTheFileManagerToSelectTheFile) {
  QDBusConnection service = connect(QStringLiteral("file-manager"));
  FakeFileManager manager;
  ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager));
  ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

  const auto [ok, folder] = reveal("/home/me/Pictures/Velmo/a cat #1.png", connect(QStringLiteral("file-manager-client")));
  EXPECT_TRUE(ok);
  EXPECT_FALSE(folder) << "the folder is not opened when the file manager answered";
  ASSERT_EQ(manager.shown.size(), 1u);
  EXPECT_EQ(manager.shown[0], QStringList{QStringLiteral("file:///home/me/Pictures/Velmo/a%20cat%20%231.png")});
  EXPECT_EQ(manager.startupIDs[0], QString());
}

TEST_F(FileManagerTest, WithoutAFileManagerTheFolderOpens) {
  const auto [ok, folder] = reveal("/home/me/Pictures/Velmo/cat.png", connect(QStringLiteral("file-manager-client")));
  EXPECT_TRUE(ok);
  EXPECT_EQ(folder, std::optional<std::string>("/home/me/Pictures/Velmo"));
}

TEST_F(FileManagerTest, WithoutABusTheFolderOpensAtOnce) {
  std::optional<std::string> folder;
  FileManager::reveal("/srv/data/report.pdf", QDBusConnection(QString()),
                      [&](const std::string& f, FileManager::Done) { folder = f; });
  EXPECT_EQ(folder, std::optional<std::string>("/srv/data"));
}

}  // namespace
}  // namespace velmo
