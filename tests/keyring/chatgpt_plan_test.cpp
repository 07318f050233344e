#include "app/providers/chatgpt_plan.h"

#include <gtest/gtest.h>

#include <string>

#include "auth_server.h"
#include "core/chatgpt_auth.h"
#include "platform/keychain.h"
#include "platform/user_defaults.h"

namespace velmo {
namespace VELMO_UNITY_ID {

// The plan's session lives in the real keyring: a sign-in stores it there, a
// later run finds it, a sign-out removes it.
TEST(ChatGPTPlanKeyring, SessionLivesInTheKeyring) {
  Keychain::remove(Keychain::Account::chatGPTSession);
  test::AuthServer server;
  server.setRedirect(test::AuthServer::Redirect().withClientID("client-k"));
  test::FakeBrowser browser;
  const auto makeAuth = [&] {
    ChatGPTAuth::TestSetup setup;
    setup.issuer = server.issuer();
    setup.openBrowser = browser.opener();
    return std::make_unique<ChatGPTAuth>(makeKeyringPlanStorage(), setup);
  };

  auto auth = makeAuth();
  auth->signIn();
  const auto session = auth->session();
  ASSERT_TRUE(session);
  ASSERT_TRUE(Keychain::has(Keychain::Account::chatGPTSession));
  EXPECT_EQ(ChatGPTAuth::Session::decode(*Keychain::data(Keychain::Account::chatGPTSession)), session);
  EXPECT_EQ(UserDefaults::standard().string("chatGPTClientID"), "client-k");

  auto nextRun = makeAuth();
  nextRun->load();
  EXPECT_EQ(nextRun->session(), session);
  EXPECT_EQ(nextRun->accessToken(), session->accessToken);

  nextRun->signOut();
  EXPECT_FALSE(Keychain::has(Keychain::Account::chatGPTSession));
  EXPECT_EQ(server.revokeRequests().size(), 1u);
  auto afterSignOut = makeAuth();
  afterSignOut->load();
  EXPECT_FALSE(afterSignOut->session());
}

}  // namespace
}  // namespace velmo
