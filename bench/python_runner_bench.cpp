// What the sandbox costs: run_python of a trivial program against the same
// interpreter started bare ("python3 -c"), both waited for to the end. The
// ratio of the two medians is what the tool adds per call (finding the
// interpreter, the run folder, bubblewrap, the memory limit).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "alternate.h"
#include "core/json.h"
#include "core/process.h"
#include "core/python_runner.h"

namespace {

constexpr const char* kPython = "/usr/bin/python3";

// The two in turns, one call each per round, medians of 21 rounds: load from
// elsewhere on the machine falls on both alike.
void RunPythonToolAgainstBareInterpreter(benchmark::State& state) {
  if (::access(kPython, X_OK) != 0 || !velmo::RunPythonTool::sandboxPath() || !velmo::RunPythonTool::pythonPath()) {
    state.SkipWithError("no interpreter or no bubblewrap");
    return;
  }
  velmo::process::Options options;
  options.executable = kPython;
  options.arguments = {"-c", "print(6 * 7)"};
  const velmo::RunPythonTool tool;
  const velmo::JSON arguments = velmo::JSON::object({{"code", "print(6 * 7)"}});
  auto ours = [&] {
    const auto start = std::chrono::steady_clock::now();
    const velmo::ToolResult result = tool.run(arguments, velmo::ToolContext{"/"});
    const double seconds = velmo::bench::secondsSince(start);
    return result.isError || result.text != "42\n" ? -1.0 : seconds;
  };
  auto bare = [&] {
    const auto start = std::chrono::steady_clock::now();
    const velmo::process::RunResult result = velmo::process::run(options);
    const double seconds = velmo::bench::secondsSince(start);
    return result.status != 0 ? -1.0 : seconds;
  };
  ours();  // first-use costs of both, outside the figures
  bare();
  for (auto _ : state) velmo::bench::report(state, velmo::bench::alternate(21, ours, bare), "bare_python");
}
BENCHMARK(RunPythonToolAgainstBareInterpreter)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Finding the interpreter alone.
void FindInterpreter(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(velmo::RunPythonTool::pythonPath());
}
BENCHMARK(FindInterpreter)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
