// A provider key in a login keyring that is locked, whose unlock prompt the
// user cancels or answers: the key row, the cache and the orb's sentence say
// the key is locked away, not missing; a removal or a save the keyring
// refused says so and leaves the row as the keyring is; the last outcome is
// the one shown. Its own process: the session's prompter answers the
// keyring's prompts in the order the test queues the answers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QLabel>
#include <QVBoxLayout>

#include "app/look/form_controls.h"
#include "app/look/key_button.h"
#include "app/orb/orb_session.h"
#include "app/providers/key_row.h"
#include "app/providers/provider_access.h"
#include "keyring/keyring_lock.h"
#include "keyring/keyring_prompter.h"
#include "keyring/keyring_session.h"
#include "platform/keychain.h"
#include "platform/keychain_cache.h"
#include "process_setup.h"
#include "qt/settings_kit.h"

namespace velmo {
namespace VELMO_UNITY_ID {

VELMO_PROCESS_SETUP(keyringWithAPrompter) { setenv("VELMO_KEYRING_SESSION", "prompter", 0); }

using testing::offTheGUIThread;

class LockedProviderKey : public testing::KeyringTest {
 protected:
  void SetUp() override {
    KeyringTest::SetUp();
    unsetenv("OPENAI_API_KEY");
    unsetenv("OPENROUTER_API_KEY");
  }

  // The OpenAI key row, its rows in `form`.
  static std::unique_ptr<KeyRow> openAIRow(QWidget& form) {
    auto row = std::make_unique<KeyRow>(Keychain::Account::openAI, QStringLiteral("sk-…"),
                                        KeyRow::Link{QStringLiteral("Create an API key"), QString()}, false, [] {});
    auto* layout = new QVBoxLayout(&form);
    for (QWidget* each : row->rows()) layout->addWidget(each);
    return row;
  }

  static bool stored(Keychain::Account account) {
    return offTheGUIThread([account] { return Keychain::store()->contains(Keychain::service, Keychain::accountName(account)); });
  }

  // Waits until the row's last action has come back.
  static bool settled(const KeyRow& row) { return waitFor([&] { return row.removeButton()->isEnabled(); }); }
};

TEST_F(LockedProviderKey, AKeyLockedAwayAtStartIsToldApartFromNoKeyAndStaysThroughARefusedRemoval) {
  ASSERT_TRUE(offTheGUIThread([] { return Keychain::set("sk-locked", Keychain::Account::openAI).ok; }));
  ASSERT_TRUE(offTheGUIThread([] { return Keychain::set("or-locked", Keychain::Account::openRouter).ok; }));
  ASSERT_TRUE(offTheGUIThread(testing::lockDefaultCollection));

  // The first read's unlock prompt is cancelled.
  ASSERT_TRUE(testing::cancelNextPrompt());
  KeychainCache& keys = KeychainCache::shared();
  ASSERT_TRUE(waitFor([&] { return keys.isLoaded(); }));
  EXPECT_TRUE(keys.isLocked(Keychain::Account::openAI));
  EXPECT_TRUE(keys.isLocked(Keychain::Account::openRouter));
  EXPECT_FALSE(keys.isLocked(Keychain::Account::chatGPTSession));
  EXPECT_EQ(keys.apiKey(), std::nullopt);

  // The orb says where the key is and offers the unlock.
  const ProviderSetup setup = ProviderSetup::current(Provider::openAI);
  EXPECT_TRUE(setup.openAIKeyLocked);
  EXPECT_EQ(OrbServices::notReadySentenceFor(Provider::openAI, setup),
            "Your OpenAI API key is in the keyring, which is locked. Unlock it, then try again.");
  EXPECT_TRUE(ProviderAccess::Failure::notReady(Provider::openAI, setup).isKeyringLocked());
  EXPECT_EQ(OrbServices::notReadySentenceFor(Provider::openRouter, ProviderSetup::current(Provider::openRouter)),
            "Your OpenRouter key is in the keyring, which is locked. Unlock it, then try again.");

  // Settings: no empty field, but the saved key behind the lock.
  QWidget form;
  auto row = openAIRow(form);
  EXPECT_TRUE(row->isSaved());
  EXPECT_TRUE(row->isLocked());
  EXPECT_FALSE(row->field()->isVisibleTo(&form));
  EXPECT_EQ(row->savedLabel()->text(), QStringLiteral("Saved in the keyring, which is locked"));
  EXPECT_FALSE(row->unlockButton()->isHidden());

  // A removal whose unlock prompt is cancelled fails, says so, and the key
  // stays, in the keyring and in the row.
  ASSERT_TRUE(testing::cancelNextPrompt());
  row->removeButton()->click();
  ASSERT_TRUE(settled(*row));
  ASSERT_TRUE(row->message());
  EXPECT_TRUE(row->message()->startsWith(QStringLiteral("Couldn't remove the key from the keyring. ")))
      << row->message()->toStdString();
  EXPECT_FALSE(row->messageLabel()->isHidden());
  EXPECT_TRUE(row->isSaved());
  EXPECT_TRUE(row->isLocked());
  EXPECT_FALSE(row->field()->isVisibleTo(&form));
  EXPECT_TRUE(stored(Keychain::Account::openAI));
  for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
    testing::shoot(form, QSize(560, 150), appearance,
                   QStringLiteral("key-row-locked-%1.png").arg(appearance == Appearance::dark ? "dark" : "light"));
    EXPECT_TRUE(row->unlockButton()->isVisible());
    EXPECT_EQ(testing::cutOff(form), QStringList());
  }

