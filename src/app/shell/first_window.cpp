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
  if (readinessKnown()) {
    decide(done);
    return;
  }
  // Wait for the first reads, then decide once.
  auto* waiter = new QObject;
  auto decided = std::make_shared<bool>(false);
  auto check = [waiter, decided, done] {
    if (*decided || !readinessKnown()) return;
    *decided = true;
    waiter->deleteLater();
    decide(done);
  };
  QObject::connect(&KeychainCache::shared(), &KeychainCache::changed, waiter, check);
  QObject::connect(ChatGPTPlan::shared().get(), &ChatGPTPlan::changed, waiter, check);
}

}  // namespace velmo::FirstWindow
