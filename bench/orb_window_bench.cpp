// The orb window in a headless X session of its own (Xvfb 1280x800, openbox,
// the AT-SPI bus), over the Qt fixture app, as the desktop tests run:
//   - ShowToFirstPaint: from OrbController::show to the first painted frame
//     of the orb's content (a hotkey's way to a visible orb once the context
//     is captured); median of 20, the first one making the panel.
//   - TypeInLongDraftAgainstBareField: one key typed into the prompt holding a
//     2,000-character draft, handled and the field repainted, beside the
//     same key and repaint in the prompt's text field alone; the two in
//     turns, medians of 7 rounds of 200 keys.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/orb/context_capture.h"
#include "app/orb/orb_controller.h"
#include "app/orb/orb_panel.h"
#include "app/orb/orb_session.h"
#include "app/orb/views/orb_view.h"
#include "app/orb/views/prompt_field.h"
#include "alternate.h"
#include "x11/x11_session.h"
#include "run.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace velmo;

std::unique_ptr<test::x11::QtFixture> fixture;
std::unique_ptr<OrbController> controller;
CapturedContext context;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

OrbView* shownView() {
  auto* panel = dynamic_cast<OrbPanel*>(controller->panel());
  return panel ? qobject_cast<OrbView*>(panel->contentView()) : nullptr;
}

void ShowToFirstPaint(benchmark::State& state) {
  for (auto _ : state) {
    controller->close();
    test::x11::waitUntil([] { return !controller->isVisible(); });
    // A summons comes some time after the last close: let the window
    // manager take the hidden panel away first, as it has by then.
    test::x11::waitUntil([] { return false; }, std::chrono::milliseconds(150));
    QEventLoop loop;
    bool painted = false;
    QMetaObject::Connection watch;
    // The view is made inside show(): watch for it as soon as it exists.
    auto hook = QObject::connect(controller.get(), &OrbController::sessionChanged, [&] {
      if (OrbView* view = shownView()) {
        watch = QObject::connect(view, &OrbView::painted, [&] {
          painted = true;
          loop.quit();
        });
      }
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    const auto start = Clock::now();
    controller->show(context);
    if (!painted) loop.exec();
    const auto took = Clock::now() - start;
    QObject::disconnect(hook);
    QObject::disconnect(watch);
    if (!painted) state.SkipWithError("the orb never painted");
    state.SetIterationTime(seconds(took));
  }
}
BENCHMARK(ShowToFirstPaint)->UseManualTime()->Iterations(1)->Repetitions(20)->ReportAggregatesOnly(true)->Unit(
    benchmark::kMillisecond);

std::string longDraft() {
  std::string draft;
  while (draft.size() < 2000) draft += "A long draft with many words in it, typed over several lines. ";
  draft.resize(2000);
  return draft;
}

// One key typed into a field: press and release handled, then the field
// repainted; the two halves added to `key` and `paint`.
void typeKey(PromptEdit* edit, double& key, double& paint) {
  const auto start = Clock::now();
  QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  QCoreApplication::sendEvent(edit, &press);
  QCoreApplication::sendEvent(edit, &release);
  const auto mid = Clock::now();
  edit->viewport()->repaint();
  key += seconds(mid - start);
  paint += seconds(Clock::now() - mid);
}

// The same keys into the orb's prompt and into the prompt's text field alone
// as a window of its own (what the toolkit itself costs), each holding the
// same 2,000-character draft at the start of a round: 200 keys per side per
// round, the sides in turns, medians of 7 rounds of the time per key.
void TypeInLongDraftAgainstBareField(benchmark::State& state) {
  if (!controller->isVisible()) controller->show(context);
  test::x11::waitUntil([] { return shownView() != nullptr; });
  PromptEdit* orbEdit = shownView()->promptField()->edit();
  PromptEdit bare;
  bare.resize(orbEdit->size());
  bare.show();
  const std::string draft = longDraft();
  constexpr int keys = 200;
  double orbKey = 0, orbPaint = 0;
  auto ours = [&] {
    controller->session()->setDraft(draft);
    orbEdit->moveCursor(QTextCursor::End);
    QCoreApplication::processEvents();
    double key = 0, paint = 0;
    for (int i = 0; i < keys; ++i) typeKey(orbEdit, key, paint);
    orbKey += key;
    orbPaint += paint;
    return (key + paint) / keys;
  };
  auto field = [&] {
    bare.setPlainText(QString::fromStdString(draft));
    bare.moveCursor(QTextCursor::End);
    QCoreApplication::processEvents();
    double key = 0, paint = 0;
    for (int i = 0; i < keys; ++i) typeKey(&bare, key, paint);
    return (key + paint) / keys;
  };
  constexpr int rounds = 7;
  for (auto _ : state) velmo::bench::report(state, velmo::bench::alternate(rounds, ours, field), "bare_field");
  // The two halves of a key in the orb: handling it, and repainting the field.
  state.counters["orb_key_ms"] = orbKey / (keys * rounds) * 1000;
  state.counters["orb_paint_ms"] = orbPaint / (keys * rounds) * 1000;
}
BENCHMARK(TypeInLongDraftAgainstBareField)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Runs again inside a headless X session of its own.
  test::x11::runInOwnSession(argc, argv);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);

  test::x11::QtFixture::Options text;
  text.title = "Bench Orb";
  text.text = "The quick brown fox";
  text.selectStart = 4;
  text.selectLength = 11;
  fixture = std::make_unique<test::x11::QtFixture>(text);
  test::x11::waitUntil([] {
    std::optional<CapturedContext> result;
    ContextCapture::capture(false, [&](CapturedContext c) { result = std::move(c); });
    test::x11::waitUntil([&] { return result.has_value(); });
    if (result && result->focusedElement) context = *result;
    return context.focusedElement != nullptr;
  }, std::chrono::seconds(30));
  controller = std::make_unique<OrbController>(OrbControllerServices::standard());

  const int status = velmo::bench::runSpecified();
  controller.reset();
  fixture.reset();
  return status;
}
