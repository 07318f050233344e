// A settings assignment and a usage record as the GUI thread makes them: the
// call returns once memory is updated and subscribers are told; the file is
// written by the store's background writer.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "app/foundation/app_settings.h"
#include "app/providers/usage_store.h"
#include "core/dates.h"

namespace {

std::string freshFolder() {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/velmo-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

void BM_SettingAssignment(benchmark::State& state) {
  const std::string folder = freshFolder();
  {
    velmo::AppSettings settings(velmo::UserDefaults(folder + "/defaults.json"), folder);
    int i = 0;
    for (auto _ : state) settings.setVoice(i++ % 2 ? "coral" : "sage");
    settings.defaults().flush();
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SettingAssignment)->Unit(benchmark::kMicrosecond);

void BM_UsageRecord(benchmark::State& state) {
  const std::string folder = freshFolder();
  {
    velmo::UsageStore store(folder + "/Usage.json");
    const velmo::dates::TimePoint now = velmo::dates::now();
    for (auto _ : state) store.record(velmo::TokenUsage{120, 40, 0.001}, velmo::Provider::openAI, true, now);
    store.flush();
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_UsageRecord)->Unit(benchmark::kMicrosecond);

}  // namespace
