// A hand-over of the largest size that arrives in small pieces, as from a
// slow writer: the listener's decoder, which looks at each new byte once,
// against decoding the whole buffer again on every piece (the peer: what a
// listener without an incremental decoder does; its cost grows with the
// square of the size).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/shell/instance_socket.h"

namespace {

using namespace velmo;

const std::string& message() {
  static const std::string text =
      InstanceSocket::encode({std::string(InstanceSocket::maximumMessage - 64, 'x')});
  return text;
}

void Incremental(benchmark::State& state) {
  const std::string& bytes = message();
  const auto piece = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    InstanceSocket::Decoder decoder;
    std::optional<std::vector<std::string>> arguments;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
      arguments = decoder.feed(std::string_view(bytes).substr(at, piece));
    benchmark::DoNotOptimize(arguments);
  }
}
BENCHMARK(Incremental)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

void WholeBufferEachTime(benchmark::State& state) {
  const std::string& bytes = message();
  const auto piece = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    std::string buffer;
    std::optional<std::vector<std::string>> arguments;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      buffer += std::string_view(bytes).substr(at, piece);
      arguments = InstanceSocket::decode(buffer);
    }
    benchmark::DoNotOptimize(arguments);
  }
}
BENCHMARK(WholeBufferEachTime)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

}  // namespace
