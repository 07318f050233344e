// Event-stream framing (line splitting, UTF-8 check, field parsing) of a
// Responses-style text stream held in memory, fed in chunks of various sizes
// as an HTTP body would arrive. Reports the time per event.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "core/sse_parser.h"

namespace {

constexpr int kEvents = 10'000;

// ~170 bytes per event, with a non-ASCII delta now and then.
const std::string& body() {
  static const std::string text = [] {
    static const char* const deltas[] = {" the", " quick", " brown", " fox", " jumps", " über", " the", " lazy",
                                         " dog", " — ", " and", " 🙂"};
    std::string s;
    for (int i = 0; i < kEvents; ++i) {
      s += "event: response.output_text.delta\n"
           "data: {\"type\":\"response.output_text.delta\",\"item_id\":\"msg_68a1f0c2b7e48193a5d0c3e9\","
           "\"output_index\":0,\"content_index\":0,\"delta\":\"";
      s += deltas[i % 12];
      s += "\"}\n\n";
    }
    return s;
  }();
  return text;
}

void BM_SSEFraming(benchmark::State& state) {
  const std::string& text = body();
  const auto chunkSize = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    velmo::SSEStream stream;
    std::size_t bytes = 0;
    const auto onMessage = [&](const velmo::SSEMessage& m) { bytes += m.data.size(); };
    for (std::size_t i = 0; i < text.size(); i += chunkSize)
      stream.feed(std::string_view(text).substr(i, chunkSize), onMessage);
    stream.finish(onMessage);
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes_per_event"] = static_cast<double>(text.size()) / kEvents;
  state.counters["ns_per_event"] = benchmark::Counter(static_cast<double>(kEvents),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEvents);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_SSEFraming)->Arg(1)->Arg(16)->Arg(4096)->Arg(16384)->Unit(benchmark::kMicrosecond);

// The collecting form, which copies every message out: the cost a caller
// pays when it keeps each message rather than handling it in place.
void BM_SSEFramingCollected(benchmark::State& state) {
  const std::string& text = body();
  const auto chunkSize = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    velmo::SSEStream stream;
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); i += chunkSize)
      count += stream.feed(std::string_view(text).substr(i, chunkSize)).size();
    count += stream.finish().size();
    benchmark::DoNotOptimize(count);
  }
  state.counters["ns_per_event"] = benchmark::Counter(static_cast<double>(kEvents),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEvents);
}
BENCHMARK(BM_SSEFramingCollected)->Arg(4096)->Unit(benchmark::kMicrosecond);

}  // namespace
