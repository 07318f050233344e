// A click on a settings page's sidebar row until that page's first paint, in
// a headless X session of its own, for each page of the sidebar; the General
// page is the peer the others are read against. The Voice page lists this
// computer's espeak-ng voices. Each case reports the median of 20 clicks.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <vector>

#include "app/foundation/app_settings.h"
#include "app/settings/settings_window.h"
#include "x11/x11_session.h"
#include "run.h"

namespace {

using namespace velmo;

// Notes the first paint of the widget it watches.
class FirstPaint : public QObject {
 public:
  bool painted = false;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return false;
  }
};

double clickToPaintMs(SettingsRoot& root, SidebarKey* away, SidebarKey* key) {
  away->click();
  QApplication::processEvents();
  QElapsedTimer timer;
  timer.start();
  key->click();
  FirstPaint watcher;
  QWidget* page = root.pageView();
  for (QWidget* w : page->findChildren<QWidget*>()) w->installEventFilter(&watcher);
  page->installEventFilter(&watcher);
  while (!watcher.painted) QApplication::processEvents(QEventLoop::AllEvents, 1);
  return double(timer.nsecsElapsed()) / 1e6;
}

void SidebarClickToFirstPaint(benchmark::State& state) {
  SettingsModel model;
  SettingsRoot root(model, AppSettings::shared());
  root.resize(SettingsWindowController::kWidth, SettingsWindowController::kHeight);
  root.show();
  QApplication::processEvents();
  const auto& keys = root.sidebarKeys();
  const std::size_t index = std::size_t(state.range(0));
  SidebarKey* key = keys[index];
  SidebarKey* away = keys[index == 0 ? 1 : 0];
  state.SetLabel(key->title().toStdString());
  for (auto _ : state) {
    std::vector<double> times;
    for (int i = 0; i < 20; ++i) times.push_back(clickToPaintMs(root, away, key));
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = (times[9] + times[10]) / 2;
    state.counters["max_ms"] = times.back();
  }
}
BENCHMARK(SidebarClickToFirstPaint)->DenseRange(0, 4)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same by page title, for pages further down the sidebar; the General
// page is the peer. The Agent page reads its skills on a worker and asks the
// keyring nothing while it draws; the Meetings page reads the task lists on a
// worker.
void PageClickToFirstPaint(benchmark::State& state, const char* title) {
  SettingsModel model;
  SettingsRoot root(model, AppSettings::shared());
  root.resize(SettingsWindowController::kWidth, SettingsWindowController::kHeight);
  root.show();
  QApplication::processEvents();
  const auto& keys = root.sidebarKeys();
  const auto found = std::find_if(keys.begin(), keys.end(), [&](SidebarKey* k) { return k->title() == QLatin1String(title); });
  if (found == keys.end()) {
    state.SkipWithError("no such page");
    return;
  }
  SidebarKey* key = *found;
  SidebarKey* away = key == keys[0] ? keys[1] : keys[0];
  state.SetLabel(title);
  for (auto _ : state) {
    std::vector<double> times;
    for (int i = 0; i < 20; ++i) times.push_back(clickToPaintMs(root, away, key));
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = (times[9] + times[10]) / 2;
    state.counters["max_ms"] = times.back();
  }
}
BENCHMARK_CAPTURE(PageClickToFirstPaint, General, "General")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PageClickToFirstPaint, Agent, "Agent")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PageClickToFirstPaint, Meetings, "Meetings")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Runs again inside a headless X session of its own.
  test::x11::runInOwnSession(argc, argv);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  const int status = velmo::bench::runSpecified();
  return status;
}
