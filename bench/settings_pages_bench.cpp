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

}  // namespace

int main(int argc, char** argv) {
  // Runs again inside a headless X session of its own.
  test::x11::runInOwnSession(argc, argv);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
