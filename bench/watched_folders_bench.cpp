// A watched folder of 3,000 text files of 20 KB on average (from 2 to 60 KB,
// each its own prose: Markdown, plain text, CSV and HTML): the whole read
// (walk, text, chunks, details) and the signature that decides whether to
// read at all. Both run on the index's worker thread in the app. Before each
// read the files are dropped from the page cache, as a folder not read since
// the last start is. Goal: a read under 10 s on 2 cores. The peak resident
// size of the process is reported with it.
//
// The signature has no cap on the files it looks at, so its cost grows with
// the folder: 10,000 and 100,000 small files (100 to a folder, as a notes
// tree or a project with its packages is), beside GNU find listing the
// same tree with each file's date and size, the same directory reads and
// one stat per file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <chrono>
#include <string>
#include <vector>

#include "alternate.h"
#include "core/watched_folders.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 3000;

// A pronounceable word from a number.
std::string word(std::uint32_t n) {
  static const char* consonants = "bcdfghjklmnprstvz";
  static const char* vowels = "aeiou";
  std::string w;
  do {
    w += consonants[n % 17];
    n /= 17;
    w += vowels[n % 5];
    n /= 5;
  } while (n > 0);
  return w;
}

// A file's text: sentences of Zipf-distributed words in paragraphs, dressed
// as its kind of file.
std::string fileText(std::mt19937_64& random, std::size_t size, const std::string& extension) {
  static std::discrete_distribution<std::uint32_t> pick = [] {
    std::vector<double> weights(20000);
    for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = 1.0 / static_cast<double>(i + 1);
    return std::discrete_distribution<std::uint32_t>(weights.begin(), weights.end());
  }();
  std::uniform_int_distribution<int> sentence(5, 25), paragraph(2, 8);
  std::string out = extension == "html" ? "<html><body>\n" : extension == "md" ? "# " + word(pick(random)) + "\n\n" : "";
  while (out.size() < size) {
    if (extension == "html") out += "<p>";
    for (int s = paragraph(random); s > 0; --s) {
      for (int w = sentence(random); w > 0; --w) {
        out += word(pick(random));
        out += extension == "csv" ? ',' : ' ';
      }
      out.back() = extension == "csv" ? '\n' : '.';
      if (extension != "csv") out += ' ';
    }
    out += extension == "html" ? "</p>\n" : "\n\n";
  }
  if (extension == "html") out += "</body></html>\n";
  return out;
}

// Made once per process and removed at exit; every file written through to
// the disk, so that its pages can be dropped from the cache.
const std::vector<std::string>& files();
const std::string& folder() {
  // Never destroyed: the exit handler that removes the folder runs after
  // the destructors of statics made before it was registered.
  static const std::string* path = [] {
    std::string pattern = (fs::temp_directory_path() / "velmo-bench-folder-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return new std::string(pattern);
  }();
  static const bool removedAtExit = [] {
    std::atexit([] { fs::remove_all(*path); });
    return true;
  }();
  (void)removedAtExit;
  return *path;
}
const std::vector<std::string>& files() {
  static const std::vector<std::string> list = [] {
    std::vector<std::string> out;
    std::mt19937_64 random(5);
    std::uniform_int_distribution<std::size_t> size(2 * 1024, 38 * 1024);  // 20 KB on average
    static const char* kinds[] = {"md", "md", "txt", "txt", "csv", "html"};
    for (int i = 0; i < kFiles; ++i) {
      const std::string extension = kinds[i % 6];
      const fs::path sub = fs::path(folder()) / ("project-" + std::to_string(i / 100));
      fs::create_directories(sub);
      const std::string path = (sub / ("note-" + std::to_string(i) + "." + extension)).string();
      std::size_t bytes = size(random);
      if (i % 50 == 0) bytes = 60 * 1024;
      std::ofstream(path, std::ios::binary) << fileText(random, bytes, extension);
      out.push_back(path);
    }
    for (const std::string& path : out) {
      const int fd = ::open(path.c_str(), O_RDONLY);
      if (fd >= 0) {
        ::fdatasync(fd);
        ::close(fd);
      }
    }
    return out;
  }();
  return list;
}

// Drops the files' pages from the page cache (they are clean: written through).
void dropFromCache() {
  for (const std::string& path : files()) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) continue;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

double peakResidentMB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_ReadThreeThousandFiles(benchmark::State& state) {
  files();
  const std::vector<std::string> folders = {folder()};
  std::size_t passages = 0;
  for (auto _ : state) {
    state.PauseTiming();
    dropFromCache();
    state.ResumeTiming();
    const auto reading = velmo::WatchedFolders::read(folders);
    passages = reading.passages.size();
    if (reading.fileCount != kFiles) state.SkipWithError("not every file was read");
    benchmark::DoNotOptimize(passages);
  }
  state.counters["passages"] = static_cast<double>(passages);
  state.counters["peak_rss_MB"] = peakResidentMB();
}
BENCHMARK(BM_ReadThreeThousandFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SignatureOfThreeThousandFiles(benchmark::State& state) {
  files();
  const std::vector<std::string> folders = {folder()};
  for (auto _ : state) benchmark::DoNotOptimize(velmo::WatchedFolders::signature(folders));
}
BENCHMARK(BM_SignatureOfThreeThousandFiles)->Unit(benchmark::kMillisecond);

// A tree of `count` small Markdown files, 100 to a folder, made once per size.
const std::string& smallFileTree(int count) {
  static std::map<int, std::string> trees;
  auto& tree = trees[count];
  if (!tree.empty()) return tree;
  tree = velmo::bench::scratchFolder("velmo-bench-signature");
  for (int i = 0; i < count; ++i) {
    const fs::path sub = fs::path(tree) / ("folder-" + std::to_string(i / 100));
    if (i % 100 == 0) fs::create_directories(sub);
    std::ofstream(sub / ("note-" + std::to_string(i) + ".md")) << "note " << i;
  }
  return tree;
}

void BM_SignatureGrowsWithTheFiles(benchmark::State& state) {
  const std::string& tree = smallFileTree(static_cast<int>(state.range(0)));
  const std::vector<std::string> folders = {tree};
  velmo::WatchedFolders::signature(folders);  // the tree's metadata in the cache, as after the first refresh
  for (auto _ : state) {
    const auto figures = velmo::bench::alternate(
        5,
        [&] {
          const auto start = std::chrono::steady_clock::now();
          benchmark::DoNotOptimize(velmo::WatchedFolders::signature(folders));
          return velmo::bench::secondsSince(start);
        },
        [&] {
          const std::string command = "find '" + tree + "' -type f -printf '%p %T@ %s\\n' > /dev/null";
          const auto start = std::chrono::steady_clock::now();
          const int status = std::system(command.c_str());
          return status == 0 ? velmo::bench::secondsSince(start) : -1.0;
        });
    velmo::bench::report(state, figures, "find");
  }
}
BENCHMARK(BM_SignatureGrowsWithTheFiles)->Arg(10'000)->Arg(100'000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
