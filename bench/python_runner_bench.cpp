// What the sandbox costs: run_python of a trivial program against the same
// interpreter started bare ("python3 -c"), both waited for to the end. The
// ratio of the two means is what the tool adds per call (finding the
// interpreter, the run folder, bubblewrap, the memory limit).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>

#include "core/json.h"
#include "core/process.h"
#include "core/python_runner.h"

namespace {

constexpr const char* kPython = "/usr/bin/python3";

void BareInterpreter(benchmark::State& state) {
  if (::access(kPython, X_OK) != 0) {
    state.SkipWithError("no /usr/bin/python3");
    return;
  }
  velmo::process::Options options;
  options.executable = kPython;
  options.arguments = {"-c", "print(6 * 7)"};
  for (auto _ : state) {
    const velmo::process::RunResult result = velmo::process::run(options);
    if (result.status != 0) state.SkipWithError("python3 failed");
    benchmark::DoNotOptimize(result.output.bytes());
  }
}
BENCHMARK(BareInterpreter)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void RunPythonTool(benchmark::State& state) {
  if (!velmo::RunPythonTool::sandboxPath() || !velmo::RunPythonTool::pythonPath()) {
    state.SkipWithError("no interpreter or no bubblewrap");
    return;
  }
  const velmo::RunPythonTool tool;
  const velmo::JSON arguments = velmo::JSON::object({{"code", "print(6 * 7)"}});
  for (auto _ : state) {
    const velmo::ToolResult result = tool.run(arguments, velmo::ToolContext{"/"});
    if (result.isError || result.text != "42\n") state.SkipWithError(("run_python failed: " + result.text).c_str());
    benchmark::DoNotOptimize(result.text);
  }
}
BENCHMARK(RunPythonTool)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Finding the interpreter alone.
void FindInterpreter(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(velmo::RunPythonTool::pythonPath());
}
BENCHMARK(FindInterpreter)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
