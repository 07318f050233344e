#include "run.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>

namespace {

std::atomic<bool> failed{false};

}  // namespace

// The library's own State::SkipWithError, and the one every call of the
// benchmarks reaches instead.
extern "C" void __real__ZN9benchmark5State13SkipWithErrorEPKc(benchmark::State* state, const char* message);

extern "C" void __wrap__ZN9benchmark5State13SkipWithErrorEPKc(benchmark::State* state, const char* message) {
  failed = true;
  __real__ZN9benchmark5State13SkipWithErrorEPKc(state, message);
}

namespace velmo::bench {

bool anyFailed() { return failed; }

int runSpecified() {
#ifdef VELMO_BENCH_UNOPTIMISED
  std::fprintf(stderr,
               "bench: built unoptimised (VELMO_BENCH_BUILD_ONLY), only to see that it builds; its figures are not "
               "measurements\n");
#endif
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!anyFailed()) return 0;
  std::fprintf(stderr, "bench: a benchmark ended in an error; its figures are not measurements\n");
  return 1;
}

}  // namespace velmo::bench
