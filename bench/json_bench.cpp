// JSON.parse + encodedString() of a 1 MB document against nlohmann-json's own
// parse + dump of the same text.
#include <benchmark/benchmark.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "alternate.h"

#include "core/json.h"

namespace {

// A transcript-like document: objects with text, numbers, flags and nesting.
const std::string& document() {
  static const std::string text = [] {
    std::string s = "{\"items\":[";
    for (int i = 0; s.size() < 1'000'000; ++i) {
      if (i) s += ',';
      s += "{\"id\":\"call_" + std::to_string(i) + "\",\"type\":\"function_call\",\"index\":" + std::to_string(i) +
           ",\"score\":" + std::to_string(i * 0.37) + ",\"done\":" + (i % 2 ? "true" : "false") +
           ",\"arguments\":{\"path\":\"/home/user/Projects/file_" + std::to_string(i) +
           ".txt\",\"offset\":12,\"limit\":400},\"text\":\"Lorem ipsum dolor sit amet, consectetur adipiscing "
           "elit \\u00e9\\n\",\"tags\":[\"a\",\"b\",null]}";
    }
    s += "],\"model\":\"gpt-x\"}";
    return s;
  }();
  return text;
}

// One parse and encode per process: each run is forked from this process
// before either side has touched the heap for a document this size, so that
// neither side pays for the page faults of the heap the other grew (run one
// after the other in one process, the first paid them all). The sides
// alternate; medians of 15 rounds.
void BM_ParseEncodeAgainstNlohmann(benchmark::State& state) {
  const std::string& text = document();
  auto ours = [&] {
    const auto start = std::chrono::steady_clock::now();
    velmo::JSON value = velmo::JSON::parse(text);
    std::string out = value.encodedString();
    benchmark::DoNotOptimize(out);
    return velmo::bench::secondsSince(start);
  };
  auto nlohmann = [&] {
    const auto start = std::chrono::steady_clock::now();
    nlohmann::json value = nlohmann::json::parse(text);
    std::string out = value.dump();
    benchmark::DoNotOptimize(out);
    return velmo::bench::secondsSince(start);
  };
  // One-time set-up of both (lazy tables) on a small document, outside the runs.
  benchmark::DoNotOptimize(velmo::JSON::parse("{\"a\":[1,\"b\"]}").encodedString());
  benchmark::DoNotOptimize(nlohmann::json::parse("{\"a\":[1,\"b\"]}").dump());
  for (auto _ : state) velmo::bench::report(state, velmo::bench::alternate(15, ours, nlohmann, true), "nlohmann");
}
BENCHMARK(BM_ParseEncodeAgainstNlohmann)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
