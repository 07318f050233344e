// The feature guide's home page: from show() to the end of its first paint,
// with the app warm (the window closed between opens), and one beat of its
// timer (every card's readiness checked and redrawn). The peer beside each is
// a plain home page of 36 cards made of stock labels in a grid, opened and
// updated the same way.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <filesystem>
#include <memory>

#include "alternate.h"
#include "app/foundation/app_settings.h"
#include "app/guides/feature_guide_controller.h"
#include "app/guides/feature_guide_view.h"
#include "app/guides/guide_home.h"
#include "app/look/fonts.h"
#include "app/look/motion.h"
#include "scratch_folder.h"

namespace {

using namespace velmo;
using Clock = std::chrono::steady_clock;

void ensureApplication() {
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "bench_feature_guide";
    static char* argv[] = {name, nullptr};
    auto* a = new QApplication(argc, argv);
    Fonts::installAppFont();
    Motion::setReduced(true);
    return a;
  }();
  (void)app;
}

// Notes the first paint of a home page's cards (a FeatureCard, or the peer's
// frames named "plainCard"); the figure is taken once the event loop's turn
// that painted them is over. Installed on the application before show(),
// since a platform may paint within show().
class PaintWatch : public QObject {
 public:
  PaintWatch() { qApp->installEventFilter(this); }
  ~PaintWatch() override { qApp->removeEventFilter(this); }
  bool painted = false;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint &&
        (qobject_cast<FeatureCard*>(watched) || watched->objectName() == QStringLiteral("plainCard")))
      painted = true;
    return false;
  }
};

AppSettings& settings() {
  static AppSettings* s = [] {
    const std::string folder = velmo::bench::scratchFolder("velmo-bench-guide");
    return new AppSettings(UserDefaults(folder + "/defaults.json"), folder);
  }();
  return *s;
}

// The desktop's facts as cheap reads, as the live ones are.
GuideServices services() {
  GuideServices s;
  s.settings = &settings();
  s.providerReady = [](Provider) { return true; };
  s.granted = [](Permissions::Pane pane) { return pane != Permissions::Pane::microphone; };
  s.hasOpenAIKey = [] { return false; };
  return s;
}

FeatureGuideController& controller() {
  static FeatureGuideController* c = new FeatureGuideController(services());
  return *c;
}

// Outside a running event loop a closed window's deferred deletion waits
// for it; it is sent here instead.
void waitClosed(const std::function<bool()>& closed) {
  while (!closed()) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

double openGuide() {
  FeatureGuideController& c = controller();
  PaintWatch watch;
  const auto start = Clock::now();
  c.show();
  while (!watch.painted) QCoreApplication::processEvents();
  const double seconds = bench::secondsSince(start);
  c.window()->close();
  waitClosed([&] { return c.window() == nullptr; });
  return seconds;
}

// The peer: 36 cards of stock labels in a two-column grid in a scroll area.
struct PlainHome {
  QWidget* window = nullptr;
  QWidget* viewport = nullptr;
  std::vector<QLabel*> marks;
};

PlainHome makePlainHome() {
  PlainHome home;
  home.window = new QWidget;
  home.window->setAttribute(Qt::WA_DeleteOnClose);
  home.window->resize(920, 660);
  auto* scroll = new QScrollArea(home.window);
  auto* outer = new QVBoxLayout(home.window);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroll);
  auto* content = new QWidget;
  auto* grid = new QGridLayout(content);
  for (const Feature& f : FeatureCatalog::all(settings())) {
    auto* card = new QFrame;
    card->setFrameShape(QFrame::Box);
    card->setObjectName(QStringLiteral("plainCard"));
    auto* column = new QVBoxLayout(card);
    auto* mark = new QLabel(QStringLiteral("Set up"));
    column->addWidget(mark);
    column->addWidget(new QLabel(QString::fromStdString(f.title)));
    auto* tagline = new QLabel(QString::fromStdString(f.tagline));
    tagline->setWordWrap(true);
    column->addWidget(tagline);
    const int index = int(home.marks.size());
    grid->addWidget(card, index / 2, index % 2);
    home.marks.push_back(mark);
  }
  scroll->setWidget(content);
  scroll->setWidgetResizable(true);
  home.viewport = scroll->viewport();
  return home;
}

double openPlain() {
  PaintWatch watch;
  const auto start = Clock::now();
  PlainHome home = makePlainHome();
  home.window->show();
  while (!watch.painted) QCoreApplication::processEvents();
  const double seconds = bench::secondsSince(start);
  QPointer<QWidget> window(home.window);
  window->close();
  waitClosed([&] { return window.isNull(); });
  return seconds;
}

void BM_GuideOpenToFirstPaint(benchmark::State& state) {
  ensureApplication();
  openGuide();  // warm
  openPlain();
  bench::Alternated figures;
  for (auto _ : state) {
    figures = bench::alternate(20, openGuide, openPlain);
    state.SetIterationTime(bench::median(figures.ours));
  }
  bench::report(state, figures, "plain_home");
}
BENCHMARK(BM_GuideOpenToFirstPaint)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_GuideTick(benchmark::State& state) {
  ensureApplication();
  FeatureGuideController& c = controller();
  c.show();
  QCoreApplication::processEvents();
  PlainHome plain = makePlainHome();
  plain.window->show();
  QCoreApplication::processEvents();
  const bench::Side ours = [&] {
    const auto start = Clock::now();
    c.model().setTick(c.model().tick() + 1);
    QCoreApplication::processEvents();
    return bench::secondsSince(start);
  };
  int beat = 0;
  const bench::Side peer = [&] {
    const auto start = Clock::now();
    ++beat;
    for (QLabel* mark : plain.marks) mark->setVisible(beat % 2 == 0);
    QCoreApplication::processEvents();
    return bench::secondsSince(start);
  };
  bench::Alternated figures;
  for (auto _ : state) {
    figures = bench::alternate(40, ours, peer);
    state.SetIterationTime(bench::median(figures.ours));
  }
  bench::report(state, figures, "plain_home");
  plain.window->close();
  c.window()->close();
  QCoreApplication::processEvents();
}
BENCHMARK(BM_GuideTick)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

