// JSON.parse + encodedString() of a 1 MB document against nlohmann-json's own
// parse + dump of the same text.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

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

void BM_VelmoParseEncode(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    velmo::JSON value = velmo::JSON::parse(text);
    std::string out = value.encodedString();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_VelmoParseEncode)->Unit(benchmark::kMillisecond);

void BM_NlohmannParseDump(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    nlohmann::json value = nlohmann::json::parse(text);
    std::string out = value.dump();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_NlohmannParseDump)->Unit(benchmark::kMillisecond);

}  // namespace
