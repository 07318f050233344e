// A watched folder of 3,000 text files of 20 KB: the whole read (walk, text,
// chunks, details) and the signature that decides whether to read at all.
// Both run on the index's worker thread in the app. Goal: a read under 10 s
// on 2 cores. The peak resident size of the process is reported with it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/watched_folders.h"

namespace {

namespace fs = std::filesystem;

// Made once per process and removed at exit.
const std::string& folder() {
  static const std::string path = [] {
    std::string pattern = (fs::temp_directory_path() / "velmo-bench-folder-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    // Paragraphs of prose-like text, 20 KB per file.
    std::string paragraph;
    while (paragraph.size() < 400) paragraph += "The quarterly plan lists the budget, the owners and the dates. ";
    std::string body;
    while (body.size() < 20 * 1024) body += paragraph + "\n\n";
    body.resize(20 * 1024);
    for (int i = 0; i < 3000; ++i) {
      const fs::path sub = fs::path(pattern) / ("project-" + std::to_string(i / 100));
      fs::create_directories(sub);
      std::ofstream(sub / ("note-" + std::to_string(i) + ".md"), std::ios::binary) << body;
    }
    std::atexit([] { fs::remove_all(folder()); });
    return pattern;
  }();
  return path;
}

double peakResidentMB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_ReadThreeThousandFiles(benchmark::State& state) {
  const std::vector<std::string> folders = {folder()};
  std::size_t passages = 0;
  for (auto _ : state) {
    const auto reading = velmo::WatchedFolders::read(folders);
    passages = reading.passages.size();
    if (reading.fileCount != 3000) state.SkipWithError("not every file was read");
    benchmark::DoNotOptimize(passages);
  }
  state.counters["passages"] = static_cast<double>(passages);
  state.counters["peak_rss_MB"] = peakResidentMB();
}
BENCHMARK(BM_ReadThreeThousandFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SignatureOfThreeThousandFiles(benchmark::State& state) {
  const std::vector<std::string> folders = {folder()};
  for (auto _ : state) benchmark::DoNotOptimize(velmo::WatchedFolders::signature(folders));
}
BENCHMARK(BM_SignatureOfThreeThousandFiles)->Unit(benchmark::kMillisecond);

}  // namespace
