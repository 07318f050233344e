#include "app/shell/first_window.h"

#include <QObject>
#include <memory>

#include "app/foundation/app_settings.h"
#include "app/providers/chatgpt_plan.h"
#include "app/providers/provider_access.h"
#include "app/settings/settings_page.h"
#include "app/settings/settings_window.h"
#include "platform/keychain_cache.h"

namespace velmo::FirstWindow {

namespace {

bool readinessKnown() {
  if (!KeychainCache::shared().isLoaded()) return false;
  if (AppSettings::shared().provider() == Provider::chatGPT) return ChatGPTPlan::shared()->isLoaded();
  return true;
}

void decide(const std::function<void(bool)>& done) {
  const bool notReady = !ProviderAccess::isReady(AppSettings::shared().provider());
  if (notReady) {
    SettingsWindowController& controller = SettingsWindowController::shared();
    controller.model().setSelected(SettingsPage::generalTitle);
    controller.show();
  }
  if (done) done(notReady);
}

}  // namespace

void open(std::function<void(bool)> done) {
  whenReadinessKnown([done] { decide(done); });
}

void whenReadinessKnown(std::function<void()> then) {
  if (readinessKnown()) {
    then();
    return;
  }
  // Wait for the first reads, then go on once.
  auto* waiter = new QObject;
  auto decided = std::make_shared<bool>(false);
  auto check = [waiter, decided, then] {
    if (*decided || !readinessKnown()) return;
    *decided = true;
    waiter->deleteLater();
    then();
  };
  QObject::connect(&KeychainCache::shared(), &KeychainCache::changed, waiter, check);
  QObject::connect(ChatGPTPlan::shared().get(), &ChatGPTPlan::changed, waiter, check);
}

}  // namespace velmo::FirstWindow
