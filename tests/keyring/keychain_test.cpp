#include "platform/keychain.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <stdlib.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qt/test_home.h"

namespace velmo {

namespace VELMO_UNITY_ID {

// Sets or clears an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The keyring's own view: the D-Bus object paths of every item that carries
// exactly these two attributes, whatever program stored it.
std::vector<std::string> itemPaths(const std::string& service, const std::string& account) {
  GError* error = nullptr;
  SecretService* secretService = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!secretService) {
    ADD_FAILURE() << "no Secret Service: " << (error ? error->message : "");
    if (error) g_error_free(error);
    return {};
  }
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  GList* items = secret_service_search_sync(secretService, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
  std::vector<std::string> paths;
  for (GList* l = items; l != nullptr; l = l->next) {
    paths.emplace_back(g_dbus_proxy_get_object_path(G_DBUS_PROXY(l->data)));
  }
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(attributes);
  g_object_unref(secretService);
  if (error) g_error_free(error);
  return paths;
}

const std::string openAIAccount = "openai-api-key";
const std::string serverA = "0F8FAD5B-D9CB-469F-A165-70867728950E";
const std::string serverB = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";

// Against the gnome-keyring daemon of this test's private session.
class KeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(testing::testHome().empty()) << "not running in the private keyring session";
    for (auto account : Keychain::allAccounts) Keychain::remove(account);
    Keychain::setMCPEnvironment({}, serverA);
    Keychain::setMCPEnvironment({}, serverB);
  }
  ScopedEnv openAIVariable_{"OPENAI_API_KEY", std::nullopt};
  ScopedEnv openRouterVariable_{"OPENROUTER_API_KEY", std::nullopt};
};

TEST_F(KeychainTest, AccountNamesAndTheirCases) {
  EXPECT_EQ(Keychain::accountName(Keychain::Account::openAI), "openai-api-key");
  EXPECT_EQ(Keychain::accountName(Keychain::Account::openRouter), "openrouter-api-key");
  EXPECT_EQ(Keychain::accountName(Keychain::Account::chatGPTSession), "chatgpt-session");
  for (auto account : Keychain::allAccounts) EXPECT_EQ(Keychain::account(Keychain::accountName(account)), account);
  EXPECT_EQ(Keychain::account("OpenAI-API-Key"), std::nullopt);
  EXPECT_EQ(Keychain::account("mcp-env-" + serverA), std::nullopt);
}

TEST_F(KeychainTest, TextIsStoredWithoutSurroundingWhiteSpace) {
  struct Case {
    const char* typed;
    const char* stored;
  };
  const Case cases[] = {
      {"sk-abc123\n", "sk-abc123"},
      {"  sk-abc123  ", "sk-abc123"},
      {"\t sk-abc 123\r\n", "sk-abc 123"},  // inner space kept
      {"\u2028sk-abc\u00A0", "sk-abc"},     // Unicode line separator and no-break space
      {"sk-ключ", "sk-ключ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    ASSERT_TRUE(Keychain::set(c.typed, Keychain::Account::openAI));
    EXPECT_EQ(Keychain::data(Keychain::Account::openAI), std::string(c.stored));
    EXPECT_EQ(Keychain::apiKey(), std::string(c.stored));
  }
}

TEST_F(KeychainTest, SavingAgainUpdatesTheOneItemInPlace) {
  ASSERT_TRUE(Keychain::set("sk-first", Keychain::Account::openAI));
  const auto before = itemPaths(std::string(Keychain::service), openAIAccount);
  ASSERT_EQ(before.size(), 1u);

  ASSERT_TRUE(Keychain::set("sk-second", Keychain::Account::openAI));
  EXPECT_EQ(itemPaths(std::string(Keychain::service), openAIAccount), before);
  EXPECT_EQ(Keychain::data(Keychain::Account::openAI), "sk-second");

  // Raw bytes, not only text, come back as they were stored.
  const std::string bytes("{\"a\":1}\0\xff", 9);
  ASSERT_TRUE(Keychain::setData(bytes, Keychain::Account::chatGPTSession));
  EXPECT_EQ(Keychain::data(Keychain::Account::chatGPTSession), bytes);
  // The accounts are separate items.
  EXPECT_EQ(Keychain::data(Keychain::Account::openAI), "sk-second");
  EXPECT_FALSE(Keychain::has(Keychain::Account::openRouter));
}

TEST_F(KeychainTest, RemoveDeletesTheItemAndUncoversTheEnvironment) {
  ScopedEnv variable("OPENAI_API_KEY", "sk-from-env");
  ASSERT_TRUE(Keychain::set("sk-stored", Keychain::Account::openAI));
  EXPECT_TRUE(Keychain::has(Keychain::Account::openAI));
  EXPECT_EQ(Keychain::apiKey(), "sk-stored");  // a stored key wins

  Keychain::remove(Keychain::Account::openAI);
  EXPECT_FALSE(Keychain::has(Keychain::Account::openAI));
  EXPECT_EQ(Keychain::data(Keychain::Account::openAI), std::nullopt);
  EXPECT_TRUE(itemPaths(std::string(Keychain::service), openAIAccount).empty());
  EXPECT_EQ(Keychain::apiKey(), "sk-from-env");

  Keychain::remove(Keychain::Account::openAI);  // removing a missing item is fine
  EXPECT_FALSE(Keychain::has(Keychain::Account::openAI));
}

TEST_F(KeychainTest, ProviderKeysFallBackToTheEnvironment) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;  // item bytes, or no item
    std::optional<std::string> variable;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"no item, variable set", std::nullopt, "env-key", "env-key"},
      {"no item, no variable", std::nullopt, std::nullopt, std::nullopt},
      {"no item, empty variable", std::nullopt, "", std::nullopt},
      {"stored key wins", "stored-key", "env-key", "stored-key"},
      {"stored key, no variable", "stored-key", std::nullopt, "stored-key"},
      {"empty item falls back", "", "env-key", "env-key"},
      {"empty item, empty variable", "", "", std::nullopt},
      {"item not UTF-8 falls back", std::string("\xff\xfe", 2), "env-key", "env-key"},
  };
  struct Provider {
    Keychain::Account account;
    const char* variable;
    std::optional<std::string> (*key)();
  };
  const Provider providers[] = {{Keychain::Account::openAI, "OPENAI_API_KEY", &Keychain::apiKey},
                                {Keychain::Account::openRouter, "OPENROUTER_API_KEY", &Keychain::openRouterKey}};
  for (const auto& provider : providers) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(provider.variable) + ": " + c.name);
      Keychain::remove(provider.account);
      if (c.stored) {
        ASSERT_TRUE(Keychain::setData(*c.stored, provider.account));
      }
      ScopedEnv variable(provider.variable, c.variable);
      EXPECT_EQ(provider.key(), c.expected);
      // Only an item counts as saved; the variable never does.
      EXPECT_EQ(Keychain::has(provider.account), c.stored.has_value());
    }
    Keychain::remove(provider.account);
  }
}

TEST_F(KeychainTest, BlankTextIsStoredAsAnEmptyItem) {
  ScopedEnv variable("OPENAI_API_KEY", "sk-from-env");
  ASSERT_TRUE(Keychain::set(" \n\t", Keychain::Account::openAI));
  EXPECT_TRUE(Keychain::has(Keychain::Account::openAI));
  EXPECT_EQ(Keychain::data(Keychain::Account::openAI), "");
  EXPECT_EQ(Keychain::apiKey(), "sk-from-env");
}

TEST_F(KeychainTest, MCPEnvironmentRoundTrip) {
  const std::map<std::string, std::string> environment = {
      {"GITHUB_TOKEN", "ghp_123"}, {"Authorization", "Bearer x y"}, {"EMPTY", ""}, {"UNICODE", "grüße ✓"}};
  ASSERT_TRUE(Keychain::setMCPEnvironment(environment, serverA));
  EXPECT_EQ(Keychain::mcpEnvironment(serverA), environment);

  // The account is "mcp-env-" and the id in upper case, 44 characters; a
  // lower-case id names the same item.
  const std::string account = "mcp-env-" + serverA;
  EXPECT_EQ(Keychain::mcpAccount(serverA), account);
  EXPECT_EQ(account.size(), 44u);
  EXPECT_EQ(itemPaths(std::string(Keychain::service), account).size(), 1u);
  std::string lower = serverA;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(Keychain::mcpEnvironment(lower), environment);

  // Two servers never share an environment.
  EXPECT_TRUE(Keychain::mcpEnvironment(serverB).empty());
  ASSERT_TRUE(Keychain::setMCPEnvironment({{"TOKEN", "b"}}, serverB));
  EXPECT_EQ(Keychain::mcpEnvironment(serverA), environment);

  // Replacing writes over the same item.
  const auto before = itemPaths(std::string(Keychain::service), account);
  ASSERT_TRUE(Keychain::setMCPEnvironment({{"TOKEN", "new"}}, serverA));
  EXPECT_EQ(Keychain::mcpEnvironment(serverA), (std::map<std::string, std::string>{{"TOKEN", "new"}}));
  EXPECT_EQ(itemPaths(std::string(Keychain::service), account), before);

  // An empty map leaves no item at all.
  ASSERT_TRUE(Keychain::setMCPEnvironment({}, serverA));
  EXPECT_TRUE(itemPaths(std::string(Keychain::service), account).empty());
  EXPECT_TRUE(Keychain::mcpEnvironment(serverA).empty());
  EXPECT_EQ(Keychain::mcpEnvironment(serverB), (std::map<std::string, std::string>{{"TOKEN", "b"}}));
}

TEST_F(KeychainTest, MCPItemThatIsNoObjectOfTextsReadsEmpty) {
  const std::string account = "mcp-env-" + serverA;
  for (const char* stored : {"{\"A\":1}", "{\"A\":\"x\",\"B\":null}", "[\"A\"]", "not json", ""}) {
    SCOPED_TRACE(stored);
    ASSERT_TRUE(Keychain::store()->write(Keychain::service, account, stored));
    EXPECT_TRUE(Keychain::mcpEnvironment(serverA).empty());
  }
}

TEST_F(KeychainTest, MCPEnvironmentNeedsAServerID) {
  EXPECT_EQ(Keychain::mcpAccount("not-a-uuid"), std::nullopt);
  EXPECT_TRUE(Keychain::mcpEnvironment("not-a-uuid").empty());
  EXPECT_FALSE(Keychain::setMCPEnvironment({{"A", "b"}}, "not-a-uuid"));
}

// A store that refuses every write, over an in-memory one.
class RefusingStore : public SecretStore {
 public:
  std::shared_ptr<SecretStore> inner = makeMemorySecretStore();
  bool refuse = false;
  std::optional<std::string> read(std::string_view s, std::string_view a) override { return inner->read(s, a); }
  bool contains(std::string_view s, std::string_view a) override { return inner->contains(s, a); }
  KeychainResult write(std::string_view s, std::string_view a, std::string_view b) override {
    if (refuse) return KeychainResult::failure("refused");
    return inner->write(s, a, b);
  }
  KeychainResult remove(std::string_view s, std::string_view a) override {
    if (refuse) return KeychainResult::failure("refused");
    return inner->remove(s, a);
  }
};

class StoreSwap {
 public:
  explicit StoreSwap(std::shared_ptr<SecretStore> store) : old_(Keychain::useStore(std::move(store))) {}
  ~StoreSwap() { Keychain::useStore(old_); }

 private:
  std::shared_ptr<SecretStore> old_;
};

// Replacing a server's environment must never lose the old one when the new
// one cannot be stored, and the caller learns that it failed.
TEST(KeychainStore, AFailedMCPWriteKeepsTheOldEnvironment) {
  auto store = std::make_shared<RefusingStore>();
  StoreSwap swap(store);
  const std::map<std::string, std::string> old = {{"TOKEN", "old"}};
  ASSERT_TRUE(Keychain::setMCPEnvironment(old, serverA));

  store->refuse = true;
  const KeychainResult result = Keychain::setMCPEnvironment({{"TOKEN", "new"}}, serverA);
  EXPECT_FALSE(result);
  EXPECT_EQ(result.message, "refused");
  EXPECT_EQ(Keychain::mcpEnvironment(serverA), old);

  EXPECT_FALSE(Keychain::setMCPEnvironment({}, serverA));
  EXPECT_EQ(Keychain::mcpEnvironment(serverA), old);
}

// With no Secret Service at all (no session bus), run in a process of its own
// so that no connection of the other tests is reused.
void probeWithoutSecretService() {
  std::vector<std::string> faults;
  auto check = [&](bool ok, const char* what) {
    if (!ok) faults.emplace_back(what);
  };
  unsetenv("OPENAI_API_KEY");
  check(!Keychain::data(Keychain::Account::openAI).has_value(), "data is empty");
  check(!Keychain::has(Keychain::Account::openAI), "has is false");
  check(!Keychain::apiKey().has_value(), "apiKey is empty");
  check(Keychain::mcpEnvironment(serverA).empty(), "mcpEnvironment is empty");

  const KeychainResult saved = Keychain::set("sk-abc", Keychain::Account::openAI);
  check(!saved.ok, "set fails");
  check(saved.message == noKeyringMessage, "set says no keyring is available");
  const KeychainResult mcp = Keychain::setMCPEnvironment({{"A", "b"}}, serverA);
  check(!mcp.ok && mcp.message == noKeyringMessage, "setMCPEnvironment fails with the sentence");
  // A removal cannot have happened: it says so rather than pass for done.
  const KeychainResult removed = Keychain::remove(Keychain::Account::openAI);
  check(!removed.ok && removed.message == noKeyringToRemoveFromMessage, "remove fails with the sentence");

  // The environment still works without a keyring.
  setenv("OPENAI_API_KEY", "sk-env", 1);
  setenv("OPENROUTER_API_KEY", "or-env", 1);
  check(Keychain::apiKey() == "sk-env", "apiKey falls back to OPENAI_API_KEY");
  check(Keychain::openRouterKey() == "or-env", "openRouterKey falls back to OPENROUTER_API_KEY");

  for (const auto& fault : faults) std::fprintf(stderr, "fault: %s\n", fault.c_str());
  std::fprintf(stderr, "probe done\n");
  std::exit(faults.empty() ? 0 : 1);
}

TEST(KeychainWithoutSecretService, ReadsEmptyAndSavesFailWithTheSentence) {
  const std::string nowhere = "unix:path=" + testing::testHome() + "/no-bus-here";
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nowhere);
  EXPECT_EXIT(probeWithoutSecretService(), ::testing::ExitedWithCode(0), "probe done");
}

}  // namespace

}  // namespace velmo
