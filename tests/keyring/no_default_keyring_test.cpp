// A desktop whose keyring has no collection yet (no login keyring, no
// default alias): the first save asks the keyring to make the default
// collection, which brings its own prompt, and stores the secret there. The
// app waits for the prompt off the GUI thread, and what it says when the
// prompt is cancelled names no bus object.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <stdlib.h>

#include <QTimer>
#include <string>

#include "app/look/form_controls.h"
#include "app/look/key_button.h"
#include "app/providers/key_row.h"
#include "keyring/keyring_prompter.h"
#include "keyring/keyring_session.h"
#include "platform/keychain.h"
#include "platform/keychain_cache.h"
#include "process_setup.h"

namespace velmo {
namespace VELMO_UNITY_ID {

VELMO_PROCESS_SETUP(keyringWithoutACollection) { setenv("VELMO_KEYRING_SESSION", "no-default", 0); }

using testing::offTheGUIThread;

// The keyring's own answer: the collection the default alias names, or
// nothing when there is no such alias.
std::string defaultCollection() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  std::string path;
  if (service) {
    SecretCollection* found =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    if (found) {
      path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(found));
      g_object_unref(found);
    }
    g_object_unref(service);
  }
  if (error) g_error_free(error);
  return path;
}

using NoDefaultKeyring = testing::KeyringTest;

TEST_F(NoDefaultKeyring, TheFirstSaveBringsThePromptAndStoresTheSecret) {
  ASSERT_EQ(offTheGUIThread(defaultCollection), "");
  ASSERT_TRUE(testing::answerNextPromptWith("velmo"));
  KeychainCache cache;
  ASSERT_TRUE(waitFor([&] { return cache.isLoaded(); }));
  // The GUI thread goes on serving events while the keyring prompts.
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(10);
  std::optional<KeychainResult> result;
  cache.set("sk-first", Keychain::Account::openAI, [&](KeychainResult r) { result = r; });
  ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
  EXPECT_TRUE(result->ok) << result->message;
  EXPECT_GT(ticks, 0);
  EXPECT_EQ(cache.data(Keychain::Account::openAI), "sk-first");
  EXPECT_NE(offTheGUIThread(defaultCollection), "");
  // Later saves go to that collection without asking again.
  EXPECT_TRUE(offTheGUIThread([] { return Keychain::set("sk-second", Keychain::Account::openAI); }));
  EXPECT_EQ(offTheGUIThread([] { return Keychain::data(Keychain::Account::openAI); }), "sk-second");
  EXPECT_TRUE(offTheGUIThread([] { return Keychain::set("sk-router", Keychain::Account::openRouter); }));
  EXPECT_EQ(offTheGUIThread([] { return Keychain::data(Keychain::Account::openRouter); }), "sk-router");
}

TEST_F(NoDefaultKeyring, ACancelledPromptSaysSoWithoutABusPath) {
  ASSERT_TRUE(testing::cancelNextPrompt());
  const KeychainResult first = offTheGUIThread([] { return Keychain::set("sk-first", Keychain::Account::openAI); });
  EXPECT_FALSE(first.ok);
  EXPECT_EQ(first.message.find("/org/freedesktop"), std::string::npos) << first.message;
  EXPECT_EQ(first.message.find("Object does not exist"), std::string::npos) << first.message;
  EXPECT_EQ(first.message, noDefaultKeyringMessage);
  EXPECT_EQ(offTheGUIThread([] { return Keychain::data(Keychain::Account::openAI); }), std::nullopt);
  // Asked again, the keyring prompts again, and this time the user answers.
  ASSERT_TRUE(testing::answerNextPromptWith("velmo"));
  const KeychainResult second = offTheGUIThread([] { return Keychain::set("sk-first", Keychain::Account::openAI); });
  EXPECT_TRUE(second.ok) << second.message;
  EXPECT_EQ(offTheGUIThread([] { return Keychain::data(Keychain::Account::openAI); }), "sk-first");
}

// In Settings, the cancelled prompt's explanation is the line under the
// row, and the save that then makes the keyring clears it.
TEST_F(NoDefaultKeyring, TheKeyRowSaysWhyTheSaveFailedUntilOneSucceeds) {
  ASSERT_TRUE(waitFor([] { return KeychainCache::shared().isLoaded(); }));
  KeyRow row(Keychain::Account::openAI, QStringLiteral("sk-…"), {QStringLiteral("Create an API key"), QString()}, false,
             [] {});
  row.field()->setText(QStringLiteral("sk-typed"));
  ASSERT_TRUE(testing::cancelNextPrompt());
  row.saveButton()->click();
  ASSERT_TRUE(waitFor([&] { return row.message().has_value(); }));
  EXPECT_EQ(row.message(), KeyRow::saveFailed + QStringLiteral(" ") +
                               QString::fromUtf8(noDefaultKeyringMessage.data(), qsizetype(noDefaultKeyringMessage.size())));
  EXPECT_EQ(row.field()->text(), QStringLiteral("sk-typed"));

  ASSERT_TRUE(testing::answerNextPromptWith("velmo"));
  row.saveButton()->click();
  ASSERT_TRUE(waitFor([&] { return row.isSaved(); }));
  EXPECT_FALSE(row.message());
  EXPECT_TRUE(row.messageLabel()->isHidden());
}

}  // namespace VELMO_UNITY_ID
}  // namespace velmo
