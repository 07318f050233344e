// The Agent page with the real keyring of the private session: the picture
// caption follows the OpenAI item as other programs change it (never the
// variable alone), and the mail password reaches the account's item, all
// without a keyring call on the GUI thread.
#include "app/settings/agent_settings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <cstdlib>

#include "app/foundation/app_settings.h"
#include "app/look/form_controls.h"
#include "app/look/handheld_toggle.h"
#include "keyring/keyring_session.h"
#include "platform/imap_inbox.h"
#include "platform/keychain.h"
#include "platform/keychain_cache.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using testing::offTheGUIThread;

void pressReturn(QWidget* widget) {
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(widget, &down);
}

const QString needs = QStringLiteral("Needs an OpenAI API key (Settings → General), whichever provider answers.");

class AgentKeyringTest : public testing::KeyringTest {
 protected:
  void SetUp() override {
    KeyringTest::SetUp();
    settings_ = settingsIn(freshFolder("agent"));
  }
  std::unique_ptr<AppSettings> settings_;
};

TEST_F(AgentKeyringTest, ThePictureCaptionChangesWhenTheKeyringItemGoes) {
  ASSERT_TRUE(offTheGUIThread([] { return Keychain::set("sk-test", Keychain::Account::openAI); }));
  setenv("OPENAI_API_KEY", "sk-from-the-environment", 1);
  KeychainCache keychain;
  AgentSettings::Sources sources;
  sources.settings = settings_.get();
  sources.keychain = &keychain;
  sources.picturesFolder = QString::fromStdString(testing::testHome()) + QStringLiteral("/Pictures/Velmo");
  AgentSettings page(std::move(sources));
  page.show();
  ASSERT_TRUE(waitFor([&] { return page.imagesCaption()->text().startsWith("With OpenAI"); }));
  EXPECT_EQ(page.imagesCaption()->text(), QStringLiteral("With OpenAI's image model. Saved in ~/Pictures/Velmo."));

  // Another program removes the item: the Secret Service's signal reaches
  // the cache, and the caption follows, though the variable is still set.
  offTheGUIThread([] { Keychain::remove(Keychain::Account::openAI); });
  ASSERT_TRUE(waitFor([&] { return page.imagesCaption()->text() == needs; }));
  EXPECT_TRUE(page.imagesToggle()->isChecked());
  unsetenv("OPENAI_API_KEY");
  keychain.stop();
}

TEST_F(AgentKeyringTest, TheMailPasswordReachesTheAccountsItemAndAnEmptyFieldDeletesNothing) {
  settings_->setMailEnabled(true);
  settings_->defaults().set("mailHost", "imap.example.com");
  settings_->defaults().set("mailUser", "me");
  KeychainCache keychain;
  AgentSettings::Sources sources;
  sources.settings = settings_.get();
  sources.keychain = &keychain;
  AgentSettings page(std::move(sources));
  page.show();
  MailAccount account;
  account.host = "imap.example.com";
  account.user = "me";
  const std::string item = account.keyringAccount();
  auto stored = [&] { return offTheGUIThread([&] { return Keychain::store()->read(Keychain::service, item); }); };

  page.passwordField()->setText(QStringLiteral("first"));
  pressReturn(page.passwordField());
  ASSERT_TRUE(waitFor([&] { return stored() == std::optional<std::string>("first"); }));
  ASSERT_TRUE(waitFor([&] { return page.passwordField()->placeholderText() == "Saved in the keyring"; }));
  EXPECT_TRUE(page.passwordField()->text().isEmpty());

  pressReturn(page.passwordField());
  bool drained = false;
  keychain.reload([&] { drained = true; });
  ASSERT_TRUE(waitFor([&] { return drained; }));
  EXPECT_EQ(stored(), std::optional<std::string>("first"));
  keychain.stop();
}

}  // namespace
}  // namespace velmo
