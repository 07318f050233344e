// The entry of the benchmark executables that bring no main of their own.
#include <benchmark/benchmark.h>

#include "run.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  return velmo::bench::runSpecified();
}
