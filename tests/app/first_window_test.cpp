#include "app/shell/first_window.h"

#include <gtest/gtest.h>

#include <QTest>

#include "app/foundation/app_settings.h"
#include "app/guides/onboarding_window_controller.h"
#include "app/providers/provider_access.h"
#include "app/settings/settings_window.h"
#include "platform/keychain.h"
#include "qt/settings_kit.h"

namespace velmo {
namespace {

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


// Until the setup window exists its stand-in is the settings window: at launch
// (the welcome step) only while the provider is not ready, so a user whose
// local model is set up meets no window; from the tray menu's "Setup Guide…"
// always.
TEST(FirstWindow, TheSetupStandInOpensAtLaunchOnlyWhileTheProviderIsNotReady) {
  auto old = Keychain::useStore(makeMemorySecretStore());
  testing::reloadKeys();
  auto plan = testing::makePlan(std::nullopt);
  ProviderAccess::useSignIn(plan);
  AppSettings& settings = AppSettings::shared();
  settings.setOnboardingCompleted(false);
  settings.setLocalModel("llama3.2");
  struct Case {
    Provider provider;
    OnboardingStep step;
    bool opens;
  };
  const Case cases[] = {
      {Provider::local, OnboardingStep::welcome, false},
      {Provider::openAI, OnboardingStep::welcome, true},
      {Provider::local, OnboardingStep::ready, true},
  };
  SettingsWindowController& controller = SettingsWindowController::shared();
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    settings.setProvider(c.provider);
    ASSERT_EQ(ProviderAccess::isReady(Provider::local), true);
    controller.model().setSelected(QStringLiteral("Appearance"));
    OnboardingWindowController::shared().show(c.step);
    // The stand-in has decided once the readiness is known.
    bool known = false;
    FirstWindow::whenReadinessKnown([&] { known = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return known; }, 20000));
    EXPECT_EQ(controller.window() != nullptr, c.opens);
    if (c.opens) {
      EXPECT_EQ(controller.model().selected(), QStringLiteral("General"));
    }
    if (controller.window() != nullptr) controller.window()->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.window() == nullptr; }, 5000));
  }
  EXPECT_FALSE(settings.onboardingCompleted());

  ProviderAccess::useSignIn(nullptr);
  Keychain::useStore(old);
}

}  // namespace
}  // namespace velmo
