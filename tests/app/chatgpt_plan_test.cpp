#include "app/providers/chatgpt_plan.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <optional>
#include <string>

#include "app/providers/provider_access.h"
#include "auth_server.h"
#include "core/json.h"
#include "platform/keychain.h"
#include "platform/user_defaults.h"
#include "replay_server.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using namespace std::chrono_literals;
using test::AuthServer;
using test::FakeBrowser;
using test::ReplayServer;
using test::Reply;

template <class Call>
std::string failureText(Call call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no failure)";
}

class ChatGPTPlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldStore_ = Keychain::useStore(makeMemorySecretStore());
    UserDefaults::standard().remove("chatGPTClientID");
    server_.setRedirect(AuthServer::Redirect().withClientID("client-x"));
  }
  void TearDown() override {
    ProviderAccess::useSignIn(nullptr);
    Keychain::useStore(oldStore_);
  }

  std::shared_ptr<ChatGPTPlan> makePlan() {
    ChatGPTAuth::TestSetup setup;
    setup.issuer = server_.issuer();
    setup.openBrowser = browser_.opener();
    auto plan = std::make_shared<ChatGPTPlan>(std::make_shared<ChatGPTAuth>(makeKeyringPlanStorage(), setup));
    EXPECT_TRUE(QTest::qWaitFor([&] { return plan->isLoaded(); }, 10000));
    return plan;
  }

  // Runs the plan's sign-in and waits for its answer on this thread.
  std::optional<std::string> signIn(ChatGPTPlan& plan) {
    bool finished = false;
    std::optional<std::string> error;
    plan.signIn([&](std::optional<std::string> e) {
      error = e;
      finished = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished; }, 30000));
    return error;
  }

  std::shared_ptr<SecretStore> oldStore_;
  AuthServer server_;
  FakeBrowser browser_;
  ReplayServer api_;
};

TEST_F(ChatGPTPlanTest, ProviderAccessUsesTheSignedInSession) {
  auto plan = makePlan();
  ProviderAccess::useSignIn(plan);
  ProviderSetup setup = ProviderSetup::current();
  setup.openAIBaseURL = api_.baseURL() + "/v1";
  api_.route("GET", "/v1/models", Reply::json(R"({"models":[{"slug":"gpt-5","visibility":"list"}]})"));

  EXPECT_FALSE(ProviderAccess::isReady(Provider::chatGPT, setup));
  EXPECT_EQ(failureText([&] { ProviderAccess::listModels(Provider::chatGPT, setup); }),
            "Continue with ChatGPT in Settings to use your ChatGPT plan.");

  QSignalSpy changed(plan.get(), &ChatGPTPlan::changed);
  EXPECT_EQ(signIn(*plan), std::nullopt);
  EXPECT_TRUE(QTest::qWaitFor([&] { return changed.count() >= 3; }, 10000));  // signing in, session, done
  EXPECT_FALSE(plan->isSigningIn());
  EXPECT_TRUE(ProviderAccess::isReady(Provider::chatGPT, setup));
  EXPECT_EQ(ProviderAccess::listModels(Provider::chatGPT, setup), (std::vector<ModelInfo>{{"gpt-5", "gpt-5"}}));
  ASSERT_EQ(api_.requests().size(), 1u);
  EXPECT_EQ(api_.requests()[0].header("Authorization"), "Bearer access-1");

  // The session is in the keyring, the assigned client in the user defaults.
  const auto stored = Keychain::data(Keychain::Account::chatGPTSession);
  ASSERT_TRUE(stored);
  EXPECT_EQ(ChatGPTAuth::Session::decode(*stored), plan->session());
  EXPECT_EQ(UserDefaults::standard().string("chatGPTClientID"), "client-x");

  // A new plan over the same keyring finds the session.
  auto again = makePlan();
  EXPECT_EQ(again->session(), plan->session());
  EXPECT_TRUE(again->isPlanUsable());

  bool signedOut = false;
  plan->signOut([&] { signedOut = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return signedOut; }, 30000));
  EXPECT_FALSE(ProviderAccess::isReady(Provider::chatGPT, setup));
  EXPECT_FALSE(Keychain::has(Keychain::Account::chatGPTSession));
  EXPECT_EQ(failureText([&] { ProviderAccess::backend(Provider::chatGPT, setup); }),
            "Continue with ChatGPT in Settings to use your ChatGPT plan.");
  EXPECT_EQ(server_.revokeRequests().size(), 1u);
  EXPECT_EQ(UserDefaults::standard().string("chatGPTClientID"), "client-x");
}

TEST_F(ChatGPTPlanTest, FailedSignInReportsItsSentence) {
  server_.setRedirect(AuthServer::Redirect().withError("access_denied"));
  auto plan = makePlan();
  EXPECT_EQ(signIn(*plan), "ChatGPT sign-in was declined.");
  EXPECT_FALSE(plan->isSigningIn());
  EXPECT_FALSE(plan->isPlanUsable());
}

TEST_F(ChatGPTPlanTest, TheAppsOwnPlanIsTheDefault) {
  ProviderAccess::useSignIn(nullptr);
  EXPECT_EQ(ProviderAccess::signIn(), ChatGPTPlan::shared());
  EXPECT_EQ(ProviderSetup::current().signIn, ChatGPTPlan::shared());
}

}  // namespace
}  // namespace velmo
