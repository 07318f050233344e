// "velmo --mcp" as a client sees it, through its pipes: the time from
// starting the process to the reply to the first "tools/list" (goal under
// 150 ms); the time from its start to its reply to "initialize" beside a
// Qt Core program that reads one line and answers it (alternated, medians of
// 15; goal at most 1.3 times the floor); and warm "search_velmo" calls on the 56k-chunk synthetic corpus of
// the local search benchmark, held as the documents of a watched folder
// (goal under 300 ms). The corpus is written to a temporary folder once per
// process; the server reads it, and the first search builds the index,
// before the timed calls.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/local_search.h"
#include "core/process.h"
#include "core/watched_folders.h"
#include "alternate.h"
#include "search_corpus.h"

namespace {

using namespace velmo;
namespace fs = std::filesystem;
using Seconds = process::Seconds;

std::string temporaryFolder(const char* name) {
  std::string pattern = (fs::temp_directory_path() / name).string() + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

// A home, data and settings folder whose watched folder is `watched`.
struct Place {
  std::string root;
  explicit Place(const std::string& watched) : root(temporaryFolder("velmo-bench-mcp")) {
    fs::create_directories(root + "/config/Velmo");
    std::ofstream(root + "/config/Velmo/defaults.json")
        << JSON::object({{"migratedFromZolt", true},
                         {"watchedFolders", watched.empty() ? JSON::emptyArray() : JSON::array({watched})}})
               .encodedString();
  }
  ~Place() { fs::remove_all(root); }
  std::vector<std::string> environment() const {
    return {"PATH=/usr/bin:/bin",       "HOME=" + root,
            "XDG_DATA_HOME=" + root + "/data", "XDG_CONFIG_HOME=" + root + "/config",
            "XDG_CACHE_HOME=" + root + "/cache", "LC_ALL=en_US.UTF-8",
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + root + "/no-bus"};
  }
};

class Server {
 public:
  explicit Server(const Place& place) {
    process::Options options;
    options.executable = VELMO_EXECUTABLE;
    options.arguments = {"--mcp"};
    options.environment = place.environment();
    child_ = process::Child::start(options);
  }
  ~Server() {
    child_->closeInput();
    child_->wait();
  }
  void send(const JSON& message) { child_->write(message.encodedString() + "\n"); }
  // The reply to `id`, skipping anything else.
  JSON reply(int id) {
    while (std::optional<std::string> line = child_->readLine({}, Seconds(600))) {
      JSON message = JSON::parse(*line);
      if (message["id"] == JSON(id)) return message;
    }
    throw std::runtime_error("the server ended without a reply");
  }
  std::string search(int id, const std::string& query) {
    send(JSON::object({{"jsonrpc", "2.0"},
                       {"id", id},
                       {"method", "tools/call"},
                       {"params", JSON::object({{"name", "search_velmo"},
                                                {"arguments", JSON::object({{"query", query}})}})}}));
    return reply(id)["result"]["content"].array()->front().stringOr("text");
  }

 private:
  std::unique_ptr<process::Child> child_;
};

void BM_StartToFirstToolsList(benchmark::State& state) {
  Place place("");
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto server = std::make_unique<Server>(place);
    server->send(JSON::object({{"jsonrpc", "2.0"},
                               {"id", 1},
                               {"method", "initialize"},
                               {"params", JSON::object({{"protocolVersion", "2025-06-18"}})}}));
    server->send(JSON::object({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}));
    server->send(JSON::object({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/list"}}));
    benchmark::DoNotOptimize(server->reply(2));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    server.reset();  // the end of input and the exit are not timed
  }
}
BENCHMARK(BM_StartToFirstToolsList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// From starting `executable` to reading its answer to `line`; the end of its
// input and its exit are not timed. Negative when it did not answer.
double startToAnswer(const std::string& executable, const std::vector<std::string>& arguments, const Place& place,
                     const std::string& line) {
  process::Options options;
  options.executable = executable;
  options.arguments = arguments;
  options.environment = place.environment();
  const auto start = std::chrono::steady_clock::now();
  auto child = process::Child::start(options);
  child->write(line + "\n");
  const std::optional<std::string> answer = child->readLine({}, Seconds(120));
  const double seconds = bench::secondsSince(start);
  child->closeInput();
  child->wait();
  return answer && answer->find("\"result\"") != std::string::npos ? seconds : -1;
}

void BM_InitializeReplyVsQtCoreFloor(benchmark::State& state) {
  Place place("");
  const std::string initialize = JSON::object({{"jsonrpc", "2.0"},
                                               {"id", 1},
                                               {"method", "initialize"},
                                               {"params", JSON::object({{"protocolVersion", "2025-06-18"}})}})
                                     .encodedString();
  for (auto _ : state) {
    const bench::Alternated figures = bench::alternate(
        15, [&] { return startToAnswer(VELMO_EXECUTABLE, {"--mcp"}, place, initialize); },
        [&] { return startToAnswer(VELMO_QTCORE_PEER, {}, place, initialize); });
    bench::report(state, figures, "qtcore_floor");
  }
}
BENCHMARK(BM_InitializeReplyVsQtCoreFloor)->Iterations(1)->Unit(benchmark::kMillisecond);

// The corpus as documents: each chunk a paragraph, cut at a word to the
// 1,200 characters of a passage so that it stays one passage (the corpus is
// ASCII: bytes are characters); 19 per file keeps the folder within the
// 3,000 documents a read takes in.
struct Documents {
  std::string folder;
  std::size_t passages = 0;
  Documents() : folder(temporaryFolder("velmo-bench-corpus")) {
    const auto& entries = bench::corpus(56000).entries;
    constexpr std::size_t perFile = 19;
    for (std::size_t first = 0; first < entries.size(); first += perFile) {
      std::string text;
      for (std::size_t i = first; i < std::min(entries.size(), first + perFile); ++i) {
        std::string paragraph = entries[i].text;
        if (paragraph.size() > WatchedFolders::chunkSize)
          paragraph.resize(paragraph.rfind(' ', WatchedFolders::chunkSize));
        text += (text.empty() ? "" : "\n\n") + paragraph;
      }
      passages += WatchedFolders::chunks(text, WatchedFolders::chunkSize).size();
      std::ofstream(folder + "/note" + std::to_string(first / perFile) + ".md", std::ios::binary) << text;
    }
  }
  ~Documents() { fs::remove_all(folder); }
};

void BM_SearchWarm56k(benchmark::State& state) {
  Documents documents;
  Place place(documents.folder);
  Server server(place);
  const auto& queries = bench::corpus(56000).queries;
  int id = 10;
  // The folder is read in the background; then the first search builds the
  // index (and its meaning model), and one round of queries warms it.
  const auto readStart = std::chrono::steady_clock::now();
  // A passage found starts the answer with its kind's label.
  const std::string found = "[" + std::string(label(SearchKind::file)) + "] ";
  while (server.search(++id, queries[0]).rfind(found, 0) != 0) {
    if (std::chrono::steady_clock::now() - readStart > std::chrono::minutes(10)) {
      state.SkipWithError("the watched folder was not read in 10 minutes");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const double ready = std::chrono::duration<double>(std::chrono::steady_clock::now() - readStart).count();
  for (const auto& query : queries) server.search(++id, query);

  std::size_t i = 0, results = 0;
  for (auto _ : state) {
    const std::string text = server.search(++id, queries[i++ % queries.size()]);
    results += text.rfind("Nothing found", 0) == 0 ? 0 : 1;
  }
  state.counters["passages"] = static_cast<double>(documents.passages);
  state.counters["read_and_first_search_s"] = ready;
  state.counters["answered_with_results"] = static_cast<double>(results) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SearchWarm56k)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
