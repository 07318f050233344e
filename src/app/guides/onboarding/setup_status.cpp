#include "app/guides/onboarding/setup_status.h"

#include "app/foundation/app_settings.h"
#include "app/foundation/permission_links.h"
#include "app/guides/launch_at_login.h"
#include "app/providers/provider_access.h"

namespace velmo {

namespace {

bool read(const std::function<bool()>& fact) { return fact ? fact() : false; }

}  // namespace

SetupStatus::Facts SetupStatus::Facts::standard() {
  return Facts{
      [] { return ProviderAccess::isReady(AppSettings::shared().provider()); },
      [] { return Permissions::isGranted(Permissions::Pane::accessibility); },
      [] { return Permissions::isGranted(Permissions::Pane::screenRecording); },
      [] { return Permissions::isGranted(Permissions::Pane::microphone); },
      [] { return LaunchAtLogin::isEnabled(); },
  };
}

const SetupStatus::Facts& SetupStatus::standardFacts() {
  static const Facts facts = Facts::standard();
  return facts;
}

SetupStatus::SetupStatus(QObject* parent) : SetupStatus(standardFacts(), parent) {}

SetupStatus::SetupStatus(Facts facts, QObject* parent) : QObject(parent), facts_(std::move(facts)) {
  refresh();
  timer_.setInterval(kIntervalMs);
  connect(&timer_, &QTimer::timeout, this, &SetupStatus::refresh);
  timer_.start();
}

void SetupStatus::refresh() {
  aiConnected_ = read(facts_.aiConnected);
  accessibility_ = read(facts_.accessibility);
  screenRecording_ = read(facts_.screenRecording);
  microphone_ = read(facts_.microphone);
  launchAtLogin_ = read(facts_.launchAtLogin);
  emit refreshed();
}

void SetupStatus::stop() { timer_.stop(); }

}  // namespace velmo
