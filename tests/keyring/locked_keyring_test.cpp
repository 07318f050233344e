// A locked keyring in the private session: reading a server's values fails
// with a sentence instead of reading as "none", and the Connections editor
// then keeps the stored item through a Save. Its own process, since the
// keyring stays locked once this test has locked it.
#include <gtest/gtest.h>

#include <QPlainTextEdit>

#include "app/automation/connections_settings.h"
#include "app/foundation/app_settings.h"
#include "app/look/form_controls.h"
#include "app/look/key_button.h"
#include "core/uuid.h"
#include "keyring/connections_page.h"
#include "keyring/keyring_lock.h"
#include "keyring/keyring_session.h"
#include "platform/keychain.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using Env = std::map<std::string, std::string>;

using testing::lockDefaultCollection;
using testing::offTheGUIThread;

using LockedKeyring = testing::KeyringTest;

TEST_F(LockedKeyring, ReadingFailsAndTheEditorKeepsTheStoredValues) {
  const std::string id = uuid::make();
  ASSERT_TRUE(offTheGUIThread([&] { return Keychain::setMCPEnvironment({{"GITHUB_TOKEN", "ghp_1"}}, id); }));
  ASSERT_EQ(offTheGUIThread([&] { return Keychain::readMCPEnvironment(id); }), (Env{{"GITHUB_TOKEN", "ghp_1"}}));
  ASSERT_TRUE(offTheGUIThread(lockDefaultCollection));

  // The layer tells "unreadable" from "none"; a server with no item is still none.
  EXPECT_THROW(offTheGUIThread([&] { return Keychain::readMCPEnvironment(id); }), KeychainError);
  EXPECT_EQ(offTheGUIThread([&] { return Keychain::readMCPEnvironment(uuid::make()); }), Env{});
  EXPECT_EQ(offTheGUIThread([&] { return Keychain::mcpEnvironment(id); }), Env{});

  testing::ConnectionsPage opened(settingsIn(freshFolder("locked")), id);
  AppSettings& settings = *opened.settings;
  ConnectionsSettings& page = opened.page;

  page.edit(opened.server);
  ServerEditor* sheet = page.editor();
  ASSERT_TRUE(waitFor([&] { return sheet->environmentEditor()->placeholderText().startsWith("The keyring can't"); }));
  EXPECT_FALSE(sheet->environmentEditor()->isEnabled());
  EXPECT_FALSE(sheet->environmentLoaded());
  sheet->nameField()->setText(QStringLiteral("GitHub 2"));
  emit sheet->nameField()->textEdited(QStringLiteral("GitHub 2"));
  sheet->saveButton()->click();
  ASSERT_TRUE(waitFor([&] { return page.editor() == nullptr; }));
  EXPECT_EQ(settings.mcpServers()[0].name, "GitHub 2");
  // The item is still there (its secret stays behind the lock).
  const std::string account = *Keychain::mcpAccount(id);
  EXPECT_TRUE(offTheGUIThread([&] { return Keychain::store()->contains(Keychain::service, account); }));
}

}  // namespace
}  // namespace velmo
