// The orb session's cost on the GUI thread and over the bare agent loop.
//
// BM_SessionDeltas: a 20,000-character answer in 2,000 deltas from a model
// that streams them all at once, applied to the turn on the GUI thread (one
// listener on turnChanged reads the answer, as the orb view does). The time
// per delta is the wall time from send to the settled run divided by 2,000:
// the GUI thread is the slow side, so it bounds the cost of applying one
// delta from above.
//
// BM_BareAgent / BM_SessionOnReplay: the same answer from the replay server
// through the chat/completions backend, once with the agent loop alone and
// once through a session, both offering the same tools (argument 0: the
// families that are always on; 1: those of the default settings); their
// ratio is the session's overhead.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/orb/orb_instructions.h"
#include "app/orb/orb_session.h"
#include "core/agent.h"
#include "core/chat_completions_backend.h"
#include "orb_kit.h"
#include "replay_server.h"
#include "run.h"

namespace {

using velmo::test::OrbKit;
using velmo::test::ScriptedBackend;

constexpr int kDeltas = 2000;
constexpr int kDeltaLength = 10;

std::string benchRoot() {
  static const std::string root = [] {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/velmo-orb-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  static int counter = 0;
  return root + "/" + std::to_string(++counter);
}

std::string piece(int i) {
  std::string text = "word " + std::to_string(i % 10000) + " ";
  text.resize(kDeltaLength, '.');
  return text;
}

// The chat/completions stream of the answer.
const std::string& answerStream() {
  static const std::string body = [] {
    std::string s;
    for (int i = 0; i < kDeltas; ++i) {
      s += "data: {\"id\":\"g\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" +
           piece(i) + "\"},\"finish_reason\":null}]}\n\n";
    }
    s += "data: {\"id\":\"g\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{},"
         "\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";
    return s;
  }();
  return body;
}

// Sends one question and runs the event loop, as the app does, until the
// run has settled.
void runOnce(velmo::OrbSession& session) {
  QEventLoop loop;
  QObject::connect(&session, &velmo::OrbSession::runSettled, &loop, &QEventLoop::quit);
  QTimer::singleShot(std::chrono::seconds(60), &loop, [] { std::abort(); });
  session.send("Write a long answer", "Write a long answer");
  loop.exec();
}

void BM_SessionDeltas(benchmark::State& state) {
  OrbKit kit(benchRoot());
  kit.settings.setSaveHistory(false);
  ScriptedBackend::Script script;
  for (int i = 0; i < kDeltas; ++i) script.events.push_back(velmo::BackendEvent::textDelta(piece(i)));
  script.events.push_back(velmo::BackendEvent::finished());
  kit.backend = std::make_shared<ScriptedBackend>(std::vector<ScriptedBackend::Script>{script});
  for (auto _ : state) {
    velmo::OrbSession session({}, kit.services());
    std::size_t seen = 0;
    QObject::connect(&session, &velmo::OrbSession::turnChanged,
                     [&](int index) { seen = session.turns()[static_cast<std::size_t>(index)].response.size(); });
    runOnce(session);
    if (seen != static_cast<std::size_t>(kDeltas * kDeltaLength)) std::abort();
  }
  state.counters["per_delta"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kDeltas,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SessionDeltas)->Unit(benchmark::kMillisecond)->UseRealTime();

// The tools a session offers with default settings (1) or with only the
// families that are always on (0).
void configure(OrbKit& kit, std::int64_t families) {
  kit.settings.setSaveHistory(false);
  if (families == 0) {
    kit.settings.setMemoryEnabled(false);
    kit.settings.setMacActionsEnabled(false);
    kit.settings.setCalculationsEnabled(false);
    kit.settings.setImagesEnabled(false);
  }
}

void BM_BareAgent(benchmark::State& state) {
  velmo::test::ReplayServer server;
  server.route("POST", "/v1/chat/completions", velmo::test::Reply::eventStream(answerStream()));
  OrbKit kit(benchRoot());
  configure(kit, state.range(0));
  velmo::OrbInstructions::ToolGates gates;
  gates.provider = velmo::Provider::local;
  gates.memoryEnabled = kit.settings.memoryEnabled();
  gates.macActionsEnabled = kit.settings.macActionsEnabled();
  gates.notesEnabled = kit.settings.notesEnabled();
  gates.fileActionsEnabled = kit.settings.fileActionsEnabled();
  gates.calculationsEnabled = kit.settings.calculationsEnabled();
  gates.imagesEnabled = kit.settings.imagesEnabled();
  gates.openAIKey = kit.setup.openAIKey;
  velmo::OrbInstructions::ToolServices toolServices;
  toolServices.memory = &kit.memory;
  const auto offer = velmo::OrbInstructions::offerTools(gates, {}, toolServices);
  const std::string instructions = velmo::OrbInstructions::compose(
      velmo::PromptBuilder::instructions(false, {}, "/tmp", false), offer.paragraphs);
  auto backend = std::make_shared<velmo::ChatCompletionsBackend>("", server.baseURL() + "/v1");
  for (auto _ : state) {
    velmo::Agent agent(backend, "local-model", instructions, offer.tools, false, std::string("low"), "/tmp", 16);
    std::size_t length = 0;
    agent.run(
        velmo::AgentState{{velmo::TranscriptItem::user("Write a long answer")}, std::nullopt, 0},
        [](const velmo::ToolCall&) { return false; },
        [&](const velmo::AgentEvent& event) {
          if (const auto* e = event.as<velmo::AgentEvent::TextDelta>()) length += e->text.size();
        });
    if (length != static_cast<std::size_t>(kDeltas * kDeltaLength)) std::abort();
  }
}
BENCHMARK(BM_BareAgent)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SessionOnReplay(benchmark::State& state) {
  velmo::test::ReplayServer server;
  server.route("POST", "/v1/chat/completions", velmo::test::Reply::eventStream(answerStream()));
  OrbKit kit(benchRoot());
  configure(kit, state.range(0));
  kit.settings.setProvider(velmo::Provider::local);
  kit.settings.setLocalModel("local-model");
  kit.setup.localServerURL = server.baseURL() + "/v1";
  for (auto _ : state) {
    velmo::OrbSession session({}, kit.services());
    runOnce(session);
    if (session.turns()[0].response.size() != static_cast<std::size_t>(kDeltas * kDeltaLength)) std::abort();
  }
}
BENCHMARK(BM_SessionOnReplay)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  const int status = velmo::bench::runSpecified();
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(benchRoot()).parent_path(), ignored);
  return status;
}
