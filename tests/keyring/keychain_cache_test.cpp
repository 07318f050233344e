#include "platform/keychain_cache.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "keyring/keyring_session.h"

namespace velmo {

namespace VELMO_UNITY_ID {

using testing::offTheGUIThread;

// Against the gnome-keyring daemon of this test's private session.
class KeychainCacheTest : public testing::KeyringTest {
 protected:
  void SetUp() override {
    KeyringTest::SetUp();
    unsetenv("OPENAI_API_KEY");
    offTheGUIThread([] {
      for (auto account : Keychain::allAccounts) Keychain::remove(account);
    });
  }

  static void waitUntilLoaded(KeychainCache& cache) { ASSERT_TRUE(waitFor([&] { return cache.isLoaded(); })); }
};

TEST_F(KeychainCacheTest, ReadsOnceAtStartAndSavesOffTheGUIThread) {
  ASSERT_TRUE(offTheGUIThread([] { return Keychain::set("sk-before", Keychain::Account::openAI); }));
  KeychainCache cache;
  waitUntilLoaded(cache);
  EXPECT_EQ(cache.data(Keychain::Account::openAI), "sk-before");
  EXPECT_EQ(cache.apiKey(), "sk-before");
  EXPECT_FALSE(cache.has(Keychain::Account::openRouter));

  // A save: done runs on the GUI thread once the cache holds the new item.
  std::optional<KeychainResult> saved;
  std::optional<std::string> seenInDone;
  cache.set("  or-key\n", Keychain::Account::openRouter, [&](KeychainResult result) {
    saved = result;
    seenInDone = cache.openRouterKey();
  });
  ASSERT_TRUE(waitFor([&] { return saved.has_value(); }));
  EXPECT_TRUE(*saved);
  EXPECT_EQ(seenInDone, "or-key");
  EXPECT_EQ(offTheGUIThread([] { return Keychain::data(Keychain::Account::openRouter); }), "or-key");

  std::optional<KeychainResult> removed;
  cache.remove(Keychain::Account::openAI, [&](KeychainResult result) { removed = result; });
  ASSERT_TRUE(waitFor([&] { return removed.has_value(); }));
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(cache.has(Keychain::Account::openAI));
  EXPECT_EQ(cache.apiKey(), std::nullopt);

  // MCP environments go through the worker too.
  const std::string server = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  std::optional<KeychainResult> envSaved;
  cache.setMCPEnvironment({{"TOKEN", "t"}}, server, [&](KeychainResult result) { envSaved = result; });
  ASSERT_TRUE(waitFor([&] { return envSaved.has_value(); }));
  std::optional<std::map<std::string, std::string>> environment;
  cache.mcpEnvironment(server, [&](MCPEnvironmentRead read) { environment = std::move(read.environment); });
  ASSERT_TRUE(waitFor([&] { return environment.has_value(); }));
  EXPECT_EQ(*environment, (std::map<std::string, std::string>{{"TOKEN", "t"}}));
  offTheGUIThread([&] { return Keychain::setMCPEnvironment({}, server); });
}

// A change made by another program (here: another thread through libsecret)
// reaches the cache through the Secret Service's signals, without a reload.
TEST_F(KeychainCacheTest, ChangesFromElsewhereAreNoticed) {
  KeychainCache cache;
  waitUntilLoaded(cache);
  ASSERT_FALSE(cache.has(Keychain::Account::openAI));
  ASSERT_TRUE(offTheGUIThread([] { return Keychain::set("sk-from-elsewhere", Keychain::Account::openAI); }));
  EXPECT_TRUE(waitFor([&] { return cache.data(Keychain::Account::openAI) == "sk-from-elsewhere"; }));
  offTheGUIThread([] {
    Keychain::remove(Keychain::Account::openAI);
    return true;
  });
  EXPECT_TRUE(waitFor([&] { return !cache.has(Keychain::Account::openAI); }));
}

// A store whose reads wait until released: the keyring asking for its password.
class WaitingStore : public SecretStore {
 public:
  std::shared_ptr<SecretStore> inner = makeMemorySecretStore();
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  std::optional<std::string> read(std::string_view s, std::string_view a) override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return released_; });
    return inner->read(s, a);
  }
  bool contains(std::string_view s, std::string_view a) override { return inner->contains(s, a); }
  KeychainResult write(std::string_view s, std::string_view a, std::string_view b) override {
    return inner->write(s, a, b);
  }
  KeychainResult remove(std::string_view s, std::string_view a) override { return inner->remove(s, a); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
};

// While the first read waits (an unlock prompt, say), the GUI thread is not
// held: the cache says it has not read the keys yet and knows only the
// environment.
TEST_F(KeychainCacheTest, UntilTheFirstReadOnlyTheEnvironmentIsKnown) {
  auto store = std::make_shared<WaitingStore>();
  ASSERT_TRUE(store->inner->write(Keychain::service, "openai-api-key", "sk-stored"));
  auto old = Keychain::useStore(store);
  {
    KeychainCache cache;
    QCoreApplication::processEvents();
    EXPECT_FALSE(cache.isLoaded());
    EXPECT_EQ(cache.apiKey(), std::nullopt);
    setenv("OPENAI_API_KEY", "sk-env", 1);
    EXPECT_EQ(cache.apiKey(), "sk-env");
    unsetenv("OPENAI_API_KEY");

    store->release();
    waitUntilLoaded(cache);
    EXPECT_EQ(cache.apiKey(), "sk-stored");
  }
  Keychain::useStore(old);
}

// A key saved just before the app quits is kept: the end waits for what was
// asked (here queued behind a first read that waits), then ends the worker;
// what is asked after the end is dropped.
TEST_F(KeychainCacheTest, WhatWasAskedBeforeTheEndIsDoneAndNothingAfter) {
  auto store = std::make_shared<WaitingStore>();
  auto old = Keychain::useStore(store);
  {
    KeychainCache cache;
    cache.setData("sk-last", Keychain::Account::openAI);
    store->release();
    cache.stop();
    EXPECT_EQ(store->inner->read(Keychain::service, "openai-api-key"), "sk-last");
    cache.setData("sk-after", Keychain::Account::openAI);
    EXPECT_EQ(store->inner->read(Keychain::service, "openai-api-key"), "sk-last");
  }
  Keychain::useStore(old);
}

// The blocking calls refuse to run on the GUI thread: the item is there, yet
// the GUI thread gets nothing and no prompt can freeze it.
TEST_F(KeychainCacheTest, TheGUIThreadNeverCallsTheKeyring) {
  ASSERT_TRUE(offTheGUIThread([] { return Keychain::set("sk-present", Keychain::Account::openAI); }));
  ASSERT_TRUE(Keychain::isGUIThread());
#ifdef NDEBUG
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Keychain::data(Keychain::Account::openAI), std::nullopt);
  EXPECT_FALSE(Keychain::set("sk-other", Keychain::Account::openAI));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("refused a keyring read on the GUI thread"), std::string::npos) << log;
  EXPECT_EQ(offTheGUIThread([] { return Keychain::data(Keychain::Account::openAI); }), "sk-present");
#else
  EXPECT_DEATH(Keychain::data(Keychain::Account::openAI), "refused a keyring read on the GUI thread");
#endif
}

}  // namespace

}  // namespace velmo
