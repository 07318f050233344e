// The settings window in a headless X session of its own.
//
// - PageClickToFirstPaint/<page>: a click on the page's sidebar row until the
//   page's first paint, for each of the 13 pages, against a plain page of as
//   many widgets as the click shows (the page's frame with its heading and
//   view, less the widgets it keeps hidden; QLabels in a column) put into a QStackedWidget of the same
//   size in place of the last one and switched to, until its first paint.
//   The two take turns, 20 rounds; the figures are medians.
// - OpenWindowToFirstPaint: show() of the window (built afresh, as after a
//   close) until its page's first paint, against a plain window of as many
//   widgets as the window at its first page, shown until its first paint.
// - EveryPageBothThemesMemory: every page in the light and the dark theme,
//   20 times over, as a user leafing through the window; the memory not
//   backed by files (resident, less shared pages) after the first round and
//   after the last, and the growth between them.
//
// The Voice page lists this computer's espeak-ng voices.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <vector>

#include "alternate.h"
#include "memory_probe.h"
#include "app/foundation/app_settings.h"
#include "app/look/appearance.h"
#include "app/look/theme.h"
#include "app/settings/settings_window.h"
#include "x11/x11_session.h"
#include "run.h"

namespace {

using namespace velmo;
using bench::Alternated;
using bench::heapInUseMB;
using bench::residentAnonymousMB;

constexpr int kRounds = 20;

// Notes the first paint of any widget it watches, and when it was on the
// screen on `timer`: the end of the window's repaint that painted it, which
// paints the whole region due and hands it to the window system. The same
// turn of the event loop may go on to other work after that (a page left
// hidden), which is not the user's wait for the page.
class FirstPaint : public QObject {
 public:
  explicit FirstPaint(const QElapsedTimer& timer) : timer_(timer) {}
  bool painted = false;
  bool shown = false;
  double seconds = 0;

  void watch(QWidget* root) {
    window_ = root->window();
    window_->installEventFilter(this);
    root->installEventFilter(this);
    for (QWidget* w : root->findChildren<QWidget*>()) w->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !painted) {
      painted = true;
      seconds = double(timer_.nsecsElapsed()) / 1e9;
    }
    if (watched == window_ && event->type() == QEvent::UpdateRequest && !shown && !repainting_) {
      // The window's own handling, from here, so that its end is seen.
      repainting_ = true;
      static_cast<QObject*>(window_)->event(event);
      repainting_ = false;
      if (painted) {
        shown = true;
        seconds = double(timer_.nsecsElapsed()) / 1e9;
      }
      return true;
    }
    return false;
  }

 private:
  const QElapsedTimer& timer_;
  QWidget* window_ = nullptr;
  bool repainting_ = false;
};

// The seconds on the watcher's timer until its first paint was on the
// screen (a paint outside a repaint of the window counts as it happens).
double waitForPaint(FirstPaint& watcher) {
  while (!watcher.painted) QApplication::processEvents(QEventLoop::AllEvents, 1);
  return watcher.seconds;
}

// Lets the pages left behind go and the loop's idle work run, as the event
// loop does between a user's clicks. The accessibility library handles the
// events it receives (our own widgets' among them) only once the loop is
// idle, and holds them until then; processEvents() alone never gets there.
void settle() {
  QApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QApplication::processEvents();
  // Qt's event loop is GLib's here: its idle sources run once nothing more
  // urgent is ready.
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

SidebarKey* keyOf(SettingsRoot& root, const QString& title) {
  for (SidebarKey* key : root.sidebarKeys())
    if (key->title() == title) return key;
  return nullptr;
}

// A click on `key` (after one on `away`) until the new page's first paint.
double clickToPaintSeconds(SettingsRoot& root, SidebarKey* away, SidebarKey* key) {
  away->click();
  settle();
  QElapsedTimer timer;
  timer.start();
  key->click();
  FirstPaint watcher(timer);
  watcher.watch(root.pageView());
  return waitForPaint(watcher);
}

// The peer: a plain page of `widgets` labels in a column, made afresh and
// switched to in a QStackedWidget, until its first paint.
class PlainStack {
 public:
  PlainStack(QSize size, int widgets) : widgets_(widgets) {
    window_.resize(size);
    auto* layout = new QVBoxLayout(&window_);
    layout->setContentsMargins(202, 0, 0, 0);
    layout->addWidget(&stack_);
    stack_.addWidget(new QWidget);
    window_.show();
    settle();
  }

  double switchToPaintSeconds() {
    stack_.setCurrentIndex(0);
    if (stack_.count() > 1) {
      QWidget* old = stack_.widget(1);
      stack_.removeWidget(old);
      old->deleteLater();
    }
    settle();
    QElapsedTimer timer;
    timer.start();
    QWidget* page = makePlainPage(widgets_);
    stack_.addWidget(page);
    stack_.setCurrentIndex(1);
    FirstPaint watcher(timer);
    watcher.watch(page);
    return waitForPaint(watcher);
  }

  static QWidget* makePlainPage(int widgets) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    for (int i = 0; i < std::max(0, widgets - 1); ++i) column->addWidget(new QLabel(QStringLiteral("Label %1").arg(i)));
    return page;
  }

 private:
  int widgets_;
  QWidget window_;
  QStackedWidget stack_;
};

void PageClickToFirstPaint(benchmark::State& state, const char* title) {
  SettingsModel model;
  SettingsRoot root(model, AppSettings::shared());
  root.resize(SettingsWindowController::kWidth, SettingsWindowController::kHeight);
  root.show();
  settle();
  SidebarKey* key = keyOf(root, QString::fromUtf8(title));
  if (key == nullptr) {
    state.SkipWithError("no such page");
    return;
  }
  SidebarKey* away = key == root.sidebarKeys()[0] ? root.sidebarKeys()[1] : root.sidebarKeys()[0];
  key->click();
  settle();
  // Every widget a click shows: the page's frame, its heading and its view,
  // less those the page keeps hidden (a closed editor, a key not offered).
  const QWidget* frame = root.pageView()->parentWidget();
  const QList<QWidget*> inFrame = frame->findChildren<QWidget*>();
  const int widgets =
      1 + int(std::count_if(inFrame.begin(), inFrame.end(), [&](const QWidget* w) { return w->isVisibleTo(frame); }));
  PlainStack peer(root.size(), widgets);
  for (auto _ : state) {
    const Alternated figures = bench::alternate(
        kRounds, [&] { return clickToPaintSeconds(root, away, key); }, [&] { return peer.switchToPaintSeconds(); });
    bench::report(state, figures, "plain_page");
    std::vector<double> ours = figures.ours;
    state.counters["ours_max_ms"] = *std::max_element(ours.begin(), ours.end()) * 1e3;
    state.counters["widgets"] = widgets;
    state.counters["hidden_widgets"] = double(inFrame.size() + 1 - widgets);
  }
  state.SetLabel(title);
}

#define PAGE(name, title) \
  BENCHMARK_CAPTURE(PageClickToFirstPaint, name, title)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond)
PAGE(General, "General");
PAGE(Appearance, "Appearance");
PAGE(Actions, "Actions");
PAGE(Assistants, "Assistants");
PAGE(Projects, "Projects");
PAGE(Routines, "Routines");
PAGE(Connections, "Connections");
PAGE(Agent, "Agent");
PAGE(Voice, "Voice");
PAGE(Meetings, "Meetings");
PAGE(Snippets, "Snippets");
PAGE(Permissions, "Permissions");
PAGE(PrivacyLegal, "Privacy & Legal");
#undef PAGE

void OpenWindowToFirstPaint(benchmark::State& state) {
  SettingsWindowController controller(AppSettings::shared());
  // The window as it opens the first time: on its first page.
  const auto openAndPaint = [&] {
    QElapsedTimer timer;
    timer.start();
    controller.show();
    FirstPaint watcher(timer);
    watcher.watch(controller.window());
    const double seconds = waitForPaint(watcher);
    controller.window()->close();
    settle();
    return seconds;
  };
  openAndPaint();
  controller.show();
  settle();
  const int widgets = int(controller.window()->findChildren<QWidget*>().size()) + 1;
  controller.window()->close();
  settle();
  const auto peer = [widgets] {
    QElapsedTimer timer;
    timer.start();
    auto* window = PlainStack::makePlainPage(widgets);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->resize(SettingsWindowController::kWidth, SettingsWindowController::kHeight);
    window->show();
    FirstPaint watcher(timer);
    watcher.watch(window);
    const double seconds = waitForPaint(watcher);
    window->close();
    settle();
    return seconds;
  };
  for (auto _ : state) {
    const Alternated figures = bench::alternate(kRounds, openAndPaint, peer);
    bench::report(state, figures, "plain_window");
    state.counters["widgets"] = widgets;
  }
}
BENCHMARK(OpenWindowToFirstPaint)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void EveryPageBothThemesMemory(benchmark::State& state) {
  AppearanceCenter& appearance = AppearanceCenter::shared();
  appearance.setInstallsPalette(true);
  SettingsWindowController controller(AppSettings::shared());
  controller.show();
  settle();
  SettingsRoot& root = *controller.window();
  const auto round = [&] {
    for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
      appearance.setThemeMode(mode);
      settle();
      for (SidebarKey* key : root.sidebarKeys()) {
        // The page already shown stays as it is: nothing new to paint.
        const QWidget* shown = root.pageView();
        key->click();
        if (root.pageView() != shown) {
          QElapsedTimer unused;
          unused.start();
          FirstPaint watcher(unused);
          watcher.watch(root.pageView());
          waitForPaint(watcher);
        }
        settle();
      }
    }
  };
  for (auto _ : state) {
    const double before = residentAnonymousMB();
    round();
    const double first = residentAnonymousMB(), firstHeap = heapInUseMB();
    for (int i = 1; i < kRounds; ++i) round();
    const double last = residentAnonymousMB(), lastHeap = heapInUseMB();
    state.counters["before_MB"] = before;
    state.counters["first_round_MB"] = first;
    state.counters["last_round_MB"] = last;
    state.counters["growth_MB"] = last - first;
    // What the heap still holds, apart from freed blocks it keeps for reuse.
    state.counters["heap_growth_MB"] = lastHeap - firstHeap;
    state.counters["rounds"] = kRounds;
  }
  appearance.setThemeMode(ThemeMode::system);
  root.close();
  settle();
}
BENCHMARK(EveryPageBothThemesMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Runs again inside a headless X session of its own.
  velmo::test::x11::runInOwnSession(argc, argv);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  const int status = velmo::bench::runSpecified();
  return status;
}
