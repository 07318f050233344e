// The Connections page's editor with the real keyring of the private
// session: it shows a server's stored values sorted, and its Save and
// Delete change the keyring item, all from the keyring's worker.
#include "app/automation/connections_settings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <future>
#include <thread>

#include "app/foundation/app_settings.h"
#include "app/look/form_controls.h"
#include "app/look/key_button.h"
#include "core/uuid.h"
#include "platform/keychain.h"
#include "platform/keychain_cache.h"
#include "platform/user_defaults.h"
#include "qt/test_home.h"

namespace velmo {
namespace {

using Env = std::map<std::string, std::string>;

QApplication& application() {
  static int argc = 1;
  static char name[] = "connections_keyring_test";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

bool waitFor(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 60000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// The keyring refuses the GUI thread: the test reads and writes from another.
Env stored(const std::string& id) {
  return std::async(std::launch::async, [&] { return Keychain::mcpEnvironment(id); }).get();
}

TEST(ConnectionsKeyring, EditorShowsSavesAndDeletesTheItem) {
  ASSERT_FALSE(testing::testHome().empty()) << "not running in the private keyring session";
  application();
  const std::string dir = testing::testHome() + "/connections";
  std::filesystem::create_directories(dir);
  AppSettings settings(UserDefaults(dir + "/defaults.json"), testing::testHome());
  MCPServerConfig server;
  server.id = uuid::make();
  server.name = "GitHub";
  server.command = "/nonexistent/velmo-test-server";
  server.enabled = false;
  settings.setMcpServers({server});
  ASSERT_TRUE(std::async(std::launch::async, [&] {
                return Keychain::setMCPEnvironment({{"ZED", "last"}, {"GITHUB_TOKEN", "ghp_1"}}, server.id);
              }).get());

  KeychainCache keychain;
  MCPHub::Services services = MCPHub::appServices();
  services.servers = [&] { return settings.mcpServers(); };
  MCPHub hub(services);
  ConnectionsSettings::Sources sources;
  sources.settings = &settings;
  sources.hub = &hub;
  sources.keychain = &keychain;
  ConnectionsSettings page(sources);
  page.show();

  page.edit(server);
  ServerEditor* sheet = page.editor();
  ASSERT_TRUE(waitFor([&] { return sheet->environmentLoaded(); }));
  EXPECT_EQ(sheet->environmentEditor()->toPlainText(), QStringLiteral("GITHUB_TOKEN=ghp_1\nZED=last"));

  sheet->environmentEditor()->setPlainText(QStringLiteral("GITHUB_TOKEN=ghp_2"));
  sheet->saveButton()->click();
  ASSERT_TRUE(waitFor([&] { return page.editor() == nullptr; }));
  EXPECT_EQ(stored(server.id), (Env{{"GITHUB_TOKEN", "ghp_2"}}));

  page.edit(settings.mcpServers()[0]);
  ASSERT_TRUE(waitFor([&] { return page.editor() && page.editor()->environmentLoaded(); }));
  page.editor()->deleteButton()->click();
  ASSERT_TRUE(waitFor([&] { return settings.mcpServers().empty(); }));
  EXPECT_TRUE(waitFor([&] { return stored(server.id).empty(); }));
  hub.stopAll();
  keychain.stop();
}

}  // namespace
}  // namespace velmo
