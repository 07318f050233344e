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
#include "replay_server.h"
#include "x11/x11_session.h"

namespace {

using namespace velmo;

constexpr int kQuestions = 500;
constexpr int kEarly = 20;

std::unique_ptr<test::x11::QtFixture> fixture;
std::unique_ptr<OrbController> controller;
int gServerPort = 0;

std::string answerStream() {
  std::string s;
  for (int i = 0; i < 200; ++i) {
    s += "data: {\"id\":\"g\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{\"content\":"
         "\"word " +
         std::to_string(i) + " ...\"},\"finish_reason\":null}]}\n\n";
  }
  s += "data: {\"id\":\"g\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{},"
       "\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";
  return s;
}

// The replay server in a child process that ends with this one (it keeps
// every request, which must not count as ours); its port.
int startServerProcess() {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
    close(fds[0]);
    test::ReplayServer server;
    server.route("POST", "/v1/chat/completions", test::Reply::eventStream(answerStream()));
    const int port = server.port();
    if (write(fds[1], &port, sizeof port) != sizeof port) _exit(1);
    close(fds[1]);
    for (;;) pause();
  }
  close(fds[1]);
  int port = 0;
  if (read(fds[0], &port, sizeof port) != sizeof port) std::abort();
  close(fds[0]);
  return port;
}

double residentMB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double heapInUseMB() { return double(mallinfo2().uordblks) / (1024.0 * 1024.0); }

double loadAverage() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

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
    double rssEarly = 0, heapEarly = 0;
    for (int i = 1; i <= kQuestions; ++i) {
      askOnce(++asked);
      if (i == kEarly) {
        malloc_trim(0);
        rssEarly = residentMB();
        heapEarly = heapInUseMB();
      }
    }
    malloc_trim(0);
    state.counters["rss_after_20_MB"] = rssEarly;
    state.counters["rss_after_500_MB"] = residentMB();
    state.counters["rss_growth_MB"] = residentMB() - rssEarly;
    state.counters["heap_growth_KB_per_question"] =
        (heapInUseMB() - heapEarly) * 1024.0 / double(kQuestions - kEarly);
    state.counters["load_1min"] = loadAverage();
  }
}
BENCHMARK(BM_SummonQuestions)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Runs again inside a headless X session of its own.
  test::x11::runInOwnSession(argc, argv);
  // Before any thread exists, so the child is a plain copy.
  gServerPort = startServerProcess();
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

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  controller.reset();
  fixture.reset();
  return 0;
}