  // Unlocked from the row, the key is read and the line cleared.
  ASSERT_TRUE(testing::answerNextPromptWith("velmo"));
  row->unlockButton()->click();
  ASSERT_TRUE(waitFor([&] { return !row->isLocked(); }));
  EXPECT_FALSE(row->message());
  EXPECT_TRUE(row->messageLabel()->isHidden());
  EXPECT_TRUE(row->unlockButton()->isHidden());
  EXPECT_EQ(row->savedLabel()->text(), QStringLiteral("Saved in the keyring"));
  EXPECT_EQ(keys.apiKey(), "sk-locked");
  EXPECT_EQ(keys.openRouterKey(), "or-locked");
  EXPECT_TRUE(ProviderAccess::isReady(Provider::openAI, ProviderSetup::current(Provider::openAI)));

  // Now the removal goes through.
  row->removeButton()->click();
  ASSERT_TRUE(waitFor([&] { return !row->isSaved(); }));
  EXPECT_FALSE(row->message());
  EXPECT_FALSE(stored(Keychain::Account::openAI));
  EXPECT_EQ(OrbServices::notReadySentenceFor(Provider::openAI, ProviderSetup::current(Provider::openAI)),
            "Add your OpenAI API key in Settings → General.");
}

// Locked while the app runs (a screen lock): the next read asks for no
// password (an answer is ready, and stays unused), and the key reads as
// locked, not gone. Only the user's Unlock asks.
TEST_F(LockedProviderKey, ALockWhileRunningBringsNoPromptAndReadsAsLocked) {
  ASSERT_TRUE(offTheGUIThread([] { return Keychain::set("sk-open", Keychain::Account::openAI).ok; }));
  KeychainCache& keys = KeychainCache::shared();
  ASSERT_TRUE(waitFor([&] { return keys.isLoaded() && keys.apiKey() == "sk-open"; }));
  ASSERT_TRUE(offTheGUIThread(testing::lockDefaultCollection));
  ASSERT_TRUE(testing::answerNextPromptWith("velmo"));
  bool reloaded = false;
  keys.reload([&] { reloaded = true; });
  ASSERT_TRUE(waitFor([&] { return reloaded; }));
  EXPECT_TRUE(keys.isLocked(Keychain::Account::openAI));
  EXPECT_EQ(keys.apiKey(), std::nullopt);
  QWidget form;
  auto row = openAIRow(form);
  EXPECT_TRUE(row->isLocked());

  row->unlockButton()->click();
  ASSERT_TRUE(waitFor([&] { return !row->isLocked(); }));
  EXPECT_EQ(keys.apiKey(), "sk-open");

  // An unlock the user cancels says so and leaves the row locked.
  ASSERT_TRUE(offTheGUIThread(testing::lockDefaultCollection));
  bool again = false;
  keys.reload([&] { again = true; });
  ASSERT_TRUE(waitFor([&] { return again && row->isLocked(); }));
  ASSERT_TRUE(testing::cancelNextPrompt());
  row->unlockButton()->click();
  ASSERT_TRUE(settled(*row));
  EXPECT_EQ(row->message(), QStringLiteral("Couldn't unlock the keyring."));
  EXPECT_TRUE(row->isLocked());
}

// A save the keyring refused (its unlock prompt cancelled) and then one it
// took: the line under the row follows the last one.
TEST_F(LockedProviderKey, TheLineShowsTheLastSaveWithItsReason) {
  ASSERT_TRUE(offTheGUIThread(testing::lockDefaultCollection));
  KeychainCache& keys = KeychainCache::shared();
  ASSERT_TRUE(waitFor([&] { return keys.isLoaded(); }));
  QWidget form;
  auto row = openAIRow(form);
  ASSERT_FALSE(row->isSaved());
  row->field()->setText(QStringLiteral("sk-typed"));

  ASSERT_TRUE(testing::cancelNextPrompt());
  row->saveButton()->click();
  ASSERT_TRUE(waitFor([&] { return row->message().has_value(); }));
  EXPECT_TRUE(row->message()->startsWith(QStringLiteral("Couldn't save the key to the keyring. The keyring ")))
      << row->message()->toStdString();
  EXPECT_EQ(row->field()->text(), QStringLiteral("sk-typed"));
  EXPECT_FALSE(row->isSaved());
  EXPECT_FALSE(stored(Keychain::Account::openAI));

  ASSERT_TRUE(testing::answerNextPromptWith("velmo"));
  row->saveButton()->click();
  ASSERT_TRUE(waitFor([&] { return row->isSaved(); }));
  EXPECT_FALSE(row->message());
  EXPECT_TRUE(row->messageLabel()->isHidden());
  EXPECT_EQ(row->savedLabel()->text(), QStringLiteral("Saved in the keyring"));
  EXPECT_EQ(offTheGUIThread([] { return Keychain::data(Keychain::Account::openAI); }), "sk-typed");
}

}  // namespace VELMO_UNITY_ID
}  // namespace velmo
