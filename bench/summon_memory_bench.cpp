// Memory over many questions on the desktop, the whole way a question takes
// in the app: the context captured from the app in front (a Qt fixture app,
// through the accessibility bus), the orb shown over it, the question asked
// (the replay server answers as a local model), the orb closed. 500 times in
// a headless X session of its own; the resident size after the first 20 and
// after all 500. The peer is bench_question_memory's BM_AgentQuestions: the
// bare agent loop.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "app/foundation/app_settings.h"
#include "app/orb/context_capture.h"
#include "app/orb/orb_controller.h"
#include "app/orb/orb_session.h"
#include "x11/x11_session.h"
#include "alternate.h"
#include "memory_probe.h"
#include "run.h"

namespace {

using namespace velmo;

constexpr int kQuestions = 500;
constexpr int kEarly = 20;

std::unique_ptr<test::x11::QtFixture> fixture;
std::unique_ptr<OrbController> controller;
int gServerPort = 0;

void askOnce(int number) {
  std::optional<CapturedContext> captured;
  ContextCapture::capture(false, [&](CapturedContext c) { captured = std::move(c); });
  if (!test::x11::waitUntil([&] { return captured.has_value(); }, std::chrono::seconds(30))) std::abort();
  controller->show(*captured);
  if (!test::x11::waitUntil([] { return controller->session() != nullptr; }, std::chrono::seconds(30))) std::abort();
  OrbSession* session = controller->session();
  QEventLoop loop;
  QObject::connect(session, &OrbSession::runSettled, &loop, &QEventLoop::quit);
  QTimer::singleShot(std::chrono::seconds(60), &loop, [] { std::abort(); });
  const std::string question = "Question number " + std::to_string(number);
  session->send(question, question);
  loop.exec();
  if (session->turns().empty() || session->turns()[0].response.empty()) std::abort();
  controller->close();
  if (!test::x11::waitUntil([] { return !controller->isVisible(); }, std::chrono::seconds(30))) std::abort();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

void BM_SummonQuestions(benchmark::State& state) {
  AppSettings::shared().setSaveHistory(state.range(0) != 0);
  int asked = 0;
  for (auto _ : state) {
    double rssEarly = 0, heapEarly = 0, anonymousEarly = 0;
    for (int i = 1; i <= kQuestions; ++i) {
      askOnce(++asked);
      if (i == kEarly) {
        malloc_trim(0);
        rssEarly = velmo::bench::residentMB();
        heapEarly = velmo::bench::heapInUseMB();
        anonymousEarly = velmo::bench::residentAnonymousMB();
      }
    }
    malloc_trim(0);
    state.counters["rss_after_20_MB"] = rssEarly;
    state.counters["rss_after_500_MB"] = velmo::bench::residentMB();
    state.counters["rss_growth_MB"] = velmo::bench::residentMB() - rssEarly;
    // What a busy machine does not take back from the resident size.
    state.counters["anon_rss_after_20_MB"] = anonymousEarly;
    state.counters["anon_rss_after_500_MB"] = velmo::bench::residentAnonymousMB();
    state.counters["heap_growth_KB_per_question"] =
        (velmo::bench::heapInUseMB() - heapEarly) * 1024.0 / double(kQuestions - kEarly);
    state.counters["load_1min"] = velmo::bench::loadAverage();
  }
}
BENCHMARK(BM_SummonQuestions)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Runs again inside a headless X session of its own.
  test::x11::runInOwnSession(argc, argv);
  // Before any thread exists, so the child is a plain copy.
  gServerPort = velmo::bench::startServerProcess(velmo::bench::answerStream(200));
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);

  AppSettings& settings = AppSettings::shared();
  settings.setProvider(Provider::local);
  settings.setLocalModel("local-model");
  settings.setLocalServerURL("http://127.0.0.1:" + std::to_string(gServerPort) + "/v1");

  test::x11::QtFixture::Options text;
  text.title = "Bench Summons";
  text.text = "The quick brown fox";
  fixture = std::make_unique<test::x11::QtFixture>(text);
  controller = std::make_unique<OrbController>(OrbControllerServices::standard());

  const int status = velmo::bench::runSpecified();
  controller.reset();
  fixture.reset();
  return status;
}
