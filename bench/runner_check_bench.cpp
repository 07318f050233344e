// The benchmark run's own check: with VELMO_BENCH_FAIL_ONE set, one
// repetition of three ends in an error while the aggregates of the other
// two are all that is shown, and the run must still exit with 1; without
// it, the run exits with 0.
#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

void BM_OneRepetitionMayFail(benchmark::State& state) {
  static int repetition = 0;
  const bool fail = std::getenv("VELMO_BENCH_FAIL_ONE") != nullptr && repetition++ == 1;
  for (auto _ : state) benchmark::DoNotOptimize(state.iterations());
  if (fail) state.SkipWithError("this repetition failed");
}
BENCHMARK(BM_OneRepetitionMayFail)->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace
