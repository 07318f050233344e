#include "app/foundation/legacy_migration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>

#include "qt/test_home.h"

namespace velmo {

namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;
using Dict = DefaultsValue::Dictionary;

const std::string oldService(LegacyMigration::predecessorService);
const std::string newService(Keychain::service);

std::string readText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A store that refuses to add items to the app's service (a keyring that
// says no while it is locked, say), over the real one.
class RefusingNewItems : public SecretStore {
 public:
  explicit RefusingNewItems(std::shared_ptr<SecretStore> inner) : inner_(std::move(inner)) {}
  std::optional<std::string> read(std::string_view s, std::string_view a) override { return inner_->read(s, a); }
  bool contains(std::string_view s, std::string_view a) override { return inner_->contains(s, a); }
  KeychainResult write(std::string_view s, std::string_view a, std::string_view b) override {
    if (s == Keychain::service) return KeychainResult::failure("refused");
    return inner_->write(s, a, b);
  }
  KeychainResult remove(std::string_view s, std::string_view a) override { return inner_->remove(s, a); }

 private:
  std::shared_ptr<SecretStore> inner_;
};

// Against the gnome-keyring daemon of this test's private session, with
// defaults files and data folders of each test's own.
class LegacyMigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(testing::testHome().empty()) << "not running in the private keyring session";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::path(testing::testHome()) / ("migration-" + std::string(info->name()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "data");
    secrets_ = makeSecretServiceStore();
    for (auto account : Keychain::allAccounts) {
      secrets_->remove(oldService, Keychain::accountName(account));
      secrets_->remove(newService, Keychain::accountName(account));
    }
  }

  UserDefaults appDefaults() const { return UserDefaults((root_ / "config/Velmo/defaults.json").string()); }
  UserDefaults predecessorDefaults() const { return UserDefaults((root_ / "config/Zolt/defaults.json").string()); }
  std::string dataHome() const { return (root_ / "data").string(); }

  void run(SecretStore* store = nullptr) {
    UserDefaults defaults = appDefaults();
    LegacyMigration::runIfNeeded(defaults, predecessorDefaults(), store ? *store : *secrets_, dataHome());
  }

  void seedOldItem(Keychain::Account account, const std::string& bytes) {
    ASSERT_TRUE(secrets_->write(oldService, Keychain::accountName(account), bytes));
  }
  std::optional<std::string> item(const std::string& service, Keychain::Account account) {
    return secrets_->read(service, Keychain::accountName(account));
  }

  fs::path root_;
  std::shared_ptr<SecretStore> secrets_;
};

TEST_F(LegacyMigrationTest, TakesOverSettingsKeysAndFolderOnce) {
  UserDefaults old = predecessorDefaults();
  old.set("model", "gpt-4.1");
  old.set("soundVolume", DefaultsValue::real(0.25));
  old.set("sleepAfterMinutes", 7);
  old.set("triggers", DefaultsValue::stringArray({"::", ";;"}));
  old.set("someRetiredKey", DefaultsValue::data("\x01\x02"));
  old.set("provider", "openRouter");
  appDefaults().set("provider", "local");  // the app's own value stays

  seedOldItem(Keychain::Account::openAI, "sk-old");
  seedOldItem(Keychain::Account::openRouter, "or-old");
  seedOldItem(Keychain::Account::chatGPTSession, "{\"subject\":\"s\"}");
  writeText(root_ / "data/Zolt/History/a.json", "{}");

  run();

  UserDefaults defaults = appDefaults();
  EXPECT_EQ(defaults.persistentObject("model"), DefaultsValue("gpt-4.1"));
  EXPECT_EQ(defaults.persistentObject("soundVolume"), DefaultsValue::real(0.25));  // kinds kept
  EXPECT_EQ(defaults.persistentObject("sleepAfterMinutes"), DefaultsValue(7));
  EXPECT_EQ(defaults.persistentObject("triggers"), DefaultsValue::stringArray({"::", ";;"}));
  EXPECT_EQ(defaults.persistentObject("someRetiredKey"), DefaultsValue::data("\x01\x02"));
  EXPECT_EQ(defaults.persistentObject("provider"), DefaultsValue("local"));
  EXPECT_TRUE(defaults.boolValue("migratedFromZolt"));

  EXPECT_EQ(item(newService, Keychain::Account::openAI), "sk-old");
  EXPECT_EQ(item(newService, Keychain::Account::openRouter), "or-old");
  EXPECT_EQ(item(newService, Keychain::Account::chatGPTSession), "{\"subject\":\"s\"}");
  for (auto account : Keychain::allAccounts) EXPECT_EQ(item(oldService, account), std::nullopt);

  EXPECT_FALSE(fs::exists(root_ / "data/Zolt"));
  EXPECT_EQ(readText(root_ / "data/Velmo/History/a.json"), "{}");

  // The second start does nothing, even when the predecessor's data is back.
  old.set("model", "o3");
  old.set("brandNewKey", true);
  defaults.remove("model");
  seedOldItem(Keychain::Account::openAI, "sk-again");
  secrets_->remove(newService, "openai-api-key");
  fs::remove_all(root_ / "data/Velmo");
  writeText(root_ / "data/Zolt/again.txt", "x");

  run();

  EXPECT_EQ(appDefaults().persistentObject("model"), std::nullopt);
  EXPECT_EQ(appDefaults().persistentObject("brandNewKey"), std::nullopt);
  EXPECT_EQ(item(oldService, Keychain::Account::openAI), "sk-again");
  EXPECT_EQ(item(newService, Keychain::Account::openAI), std::nullopt);
  EXPECT_TRUE(fs::exists(root_ / "data/Zolt/again.txt"));
  EXPECT_FALSE(fs::exists(root_ / "data/Velmo"));
}

TEST_F(LegacyMigrationTest, AKeyTheAppAlreadyHasStaysAndTheOldOneGoes) {
  seedOldItem(Keychain::Account::openAI, "sk-old");
  ASSERT_TRUE(secrets_->write(newService, "openai-api-key", "sk-new"));
  run();
  EXPECT_EQ(item(newService, Keychain::Account::openAI), "sk-new");
  EXPECT_EQ(item(oldService, Keychain::Account::openAI), std::nullopt);
}

TEST_F(LegacyMigrationTest, AnItemThatCannotBeCopiedStaysInTheOldPlace) {
  seedOldItem(Keychain::Account::openAI, "sk-old");
  seedOldItem(Keychain::Account::openRouter, "or-old");
  RefusingNewItems refusing(secrets_);
  run(&refusing);

  EXPECT_EQ(item(oldService, Keychain::Account::openAI), "sk-old");
  EXPECT_EQ(item(oldService, Keychain::Account::openRouter), "or-old");
  EXPECT_EQ(item(newService, Keychain::Account::openAI), std::nullopt);
  EXPECT_TRUE(appDefaults().boolValue("migratedFromZolt"));

  // The takeover is not tried again, even with a willing keyring.
  run();
  EXPECT_EQ(item(newService, Keychain::Account::openAI), std::nullopt);
  EXPECT_EQ(item(oldService, Keychain::Account::openAI), "sk-old");
}

TEST_F(LegacyMigrationTest, BothDataFoldersStayAsTheyAre) {
  writeText(root_ / "data/Zolt/old.txt", "old");
  writeText(root_ / "data/Velmo/new.txt", "new");
  run();
  EXPECT_EQ(readText(root_ / "data/Zolt/old.txt"), "old");
  EXPECT_EQ(readText(root_ / "data/Velmo/new.txt"), "new");
  EXPECT_FALSE(fs::exists(root_ / "data/Velmo/old.txt"));
}

// A "Velmo" folder that some store made empty before the takeover holds
// nothing to lose: the predecessor's data still moves in. Any content in it,
// even an empty subfolder, keeps both folders as they are.
TEST_F(LegacyMigrationTest, AnEmptyDataFolderCountsAsAbsent) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;  // given the "Velmo" folder
    bool moved;
  };
  const Case cases[] = {
      {"empty folder", [](const fs::path& velmo) { fs::create_directories(velmo); }, true},
      {"empty subfolder", [](const fs::path& velmo) { fs::create_directories(velmo / "Skills"); }, false},
      {"a file", [](const fs::path& velmo) { writeText(velmo / "Usage.json", "{}"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directories(root_ / "data");
    writeText(root_ / "data/Zolt/old.txt", "old");
    c.prepare(root_ / "data/Velmo");
    run();
    EXPECT_EQ(fs::exists(root_ / "data/Velmo/old.txt"), c.moved);
    EXPECT_EQ(fs::exists(root_ / "data/Zolt"), !c.moved);
  }
}

TEST_F(LegacyMigrationTest, AUserWithoutThePredecessorOnlyGetsTheFlag) {
  ASSERT_TRUE(secrets_->write(newService, "openrouter-api-key", "or-mine"));
  appDefaults().set("model", "gpt-5");
  run();
  const Dict expected = {{"model", DefaultsValue("gpt-5")}, {"migratedFromZolt", DefaultsValue(true)}};
  EXPECT_EQ(appDefaults().persistentDomain(), expected);
  EXPECT_EQ(item(newService, Keychain::Account::openRouter), "or-mine");
  EXPECT_FALSE(fs::exists(root_ / "data/Velmo"));
  EXPECT_FALSE(fs::exists(root_ / "config/Zolt"));
}

}  // namespace

}  // namespace velmo
