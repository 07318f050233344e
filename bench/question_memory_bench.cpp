// Memory over many questions: 500 questions, each in a fresh orb session (as
// each opening of the orb makes one) against the replay server, and the
// resident size after the first 20 and after all 500. What one question
// leaves behind shows up as the difference; a session keeps nothing once it
// is gone, so the two figures should stay close.
//
// BM_SessionQuestions: through OrbSession on the kit's stores (history saved
// or not, argument 1 or 0). BM_ViewQuestions: the same with the orb's view
// showing each session (offscreen), made and deleted with it as the orb
// does. BM_CueQuestions: the sound cues of a question through the sound
// player on a private sound server, the stream closed after each question as
// it is once the cues rest. BM_AgentQuestions is the peer: the same questions
// through the bare agent loop and the same HTTP client, so growth of the
// allocator or of the process's shared parts shows up there too.
//
// The replay server runs in a child process: it keeps every request it got,
// and that must not count as ours.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/orb/orb_instructions.h"
#include "app/orb/orb_session.h"
#include "app/orb/views/orb_view.h"
#include "core/agent.h"
#include "core/chat_completions_backend.h"
#include "core/prompts.h"
#include "app/foundation/sound_player.h"
#include "orb_kit.h"
#include "platform/audio_output.h"
#include "pulse/pulse_server.h"
#include "alternate.h"
#include "memory_probe.h"
#include "run.h"

namespace {

using velmo::test::OrbKit;

constexpr int kQuestions = 500;
constexpr int kEarly = 20;
constexpr int kDeltas = 200;

int gServerPort = 0;

std::string baseURL() { return "http://127.0.0.1:" + std::to_string(gServerPort) + "/v1"; }

std::string benchRoot() {
  static const std::string root = [] {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/velmo-memory-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  static int counter = 0;
  return root + "/" + std::to_string(++counter);
}

// Runs `ask` kQuestions times and reports the memory after kEarly and after all.
template <class Ask>
void measure(benchmark::State& state, Ask ask) {
  for (auto _ : state) {
    double rssEarly = 0, heapEarly = 0;
    for (int i = 1; i <= kQuestions; ++i) {
      ask();
      if (i == kEarly) {
        malloc_trim(0);
        rssEarly = velmo::bench::residentMB();
        heapEarly = velmo::bench::heapInUseMB();
      }
    }
    malloc_trim(0);
    state.counters["rss_after_20_MB"] = rssEarly;
    state.counters["rss_after_500_MB"] = velmo::bench::residentMB();
    state.counters["rss_growth_MB"] = velmo::bench::residentMB() - rssEarly;
    state.counters["heap_growth_KB_per_question"] =
        (velmo::bench::heapInUseMB() - heapEarly) * 1024.0 / double(kQuestions - kEarly);
    state.counters["load_1min"] = velmo::bench::loadAverage();
  }
}

void settle() {
  // The deferred deletes of a session's helpers run here, as in the app's loop.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

// Asks one question in a fresh session (shown in an orb view when `withView`),
// then lets both go.
void askOnce(OrbKit& kit, int number, bool withView) {
  auto session = std::make_unique<velmo::OrbSession>(velmo::CapturedContext{}, kit.services());
  std::unique_ptr<velmo::OrbView> view;
  if (withView) {
    view = std::make_unique<velmo::OrbView>(*session, kit.settings, [] {});
    view->show();
  }
  QEventLoop loop;
  QObject::connect(session.get(), &velmo::OrbSession::runSettled, &loop, &QEventLoop::quit);
  QTimer::singleShot(std::chrono::seconds(60), &loop, [] { std::abort(); });
  const std::string question = "Question number " + std::to_string(number);
  session->send(question, question);
  loop.exec();
  if (session->turns().empty() || session->turns()[0].response.empty()) std::abort();
  if (view) view->repaint();
  view.reset();
  session.reset();
  settle();
}

void prepare(OrbKit& kit, bool history) {
  kit.settings.setSaveHistory(history);
  kit.settings.setProvider(velmo::Provider::local);
  kit.settings.setLocalModel("local-model");
  kit.setup.localServerURL = baseURL();
}

void BM_SessionQuestions(benchmark::State& state) {
  OrbKit kit(benchRoot());
  prepare(kit, state.range(0) != 0);
  int asked = 0;
  measure(state, [&] { askOnce(kit, ++asked, false); });
}
BENCHMARK(BM_SessionQuestions)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_ViewQuestions(benchmark::State& state) {
  OrbKit kit(benchRoot());
  prepare(kit, state.range(0) != 0);
  int asked = 0;
  measure(state, [&] { askOnce(kit, ++asked, true); });
}
BENCHMARK(BM_ViewQuestions)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_CueQuestions(benchmark::State& state) {
  velmo::test::PulseServer pulse;
  if (!pulse.isRunning()) {
    state.SkipWithError("no private sound server");
    return;
  }
  pulse.exportEnvironment();
  OrbKit kit(benchRoot());
  velmo::SoundPlayer player(kit.settings);
  // Runs the event loop until `done` holds.
  auto until = [](const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (done()) loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(std::chrono::seconds(30), &loop, [] { std::abort(); });
    if (!done()) loop.exec();
  };
  measure(state, [&] {
    player.play(velmo::SoundDesign::Sound::send);
    player.play(velmo::SoundDesign::Sound::done);
    until([&] { return player.output()->isRunning(); });
    player.output()->pause();
    until([&] { return !player.output()->isRunning(); });
    settle();
  });
  player.output()->shutdown();
}
BENCHMARK(BM_CueQuestions)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_AgentQuestions(benchmark::State& state) {
  OrbKit kit(benchRoot());
  kit.settings.setSaveHistory(false);
  velmo::OrbInstructions::ToolGates gates;
  gates.provider = velmo::Provider::local;
  gates.memoryEnabled = kit.settings.memoryEnabled();
  gates.notesEnabled = kit.settings.notesEnabled();
  gates.calculationsEnabled = kit.settings.calculationsEnabled();
  velmo::OrbInstructions::ToolServices toolServices;
  toolServices.memory = &kit.memory;
  const auto offer = velmo::OrbInstructions::offerTools(gates, {}, toolServices);
  const std::string instructions = velmo::OrbInstructions::compose(
      velmo::PromptBuilder::instructions(false, {}, "/tmp", false), offer.paragraphs);
  int asked = 0;
  measure(state, [&] {
    auto backend = std::make_shared<velmo::ChatCompletionsBackend>("", baseURL());
    velmo::Agent agent(backend, "local-model", instructions, offer.tools, false, std::string("low"), "/tmp", 16);
    std::size_t length = 0;
    agent.run(
        velmo::AgentState{{velmo::TranscriptItem::user("Question number " + std::to_string(++asked))}, std::nullopt, 0},
        [](const velmo::ToolCall&) { return false; },
        [&](const velmo::AgentEvent& event) {
          if (const auto* e = event.as<velmo::AgentEvent::TextDelta>()) length += e->text.size();
        });
    if (length == 0) std::abort();
  });
}
BENCHMARK(BM_AgentQuestions)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists, so the child is a plain copy.
  gServerPort = velmo::bench::startServerProcess(velmo::bench::answerStream(kDeltas));
  // The views draw offscreen; the bench needs no display.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  const int status = velmo::bench::runSpecified();
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(benchRoot()).parent_path(), ignored);
  return status;
}
