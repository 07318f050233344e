#include "app/providers/key_row.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QLabel>

#include "app/foundation/app_settings.h"
#include "app/look/form_controls.h"
#include "app/look/key_button.h"
#include "app/providers/chatgpt_plan.h"
#include "app/providers/provider_section.h"
#include "keyring/keyring_session.h"
#include "platform/keychain.h"
#include "platform/keychain_cache.h"
#include "qt/settings_kit.h"
#include "replay_server.h"

namespace velmo {
namespace VELMO_UNITY_ID {

constexpr int kWait = 20000;

using testing::offTheGUIThread;

class KeyRowKeyringTest : public testing::KeyringTest {
 protected:
  void SetUp() override {
    KeyringTest::SetUp();
    offTheGUIThread([] {
      for (auto account : Keychain::allAccounts) Keychain::remove(account);
    });
    testing::reloadKeys();
    AppSettings::shared().setProvider(Provider::openAI);
  }
};

// The key is typed into a masked field, saved to the real keyring, shown
// only as "Saved in the keyring", and removed again.
TEST_F(KeyRowKeyringTest, AKeyIsSavedMaskedAndRemoved) {
  test::ReplayServer api;
  api.route("GET", "/v1/models", test::Reply::json(test::readTestData("models/openai_models.json")));
  ProviderSection section(&AppSettings::shared(), testing::makePlan(std::nullopt));
  section.setSetupAdjuster([&](ProviderSetup& setup) { setup.openAIBaseURL = api.baseURL() + "/v1"; });
  section.show();
  KeyRow* row = section.keyRow();
  ASSERT_NE(row, nullptr);
  EXPECT_FALSE(row->isSaved());
  TextField* field = row->field();
  EXPECT_TRUE(field->isSecure());
  EXPECT_FALSE(row->saveButton()->isEnabled());
  EXPECT_FALSE(section.canListModels());

  // Blanks only keep "Save" off.
  field->insert(QStringLiteral(" \t "));
  EXPECT_FALSE(row->saveButton()->isEnabled());
  field->clear();
  field->insert(QStringLiteral("sk-real-key"));
  EXPECT_FALSE(field->displayText().contains(QStringLiteral("sk-")));
  EXPECT_EQ(field->displayText().size(), field->text().size());
  ASSERT_TRUE(row->saveButton()->isEnabled());
  // A key pasted with a line break is saved without it.
  field->setText(QStringLiteral("sk-real-key\n"));

  int loads = 0;
  QObject::connect(&section, &ProviderSection::loadFinished, [&] { ++loads; });
  row->saveButton()->click();
  ASSERT_TRUE(testing::waitFor([&] { return row->isSaved(); }, kWait));
  EXPECT_TRUE(field->text().isEmpty());
  EXPECT_FALSE(row->message());
  EXPECT_EQ(offTheGUIThread([] { return Keychain::data(Keychain::Account::openAI); }), "sk-real-key");
  // Saved: the field and link give way to one row that never shows the key.
  EXPECT_FALSE(field->isVisibleTo(&section));
  EXPECT_TRUE(row->removeButton()->isVisibleTo(&section));
  for (auto* label : section.findChildren<QLabel*>()) {
    EXPECT_FALSE(label->text().contains(QStringLiteral("sk-real-key"))) << label->text().toStdString();
  }
  QStringList texts;
  for (auto* label : section.findChildren<QLabel*>()) {
    if (label->isVisibleTo(&section)) texts << label->text();
  }
  EXPECT_TRUE(texts.contains(QStringLiteral("Saved in the keyring")));
  EXPECT_TRUE(section.canListModels());
  // The save started a model load with the new key.
  ASSERT_TRUE(testing::waitFor([&] { return loads == 1; }, kWait));
  ASSERT_EQ(api.requestCount(), 1u);
  EXPECT_EQ(api.requests()[0].header("Authorization"), "Bearer sk-real-key");
  ASSERT_TRUE(section.status());
  EXPECT_TRUE(section.status()->startsWith(QStringLiteral("Connected · "))) << section.status()->toStdString();

  row->removeButton()->click();
  ASSERT_TRUE(testing::waitFor([&] { return !row->isSaved(); }, kWait));
  EXPECT_FALSE(offTheGUIThread([] { return Keychain::has(Keychain::Account::openAI); }));
  EXPECT_TRUE(field->isVisibleTo(&section));
  EXPECT_FALSE(section.canListModels());
}

// A key kept by another program shows as saved when the row is made.
TEST_F(KeyRowKeyringTest, AKeyAlreadyInTheKeyringShowsAsSaved) {
  ASSERT_TRUE(offTheGUIThread([] { return Keychain::set("sk-before", Keychain::Account::openRouter).ok; }));
  testing::reloadKeys();
  KeyRow row(Keychain::Account::openRouter, QStringLiteral("sk-or-…"), {QStringLiteral("Create"), QStringLiteral("")},
             true, [] {});
  EXPECT_TRUE(row.isSaved());
  KeyRow other(Keychain::Account::openAI, QStringLiteral("sk-…"), {QStringLiteral("Create"), QStringLiteral("")}, false,
               [] {});
  EXPECT_FALSE(other.isSaved());
}

}  // namespace
}  // namespace velmo
