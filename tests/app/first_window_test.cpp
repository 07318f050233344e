#include "app/shell/first_window.h"

#include <gtest/gtest.h>

#include <QTest>

#include "app/foundation/app_settings.h"
#include "app/providers/provider_access.h"
#include "app/settings/settings_window.h"
#include "platform/keychain.h"
#include "qt/settings_kit.h"

namespace velmo {
namespace VELMO_UNITY_ID {

// At launch the settings window opens on General while the chosen provider
// cannot answer, and stays closed once it can.
TEST(FirstWindow, OpensTheSettingsWhileTheProviderIsNotReady) {
  auto old = Keychain::useStore(makeMemorySecretStore());
  testing::reloadKeys();
  auto plan = testing::makePlan(std::nullopt);
  ProviderAccess::useSignIn(plan);
  AppSettings::shared().setProvider(Provider::openAI);
  SettingsWindowController& controller = SettingsWindowController::shared();
  controller.model().setSelected(QStringLiteral("Elsewhere"));

  std::optional<bool> opened;
  FirstWindow::open([&](bool settings) { opened = settings; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return opened.has_value(); }, 20000));
  EXPECT_TRUE(*opened);
  ASSERT_NE(controller.window(), nullptr);
  EXPECT_EQ(controller.model().selected(), QStringLiteral("General"));
  controller.window()->close();
  ASSERT_TRUE(QTest::qWaitFor([&] { return controller.window() == nullptr; }, 5000));

  testing::storeKey("sk-ready", Keychain::Account::openAI);
  opened.reset();
  FirstWindow::open([&](bool settings) { opened = settings; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return opened.has_value(); }, 20000));
  EXPECT_FALSE(*opened);
  EXPECT_EQ(controller.window(), nullptr);

  ProviderAccess::useSignIn(nullptr);
  Keychain::useStore(old);
}


}  // namespace
}  // namespace velmo
