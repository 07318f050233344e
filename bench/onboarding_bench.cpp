// The first-run setup, offscreen, with a warm app, each against a peer of the
// same kind in the same run:
//
// - ShowWelcome: OnboardingWindowController::show(welcome) until the setup's
//   view has painted for the first time (a new view and status on the kept
//   window). Peer: the settings window's show() until its first paint (it is
//   dropped on close, so each show builds it anew).
// - SetupStatusRefresh: one SetupStatus::refresh() with the app's own readers
//   (provider readiness, the three permissions, the autostart entry). Peer:
//   the settings sidebar's two attention checks (General's provider
//   readiness, Permissions' accessibility), which it runs every 2 seconds.
//
// ShowWelcome runs 20 repetitions of one show each; read the median.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <chrono>
#include <filesystem>
#include <string>

#include "app/foundation/app_settings.h"
#include "app/guides/onboarding/onboarding_view.h"
#include "app/guides/onboarding/onboarding_window_controller.h"
#include "app/guides/onboarding/setup_status.h"
#include "app/look/fonts.h"
#include "app/settings/settings_page.h"
#include "app/settings/settings_window.h"
#include "paint_watch.h"
#include "scratch_folder.h"
#include "run.h"

namespace {

using namespace velmo;

QApplication& app() {
  static int argc = 1;
  static char name[] = "bench_onboarding";
  static char* argv[] = {name, nullptr};
  // Kept to the end of the process: benchmark's own statics go first.
  static QApplication* instance = [] {
    const std::string home = velmo::bench::scratchFolder("velmo-bench-onboarding");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    auto* created = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    Fonts::installAppFont();
    return created;
  }();
  return *instance;
}

template <class Show, class Target>
double showToFirstPaint(Show show, Target target) {
  QElapsedTimer timer;
  timer.start();
  show();
  bench::PaintWatch watch;
  QWidget* widget = target();
  widget->installEventFilter(&watch);
  while (!watch.painted) QApplication::processEvents(QEventLoop::AllEvents, 5);
  const double seconds = double(timer.nsecsElapsed()) / 1e9;
  widget->removeEventFilter(&watch);
  return seconds;
}

void BM_ShowWelcome(benchmark::State& state) {
  app();
  OnboardingWindowController& controller = OnboardingWindowController::shared();
  // Warm: the window, the fonts and the first view exist.
  controller.show(OnboardingStep::welcome);
  QApplication::processEvents();
  for (auto _ : state) {
    state.SetIterationTime(showToFirstPaint([&] { controller.show(OnboardingStep::welcome); },
                                            [&]() -> QWidget* { return controller.view(); }));
    QApplication::processEvents();
  }
  controller.window()->close();
}
BENCHMARK(BM_ShowWelcome)->UseManualTime()->Iterations(1)->Repetitions(20)->Unit(benchmark::kMillisecond);

void BM_PeerShowSettings(benchmark::State& state) {
  app();
  SettingsWindowController& controller = SettingsWindowController::shared();
  controller.show();
  QApplication::processEvents();
  controller.window()->close();
  QApplication::processEvents();
  for (auto _ : state) {
    state.SetIterationTime(showToFirstPaint([&] { controller.show(); },
                                            [&]() -> QWidget* { return controller.window(); }));
    controller.window()->close();
    QApplication::processEvents();
  }
}
BENCHMARK(BM_PeerShowSettings)->UseManualTime()->Iterations(1)->Repetitions(20)->Unit(benchmark::kMillisecond);

void BM_SetupStatusRefresh(benchmark::State& state) {
  app();
  SetupStatus status;
  status.stop();
  for (auto _ : state) status.refresh();
  benchmark::DoNotOptimize(status.launchAtLogin());
}
BENCHMARK(BM_SetupStatusRefresh)->Unit(benchmark::kMicrosecond);

void BM_PeerSettingsAttentionChecks(benchmark::State& state) {
  app();
  AppSettings& settings = AppSettings::shared();
  const auto general = SettingsRoot::attentionCheck(SettingsPage::generalTitle, settings);
  const auto permissions = SettingsRoot::attentionCheck(QStringLiteral("Permissions"), settings);
  for (auto _ : state) {
    benchmark::DoNotOptimize(general ? general() : false);
    benchmark::DoNotOptimize(permissions ? permissions() : false);
  }
}
BENCHMARK(BM_PeerSettingsAttentionChecks)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  app();
  benchmark::Initialize(&argc, argv);
  const int status = velmo::bench::runSpecified();
  return status;
}
