// A settings assignment and a usage record as the GUI thread makes them: the
// call returns once memory is updated and subscribers are told; the file is
// written by the store's background writer. The argument is the number of
// subscribers, each connected on the same thread as the app's views are:
// a setting's take the new value as a view keeps it; the usage store's read
// the totals back, as the usage section's refresh does.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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
    std::vector<std::string> kept(static_cast<std::size_t>(state.range(0)));
    for (std::string& value : kept)
      QObject::connect(&settings, &velmo::AppSettings::voiceChanged, [&value](const std::string& v) { value = v; });
    int i = 0;
    for (auto _ : state) settings.setVoice(i++ % 2 ? "coral" : "sage");
    settings.defaults().flush();
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SettingAssignment)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond);

void BM_UsageRecord(benchmark::State& state) {
  const std::string folder = freshFolder();
  {
    velmo::UsageStore store(folder + "/Usage.json");
    const velmo::dates::TimePoint now = velmo::dates::now();
    std::int64_t tokens = 0;
    for (int n = 0; n < state.range(0); ++n)
      QObject::connect(&store, &velmo::UsageStore::daysChanged, [&] {
        for (const auto& tally : store.totals(30, now)) tokens += tally.tally.input + tally.tally.output;
        for (std::int64_t day : store.daily(30, now)) tokens += day;
      });
    for (auto _ : state) store.record(velmo::TokenUsage{120, 40, 0.001}, velmo::Provider::openAI, true, now);
    store.flush();
    benchmark::DoNotOptimize(tokens);
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_UsageRecord)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
