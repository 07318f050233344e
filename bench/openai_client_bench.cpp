// A recorded 2,000-event Responses stream served over loopback by the replay
// server, read by the client and the Responses backend into BackendEvents,
// side by side with curl's own transfer time for the same stream (the floor:
// just moving the bytes). Goal: request to last event ≤ 1.5× curl's. Also
// reports the time from the server's last byte to the `finished` event, and
// the first turn of a process beside a later one.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/responses_backend.h"
#include "alternate.h"
#include "replay_server.h"

extern char** environ;

namespace {

constexpr int kEvents = 2000;

std::string recordedStream() {
  static const char* const deltas[] = {" the", " quick", " brown", " fox", " jumps", " über", " the", " lazy",
                                       " dog", " — ", " and", " 🙂"};
  std::string s =
      "event: response.created\n"
      "data: {\"type\":\"response.created\",\"sequence_number\":0,\"response\":{\"id\":\"resp_bench\",\"status\":"
      "\"in_progress\"}}\n\n";
  for (int i = 1; i < kEvents - 1; ++i) {
    s += "event: response.output_text.delta\n"
         "data: {\"type\":\"response.output_text.delta\",\"sequence_number\":";
    s += std::to_string(i);
    s += ",\"item_id\":\"msg_68a1f0c2b7e48193a5d0c3e9\",\"output_index\":0,\"content_index\":0,\"delta\":\"";
    s += deltas[i % 12];
    s += "\"}\n\n";
  }
  s += "event: response.completed\n"
       "data: {\"type\":\"response.completed\",\"sequence_number\":1999,\"response\":{\"id\":\"resp_bench\","
       "\"status\":\"completed\",\"usage\":{\"input_tokens\":1200,\"output_tokens\":1998}}}\n\n";
  return s;
}

velmo::test::ReplayServer& server() {
  static velmo::test::ReplayServer* s = [] {
    auto* srv = new velmo::test::ReplayServer();
    srv->route("POST", "/v1/responses", velmo::test::Reply::eventStream(recordedStream()));
    // The same stream with a pause before its last event, so that the client
    // has caught up and the time to `finished` is the reaction to that event
    // alone rather than the backlog of the 1,999 before it.
    auto paused = velmo::test::Reply::eventStream(recordedStream());
    paused.delayBefore[paused.pieces.size() - 1] = std::chrono::milliseconds(50);
    srv->route("POST", "/v1/paused/responses", paused);
    srv->route("POST", "/v1/empty", velmo::test::Reply::json("{}"));
    return srv;
  }();
  return *s;
}

void BM_ClientIntoBackendEvents(benchmark::State& state) {
  const std::string base = server().baseURL() + (state.range(0) ? "/v1/paused" : "/v1");
  auto client = std::make_shared<const velmo::OpenAIClient>("sk-bench", base);
  velmo::ResponsesBackend backend(client, true);
  double latencyTotalUs = 0;
  double latencyMaxUs = 0;
  std::int64_t turns = 0;
  for (auto _ : state) {
    velmo::TurnRequest turn{"gpt-x", "", {{velmo::TranscriptItem::user("go")}, std::nullopt, 0}, {}, false,
                            std::nullopt};
    auto stream = backend.streamTurn(std::move(turn));
    std::size_t events = 0;
    std::chrono::steady_clock::time_point finishedAt;
    while (auto e = stream.next()) {
      ++events;
      if (e->as<velmo::BackendEvent::Finished>()) finishedAt = std::chrono::steady_clock::now();
    }
    benchmark::DoNotOptimize(events);
    if (events != kEvents) state.SkipWithError("wrong number of events");
    const auto lastByte = server().lastReplyEnd();
    if (lastByte) {
      const double us = std::chrono::duration<double, std::micro>(finishedAt - *lastByte).count();
      latencyTotalUs += us;
      latencyMaxUs = std::max(latencyMaxUs, us);
      ++turns;
    }
  }
  state.counters["last_byte_to_finished_us"] = turns ? latencyTotalUs / static_cast<double>(turns) : 0;
  state.counters["last_byte_to_finished_max_us"] = latencyMaxUs;
}
// Arg 0: the stream as recorded; arg 1: with a 50 ms pause before the last event.
BENCHMARK(BM_ClientIntoBackendEvents)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// curl's own transfer time for the same stream (its `time_total`: from the
// start of the request to the last byte, without the tool's start-up), read
// from its output.
double curlTransferSeconds(const std::string& url) {
  int out[2];
  if (::pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  const char* argv[] = {"curl", "-sN", "-o", "/dev/null", "-w", "%{time_total}", "-X", "POST",
                        "-H", "Content-Type: application/json", "-d", "{}", url.c_str(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, "/usr/bin/curl", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[64];
  for (ssize_t n; spawned == 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(out[0]);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  try {
    return std::stod(text);
  } catch (const std::exception&) {
    return -1;
  }
}

// From the client's request to the last of the 2,000 events, against curl's
// transfer of the same stream; the two alternate, medians of 9 rounds.
void BM_RequestToLastEventAgainstCurl(benchmark::State& state) {
  const std::string base = server().baseURL() + "/v1";
  auto client = std::make_shared<const velmo::OpenAIClient>("sk-bench", base);
  velmo::ResponsesBackend backend(client, true);
  bool wrong = false;
  auto ours = [&] {
    const auto start = std::chrono::steady_clock::now();
    velmo::TurnRequest turn{"gpt-x", "", {{velmo::TranscriptItem::user("go")}, std::nullopt, 0}, {}, false,
                            std::nullopt};
    auto stream = backend.streamTurn(std::move(turn));
    int events = 0;
    while (stream.next()) ++events;
    const double seconds = velmo::bench::secondsSince(start);
    if (events != kEvents) wrong = true;
    return seconds;
  };
  auto curl = [&] { return curlTransferSeconds(base + "/responses"); };
  ours();  // the connection and the first-use costs of both, outside the figures
  curl();
  for (auto _ : state) velmo::bench::report(state, velmo::bench::alternate(15, ours, curl), "curl");
  if (wrong) state.SkipWithError("wrong number of events");
}
BENCHMARK(BM_RequestToLastEventAgainstCurl)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// --- The first request of a process ------------------------------------------------

// One turn in a process of its own, from the request to the last event; the
// server's address comes in VELMO_BENCH_URL. `prepare`: the session prepared
// first, off this thread, as the app does once its tray icon shows; `warm`:
// one untimed turn first, so the timed one is the process's second.
double firstTurnInFreshProcess(bool prepare, bool warm) {
  const char* base = std::getenv("VELMO_BENCH_URL");
  if (base == nullptr) return -1;
  if (prepare) std::thread([] { velmo::HTTPSession::shared()->prepare(); }).join();
  auto client = std::make_shared<const velmo::OpenAIClient>("sk-bench", base);
  velmo::ResponsesBackend backend(client, true);
  auto turn = [&] {
    const auto start = std::chrono::steady_clock::now();
    velmo::TurnRequest request{"gpt-x", "", {{velmo::TranscriptItem::user("go")}, std::nullopt, 0}, {}, false,
                               std::nullopt};
    auto stream = backend.streamTurn(std::move(request));
    int events = 0;
    while (stream.next()) ++events;
    return events == kEvents ? velmo::bench::secondsSince(start) : -1.0;
  };
  if (warm && turn() < 0) return -1;
  return turn();
}

const bool sidesRun = [] {
  velmo::bench::runSideIfAsked({{"cold", [] { return firstTurnInFreshProcess(false, false); }},
                                {"prepared", [] { return firstTurnInFreshProcess(true, false); }},
                                {"warm", [] { return firstTurnInFreshProcess(false, true); }}});
  return true;
}();

// The first turn of a process against the second turn of one: each side in a
// fresh process, alternated, medians of 9. "prepared" (ours) is the first turn
// after HTTPSession::prepare, as the app runs it; "cold_ms" the first turn
// without it, for what the preparing saves. Goal: prepared ≤ 1.2× warm.
void BM_FirstTurnOfAProcessVsWarm(benchmark::State& state) {
  ::setenv("VELMO_BENCH_URL", (server().baseURL() + "/v1").c_str(), 1);
  std::vector<double> cold;
  for (auto _ : state) {
    const velmo::bench::Alternated figures = velmo::bench::alternate(
        9,
        [&] {
          cold.push_back(velmo::bench::inFreshProcess("cold"));
          return velmo::bench::inFreshProcess("prepared");
        },
        [] { return velmo::bench::inFreshProcess("warm"); });
    velmo::bench::report(state, figures, "warm");
  }
  if (std::any_of(cold.begin(), cold.end(), [](double s) { return s < 0; })) state.SkipWithError("a turn failed");
  state.counters["cold_ms"] = velmo::bench::median(cold) * 1e3;
}
BENCHMARK(BM_FirstTurnOfAProcessVsWarm)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
// The bare transfer through the HTTP layer, bytes dropped: what the client
// adds on top of moving the bytes is the rest of BM_ClientIntoBackendEvents.
void BM_HTTPLayerOnly(benchmark::State& state) {
  velmo::HTTPRequest request;
  request.method = "POST";
  request.url = server().baseURL() + "/v1/responses";
  request.body = "{}";
  for (auto _ : state) {
    std::size_t bytes = 0;
    velmo::HTTPSession::shared()->send(request, {}, [&](std::string_view chunk) { bytes += chunk.size(); });
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_HTTPLayerOnly)->UseRealTime()->Unit(benchmark::kMillisecond);
}  // namespace
