#include "app/settings/agent_settings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "app/foundation/app_settings.h"
#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/look/handheld_toggle.h"
#include "app/look/key_button.h"
#include "app/search/memory_section.h"
#include "app/search/watched_folders_section.h"
#include "platform/imap_inbox.h"
#include "platform/keychain.h"
#include "platform/keychain_cache.h"
#include "qt/settings_kit.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;

std::optional<std::string> storedItem(const std::string& account) {
  return std::async(std::launch::async, [&] { return Keychain::store()->read(Keychain::service, account); }).get();
}

class AgentSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fonts::installAppFont();
    oldStore_ = Keychain::useStore(makeMemorySecretStore());
    const std::string dir = testing::testHome() + "/agent-" + std::to_string(counter_++);
    fs::create_directories(dir);
    settings_ = std::make_unique<AppSettings>(UserDefaults(dir + "/defaults.json"), testing::testHome());
    keychain_ = std::make_unique<KeychainCache>();
    ASSERT_TRUE(testing::waitFor([&] { return keychain_->isLoaded(); }));
  }
  void TearDown() override {
    page_.reset();
    keychain_.reset();
    Keychain::useStore(oldStore_);
    unsetenv("OPENAI_API_KEY");
  }

  AgentSettings& page() {
    AgentSettings::Sources s;
    s.settings = settings_.get();
    s.keychain = keychain_.get();
    s.picturesFolder = QDir::homePath() + QStringLiteral("/Pictures/Velmo");
    page_ = std::make_unique<AgentSettings>(std::move(s));
    page_->resize(620, 1400);
    page_->show();
    // Focus moves (the password's save on leaving) need the active window.
    page_->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(page_.get()));
    return *page_;
  }

  // Ends the editing as Return does.
  static void pressReturn(QWidget* field) { QTest::keyClick(field, Qt::Key_Return); }

  static inline int counter_ = 0;
  std::shared_ptr<SecretStore> oldStore_;
  std::unique_ptr<AppSettings> settings_;
  std::unique_ptr<KeychainCache> keychain_;
  std::unique_ptr<AgentSettings> page_;
};

TEST_F(AgentSettingsTest, AFreshInstallationShowsTheDefaults) {
  AgentSettings& p = page();
  EXPECT_FALSE(p.toolsToggle()->isChecked());
  EXPECT_FALSE(p.autoApproveToggle()->isChecked());
  EXPECT_TRUE(p.actionsToggle()->isChecked());
  EXPECT_TRUE(p.notesToggle()->isChecked());
  EXPECT_TRUE(p.filesToggle()->isChecked());
  EXPECT_FALSE(p.mailToggle()->isChecked());
  EXPECT_TRUE(p.calculationsToggle()->isChecked());
  EXPECT_TRUE(p.imagesToggle()->isChecked());
  EXPECT_EQ(p.workingDirectoryLabel()->fullText(), QString::fromStdString(testing::testHome()));
  EXPECT_FALSE(p.warning()->isVisible());
  EXPECT_FALSE(p.autoApproveToggle()->isEnabled());
  EXPECT_FALSE(p.accountRows()->isEnabled());
  EXPECT_TRUE(p.serverField()->text().isEmpty());
  EXPECT_TRUE(p.portField()->text().isEmpty());
  EXPECT_EQ(p.securityPicker()->currentIndex(), 0);
  EXPECT_TRUE(p.chooseButton()->isEnabled());
  // The sections the page already held follow in their order.
  EXPECT_NE(p.watchedFolders(), nullptr);
  EXPECT_NE(p.memory(), nullptr);
  EXPECT_NE(p.skills(), nullptr);
  EXPECT_EQ(p.imagesCaption()->text(),
            QStringLiteral("Needs an OpenAI API key (Settings → General), whichever provider answers."));
}

