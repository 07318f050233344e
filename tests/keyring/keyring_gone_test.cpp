// The keyring daemon ends while the app runs (it crashed, or the session's
// keyring was stopped): the key read before stays usable, and a removal or
// a save says no keyring is there instead of passing for done.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <QVBoxLayout>
#include <QWidget>

#include "app/look/form_controls.h"
#include "app/look/key_button.h"
#include "app/providers/key_row.h"
#include "keyring/keyring_session.h"
#include "platform/keychain.h"
#include "platform/keychain_cache.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using testing::offTheGUIThread;

// The bus's answer to a call on itself about the keyring's name.
GVariant* askTheBus(const char* method, const GVariantType* reply) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return nullptr;
  GVariant* answer = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", method,
                                                 g_variant_new("(s)", "org.freedesktop.secrets"), reply,
                                                 G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  g_object_unref(bus);
  return answer;
}

bool keyringIsThere() {
  GVariant* answer = askTheBus("NameHasOwner", G_VARIANT_TYPE("(b)"));
  gboolean owned = false;
  if (answer) {
    g_variant_get(answer, "(b)", &owned);
    g_variant_unref(answer);
  }
  return owned;
}

// Ends the session's keyring daemon, found by the name it serves.
bool endTheKeyring() {
  GVariant* answer = askTheBus("GetConnectionUnixProcessID", G_VARIANT_TYPE("(u)"));
  if (!answer) return false;
  guint32 pid = 0;
  g_variant_get(answer, "(u)", &pid);
  g_variant_unref(answer);
  return pid > 0 && ::kill(pid_t(pid), SIGTERM) == 0;
}

using KeyringGone = testing::KeyringTest;

TEST_F(KeyringGone, TheKeyReadStaysAndARemovalOrSaveSaysNoKeyringIsThere) {
  unsetenv("OPENAI_API_KEY");
  ASSERT_TRUE(offTheGUIThread([] { return Keychain::set("sk-read", Keychain::Account::openAI).ok; }));
  KeychainCache& keys = KeychainCache::shared();
  ASSERT_TRUE(waitFor([&] { return keys.isLoaded() && keys.apiKey() == "sk-read"; }));
  QWidget form;
  KeyRow row(Keychain::Account::openAI, QStringLiteral("sk-…"), {QStringLiteral("Create an API key"), QString()}, false,
             [] {});
  auto* layout = new QVBoxLayout(&form);
  for (QWidget* each : row.rows()) layout->addWidget(each);
  ASSERT_TRUE(row.isSaved());

  ASSERT_TRUE(offTheGUIThread(endTheKeyring));
  ASSERT_TRUE(waitFor([] { return !offTheGUIThread(keyringIsThere); }));

  // A read that reaches no keyring changes nothing.
  bool reloaded = false;
  keys.reload([&] { reloaded = true; });
  ASSERT_TRUE(waitFor([&] { return reloaded; }));
  EXPECT_EQ(keys.apiKey(), "sk-read");
  EXPECT_FALSE(keys.isLocked(Keychain::Account::openAI));

  row.removeButton()->click();
  ASSERT_TRUE(waitFor([&] { return row.message().has_value(); }));
  EXPECT_EQ(row.message(), KeyRow::removeFailed + QStringLiteral(" ") +
                               QString::fromUtf8(noKeyringToRemoveFromMessage.data(),
                                                 qsizetype(noKeyringToRemoveFromMessage.size())));
  EXPECT_TRUE(row.isSaved());
  EXPECT_FALSE(row.field()->isVisibleTo(&form));

  const KeychainResult saved = offTheGUIThread([] { return Keychain::set("or-new", Keychain::Account::openRouter); });
  EXPECT_FALSE(saved.ok);
  EXPECT_EQ(saved.message, noKeyringMessage);
}

}  // namespace VELMO_UNITY_ID
}  // namespace velmo
