// The Connections page's editor with the real keyring of the private
// session: it shows a server's stored values sorted, and its Save and
// Delete change the keyring item, all from the keyring's worker.
#include "app/automation/connections_settings.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>

#include "app/foundation/app_settings.h"
#include "app/look/form_controls.h"
#include "app/look/key_button.h"
#include "core/uuid.h"
#include "keyring/connections_page.h"
#include "keyring/keyring_session.h"
#include "platform/keychain.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using Env = std::map<std::string, std::string>;

// The keyring refuses the GUI thread: the test reads and writes from another.
Env stored(const std::string& id) {
  return testing::offTheGUIThread([&] { return Keychain::mcpEnvironment(id); });
}

using ConnectionsKeyring = testing::KeyringTest;

TEST_F(ConnectionsKeyring, EditorShowsSavesAndDeletesTheItem) {
  const std::string id = uuid::make();
  ASSERT_TRUE(testing::offTheGUIThread([&] {
    return Keychain::setMCPEnvironment({{"ZED", "last"}, {"GITHUB_TOKEN", "ghp_1"}}, id);
  }));

  testing::ConnectionsPage opened(settingsIn(freshFolder("connections")), id);
  AppSettings& settings = *opened.settings;
  const MCPServerConfig& server = opened.server;
  ConnectionsSettings& page = opened.page;

  page.edit(server);
  ServerEditor* sheet = page.editor();
  ASSERT_TRUE(waitFor([&] { return sheet->environmentLoaded(); }));
  // The token shows masked until the user asks to see it.
  EXPECT_FALSE(sheet->environmentEditor()->toPlainText().contains(QStringLiteral("ghp_1")));
  EXPECT_TRUE(sheet->environmentEditor()->toPlainText().endsWith(QStringLiteral("\nZED=last")));
  sheet->setEnvironmentRevealed(true);
  EXPECT_EQ(sheet->environmentEditor()->toPlainText(), QStringLiteral("GITHUB_TOKEN=ghp_1\nZED=last"));

  sheet->environmentEditor()->setPlainText(QStringLiteral("GITHUB_TOKEN=ghp_2"));
  sheet->saveButton()->click();
  ASSERT_TRUE(waitFor([&] { return page.editor() == nullptr; }));
  EXPECT_EQ(stored(server.id), (Env{{"GITHUB_TOKEN", "ghp_2"}}));

  page.edit(settings.mcpServers()[0]);
  ASSERT_TRUE(waitFor([&] { return page.editor() && page.editor()->environmentLoaded(); }));
  page.editor()->deleteButton()->click();
  ASSERT_TRUE(waitFor([&] { return settings.mcpServers().empty(); }));
  EXPECT_TRUE(waitFor([&] { return stored(id).empty(); }));
}

}  // namespace
}  // namespace velmo