// A control whose setting only matters while another is on is disabled, not
// hidden, and keeps its value through the off and on.
TEST_F(AgentSettingsTest, DependentControlsAreDisabledNotHiddenAndKeepTheirValues) {
  AgentSettings& p = page();
  struct Case {
    const char* name;
    void (AppSettings::*setController)(bool);
    std::vector<QWidget*> dependents;
  };
  settings_->setMailEnabled(true);
  settings_->setNotesEnabled(false);  // a value of each kind is kept
  p.serverField()->setText(QStringLiteral("imap.example.com"));
  const std::vector<Case> cases = {
      {"desktop actions",
       &AppSettings::setMacActionsEnabled,
       {p.notesToggle(), p.filesToggle(), p.mailToggle(), p.accountRows()}},
      {"mail", &AppSettings::setMailEnabled, {p.accountRows()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (settings_.get()->*c.setController)(true);
    for (QWidget* w : c.dependents) EXPECT_TRUE(w->isEnabled());
    (settings_.get()->*c.setController)(false);
    for (QWidget* w : c.dependents) {
      EXPECT_FALSE(w->isEnabled());
      EXPECT_TRUE(w->isVisible());
    }
    (settings_.get()->*c.setController)(true);
    for (QWidget* w : c.dependents) EXPECT_TRUE(w->isEnabled());
  }
  EXPECT_FALSE(p.notesToggle()->isChecked());
  EXPECT_TRUE(p.filesToggle()->isChecked());
  EXPECT_TRUE(p.mailToggle()->isChecked());
  EXPECT_EQ(p.serverField()->text(), QStringLiteral("imap.example.com"));

  // Turning tools off turns auto-approve off (the settings' own rule), but
  // an auto-approve stored on while tools are off shows, disabled, as on.
  settings_->setToolsEnabled(false);
  settings_->setAutoApproveTools(true);
  EXPECT_FALSE(p.autoApproveToggle()->isEnabled());
  EXPECT_TRUE(p.autoApproveToggle()->isVisible());
  EXPECT_TRUE(p.autoApproveToggle()->isChecked());
  settings_->setToolsEnabled(true);
  EXPECT_TRUE(p.autoApproveToggle()->isEnabled());
  EXPECT_TRUE(p.autoApproveToggle()->isChecked());
  // The working directory's row stays usable with tools off.
  settings_->setToolsEnabled(false);
  EXPECT_TRUE(p.chooseButton()->isEnabled());
}

TEST_F(AgentSettingsTest, TheWarningShowsWhileAutoApproveIsOnWhateverTools) {
  AgentSettings& p = page();
  struct Case {
    bool tools, autoApprove, warning;
  };
  for (const Case& c : {Case{false, false, false}, Case{true, false, false}, Case{true, true, true},
                        Case{false, true, true}}) {
    SCOPED_TRACE(std::to_string(c.tools) + std::to_string(c.autoApprove));
    settings_->setToolsEnabled(c.tools);
    settings_->setAutoApproveTools(c.autoApprove);
    EXPECT_EQ(p.warning()->isVisible(), c.warning);
    EXPECT_EQ(p.autoApproveToggle()->isChecked(), c.autoApprove);
  }
  // A click on the switches writes the settings at once.
  p.toolsToggle()->click();
  EXPECT_TRUE(settings_->toolsEnabled());
  p.autoApproveToggle()->click();
  EXPECT_FALSE(settings_->autoApproveTools());
  EXPECT_FALSE(p.warning()->isVisible());
}

TEST_F(AgentSettingsTest, TheWorkingDirectoryIsShownAsStoredAndElidedAtItsStart) {
  settings_->setWorkingDirectory("~/Projects/a/very/long/path/that/keeps/going/until/it/ends/in/velmo-app");
  AgentSettings& p = page();
  EXPECT_EQ(p.workingDirectoryLabel()->fullText(),
            QStringLiteral("~/Projects/a/very/long/path/that/keeps/going/until/it/ends/in/velmo-app"));
  p.resize(360, 1400);
  ASSERT_TRUE(testing::waitFor([&] { return p.workingDirectoryLabel()->shownText() != p.workingDirectoryLabel()->fullText(); }));
  const QString shown = p.workingDirectoryLabel()->shownText();
  EXPECT_TRUE(shown.startsWith(QChar(0x2026))) << shown.toStdString();
  EXPECT_TRUE(p.workingDirectoryLabel()->fullText().endsWith(shown.mid(1))) << shown.toStdString();
  // A folder chosen elsewhere in the app shows at once.
  settings_->setWorkingDirectory("/srv/code");
  EXPECT_EQ(p.workingDirectoryLabel()->fullText(), QStringLiteral("/srv/code"));
}

// The account rows write the keys the mail tools read; the password goes to
// the keyring item "imap:<user>@<host>" on Return or when the field loses
// the focus, is never shown, and an empty field deletes nothing.
TEST_F(AgentSettingsTest, TheAccountRowsWriteTheirSettingsAndThePasswordReachesTheKeyring) {
  settings_->setMailEnabled(true);
  AgentSettings& p = page();
  ASSERT_TRUE(p.accountRows()->isEnabled());
  UserDefaults& defaults = settings_->defaults();
  QTest::keyClicks(p.serverField(), QStringLiteral("imap.example.com"));
  QTest::keyClicks(p.portField(), QStringLiteral("143"));
  QTest::keyClicks(p.userField(), QStringLiteral("me@example.com"));
  QTest::keyClicks(p.addressField(), QStringLiteral(" me@example.org "));
  QTest::mouseClick(p.securityPicker(), Qt::LeftButton, {}, p.securityPicker()->segmentRect(1).center().toPoint());
  EXPECT_EQ(defaults.string("mailHost"), std::optional<std::string>("imap.example.com"));
  EXPECT_EQ(defaults.integer("mailPort"), 143);
  EXPECT_EQ(defaults.string("mailUser"), std::optional<std::string>("me@example.com"));
  EXPECT_EQ(defaults.string("mailAddress"), std::optional<std::string>("me@example.org"));
  EXPECT_EQ(defaults.string("mailSecurity"), std::optional<std::string>("starttls"));
  // Letters are no port; clearing the field goes back to the default.
  QTest::keyClicks(p.portField(), QStringLiteral("x"));
  EXPECT_EQ(p.portField()->text(), QStringLiteral("143"));
  p.portField()->selectAll();
  QTest::keyClick(p.portField(), Qt::Key_Backspace);
  EXPECT_EQ(defaults.object("mailPort"), std::nullopt);

  const std::string account = "imap:me@example.com@imap.example.com";
  EXPECT_EQ((MailAccount{"imap.example.com", 993, "me@example.com"}.keyringAccount()), account);
  p.passwordField()->setFocus();
  QTest::keyClicks(p.passwordField(), QStringLiteral("s3cret word"));
  EXPECT_TRUE(p.passwordField()->isSecure());
  pressReturn(p.passwordField());
  ASSERT_TRUE(testing::waitFor([&] { return storedItem(account).has_value(); }));
  EXPECT_EQ(storedItem(account), std::optional<std::string>("s3cret word"));
  EXPECT_TRUE(p.passwordField()->text().isEmpty());
  ASSERT_TRUE(testing::waitFor([&] { return p.passwordField()->placeholderText() == "Saved in the keyring"; }));

  // An empty field, by Return or by the focus leaving, deletes nothing.
  pressReturn(p.passwordField());
  p.passwordField()->setFocus();
  p.serverField()->setFocus();
  bool drained = false;
  keychain_->reload([&] { drained = true; });
  ASSERT_TRUE(testing::waitFor([&] { return drained; }));
  EXPECT_EQ(storedItem(account), std::optional<std::string>("s3cret word"));

  // A new password by the focus leaving replaces it; the page shown afresh
  // says one is stored without showing it.
  p.passwordField()->setFocus();
  QTest::keyClicks(p.passwordField(), QStringLiteral("newer"));
  p.serverField()->setFocus();
  ASSERT_TRUE(testing::waitFor([&] { return storedItem(account) == std::optional<std::string>("newer"); }));
  page_.reset();
  AgentSettings& again = page();
  EXPECT_EQ(again.serverField()->text(), QStringLiteral("imap.example.com"));
  EXPECT_EQ(again.securityPicker()->currentIndex(), 1);
  EXPECT_TRUE(again.passwordField()->text().isEmpty());
  ASSERT_TRUE(testing::waitFor([&] { return again.passwordField()->placeholderText() == "Saved in the keyring"; }));
}

TEST_F(AgentSettingsTest, APasswordWithoutServerOrUserIsNotSavedAndSaysWhy) {
  settings_->setMailEnabled(true);
  AgentSettings& p = page();
  p.passwordField()->setFocus();
  QTest::keyClicks(p.passwordField(), QStringLiteral("pw"));
  pressReturn(p.passwordField());
  EXPECT_EQ(p.passwordNote()->text(), QStringLiteral("Fill in the server and user first."));
  EXPECT_TRUE(p.passwordNote()->isVisible());
  EXPECT_EQ(p.passwordField()->text(), QStringLiteral("pw"));
}

// The caption follows the keyring cache's OpenAI item, never the variable
// alone, and names the folder pictures go to; the switch stays as it is.
TEST_F(AgentSettingsTest, ThePictureCaptionFollowsTheKeyringItemOnly) {
  const QString needs = QStringLiteral("Needs an OpenAI API key (Settings → General), whichever provider answers.");
  const QString with = QStringLiteral("With OpenAI's image model. Saved in ~/Pictures/Velmo.");
  std::optional<KeychainResult> saved;
  keychain_->set("sk-test", Keychain::Account::openAI, [&](KeychainResult r) { saved = r; });
  ASSERT_TRUE(testing::waitFor([&] { return saved.has_value(); }));
  AgentSettings& p = page();
  EXPECT_EQ(p.imagesCaption()->text(), with);

  std::optional<KeychainResult> removed;
  keychain_->remove(Keychain::Account::openAI, [&](KeychainResult r) { removed = r; });
  ASSERT_TRUE(testing::waitFor([&] { return removed.has_value(); }));
  EXPECT_EQ(p.imagesCaption()->text(), needs);
  EXPECT_TRUE(p.imagesToggle()->isChecked());
  EXPECT_TRUE(p.imagesToggle()->isEnabled());

  setenv("OPENAI_API_KEY", "sk-from-the-environment", 1);
  bool reloaded = false;
  keychain_->reload([&] { reloaded = true; });
  ASSERT_TRUE(testing::waitFor([&] { return reloaded; }));
  EXPECT_EQ(p.imagesCaption()->text(), needs);
}

TEST(AgentPicturesCaption, NamesTheFolderWithTheHomeAbbreviated) {
  EXPECT_EQ(AgentSettings::picturesCaption(true, "/home/mo/Bilder/Velmo", "/home/mo"),
            QStringLiteral("With OpenAI's image model. Saved in ~/Bilder/Velmo."));
  EXPECT_EQ(AgentSettings::picturesCaption(true, "/data/pictures/Velmo", "/home/mo"),
            QStringLiteral("With OpenAI's image model. Saved in /data/pictures/Velmo."));
}

TEST_F(AgentSettingsTest, Pictures) {
  for (Appearance appearance : {Appearance::light, Appearance::dark}) {
    const QString suffix = appearance == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light");
    {
      AgentSettings& fresh = page();
      testing::shoot(fresh, QSize(620, 1500), appearance, QStringLiteral("agent-tools-off-%1.png").arg(suffix));
    }
    settings_->setToolsEnabled(true);
    settings_->setAutoApproveTools(true);
    settings_->setMailEnabled(true);
    settings_->setWorkingDirectory("~/Projects/velmo");
    settings_->defaults().set("mailHost", "imap.example.com");
    settings_->defaults().set("mailUser", "me@example.com");
    settings_->defaults().set("mailPort", 993);
    std::optional<KeychainResult> saved;
    keychain_->set("sk-test", Keychain::Account::openAI, [&](KeychainResult r) { saved = r; });
    ASSERT_TRUE(testing::waitFor([&] { return saved.has_value(); }));
    AgentSettings& full = page();
    testing::shoot(full, QSize(620, 1500), appearance, QStringLiteral("agent-tools-on-mail-%1.png").arg(suffix));
    EXPECT_TRUE(full.warning()->isVisible());
    settings_->setToolsEnabled(false);
    settings_->setAutoApproveTools(false);
    settings_->setMailEnabled(false);
    settings_->setWorkingDirectory(testing::testHome());
    keychain_->remove(Keychain::Account::openAI);
    for (const char* key : {"mailHost", "mailUser", "mailPort"}) settings_->defaults().remove(key);
  }
}

}  // namespace
}  // namespace velmo
