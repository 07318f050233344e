// The mail tools read the account's password from the keyring of the
// private session: a locked keyring is said as such, not taken for a
// missing account.
#include <gtest/gtest.h>

#include "app/actions/mac_actions.h"
#include "keyring/keyring_lock.h"
#include "keyring/keyring_session.h"
#include "platform/keychain.h"
#include "platform/user_defaults.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using testing::offTheGUIThread;

using MailAccountKeyring = testing::KeyringTest;

std::string failure(const AgentTool& tool, const JSON& arguments) {
  return offTheGUIThread([&] {
    try {
      tool.run(arguments, ToolContext{"/"});
    } catch (const ToolFailure& error) {
      return std::string(error.what());
    }
    return std::string("(no failure)");
  });
}

TEST_F(MailAccountKeyring, ALockedKeyringIsSaidToBeLocked) {
  UserDefaults& defaults = UserDefaults::standard();
  defaults.set("mailHost", std::string("127.0.0.1"));
  defaults.set("mailUser", std::string("me@example.org"));
  defaults.set("mailSecurity", std::string("none"));
  // No password stored yet: that is no account.
  EXPECT_EQ(failure(ListUnreadMailTool(), JSON::emptyObject()), "No mail account is set up for Velmo.");

  MailAccount account;
  account.host = "127.0.0.1";
  account.user = "me@example.org";
  ASSERT_TRUE(offTheGUIThread(
      [&] { return Keychain::store()->write(Keychain::service, account.keyringAccount(), "secret").ok; }));
  ASSERT_TRUE(offTheGUIThread(testing::lockDefaultCollection));

  const std::string locked = std::string(keyringUnreadableMessage) + " Unlock it and try again.";
  EXPECT_EQ(failure(ListUnreadMailTool(), JSON::emptyObject()), locked);
  EXPECT_EQ(failure(ReadMailTool(), JSON::object({{"id", "1"}})), locked);
  EXPECT_EQ(failure(DraftReplyTool(), JSON::object({{"id", "1"}, {"subject", "S"}, {"body", "B"}})), locked);
}

}  // namespace
}  // namespace velmo
