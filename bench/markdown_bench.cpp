// Markdown blocks of answers of 2,000, 20,000 and 80,000 characters: one
// parse, and the re-parse of the growing answer after each of 2,000 small
// deltas, as a streaming view does. BM_ParseAgainstMd4c sets one parse
// beside md4c's parse of the same text (blocks and inlines, callbacks that
// do nothing); each run in a fresh, small process of its own (so that
// neither inherits a heap the other grew), the two alternating, medians of
// 15 rounds. Goal: ≤ 2× md4c at 80k.
#include <benchmark/benchmark.h>
#include <md4c.h>

#include <chrono>
#include <map>
#include <string>

#include "alternate.h"
#include "core/markdown.h"

namespace {

// A model-like answer: headings, paragraphs with inline syntax, lists with
// continuation lines, quotes, code and rules.
const std::string& answer(std::size_t size) {
  static std::map<std::size_t, std::string> made;
  std::string& text = made[size];
  if (text.empty()) text = [size] {
    const std::string section =
        "## Step %\n"
        "Here is what changes in this part, with **bold**, `code` and a [link](https://example.org/a/b).\n"
        "The second line of the paragraph keeps going for a while to look like prose.\n"
        "\n"
        "1. Open the settings file\n"
        "2. Change the value of `timeout` to 30\n"
        "   and save it\n"
        "- a bullet point\n"
        "- another one with *emphasis*\n"
        "\n"
        "> Note: back up the file first.\n"
        "> It is easy to lose work.\n"
        "\n"
        "```python\n"
        "def main():\n"
        "    print(\"hello\")  # greet\n"
        "```\n"
        "---\n";
    std::string s;
    for (int i = 0; s.size() < size; ++i) {
      std::string part = section;
      part.replace(part.find('%'), 1, std::to_string(i + 1));
      s += part;
    }
    s.resize(size);
    return s;
  }();
  return text;
}

std::size_t size(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)); }

void BM_MarkdownParseOnce(benchmark::State& state) {
  const std::string& text = answer(size(state));
  for (auto _ : state) {
    auto blocks = velmo::MarkdownParser::blocks(text);
    benchmark::DoNotOptimize(blocks);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_MarkdownParseOnce)->Arg(2000)->Arg(20000)->Arg(80000)->Unit(benchmark::kMicrosecond);

// The whole stream: 2,000 deltas of 10 characters, one full parse after each.
void BM_MarkdownStreamingReparse(benchmark::State& state) {
  const std::string& text = answer(size(state));
  constexpr std::size_t deltas = 2000;
  const std::size_t step = text.size() / deltas;
  for (auto _ : state) {
    for (std::size_t n = 1; n <= deltas; ++n) {
      auto blocks = velmo::MarkdownParser::blocks(std::string_view(text).substr(0, n * step));
      benchmark::DoNotOptimize(blocks);
    }
  }
}
BENCHMARK(BM_MarkdownStreamingReparse)->Arg(2000)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);

int md4cBlock(MD_BLOCKTYPE, void*, void* data) {
  ++*static_cast<std::size_t*>(data);
  return 0;
}
int md4cSpan(MD_SPANTYPE, void*, void*) { return 0; }
int md4cText(MD_TEXTTYPE, const MD_CHAR*, MD_SIZE, void*) { return 0; }

constexpr int kParses = 20;  // per process, timed from the first

// A side of BM_ParseAgainstMd4c, in a fresh process of its own: the library's
// one-time set-up done on a short answer, then the parses timed.
double oursInFreshProcess(std::size_t size) {
  const std::string& text = answer(size);
  benchmark::DoNotOptimize(velmo::MarkdownParser::blocks(answer(2000)));
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kParses; ++i) {
    auto blocks = velmo::MarkdownParser::blocks(text);
    benchmark::DoNotOptimize(blocks);
  }
  return velmo::bench::secondsSince(start) / kParses;
}
double md4cInFreshProcess(std::size_t size) {
  const std::string& text = answer(size);
  MD_PARSER parser{};
  parser.enter_block = parser.leave_block = md4cBlock;
  parser.enter_span = parser.leave_span = md4cSpan;
  parser.text = md4cText;
  std::size_t blocks = 0;
  md_parse(answer(2000).data(), 2000, &parser, &blocks);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kParses; ++i)
    if (md_parse(text.data(), static_cast<MD_SIZE>(text.size()), &parser, &blocks) != 0) return -1.0;
  benchmark::DoNotOptimize(blocks);
  return velmo::bench::secondsSince(start) / kParses;
}

const bool sidesRun = [] {
  std::vector<std::pair<std::string, velmo::bench::Side>> sides;
  for (std::size_t size : {2000, 20000, 80000}) {
    sides.emplace_back("ours-" + std::to_string(size), [size] { return oursInFreshProcess(size); });
    sides.emplace_back("md4c-" + std::to_string(size), [size] { return md4cInFreshProcess(size); });
  }
  velmo::bench::runSideIfAsked(sides);
  return true;
}();

void BM_ParseAgainstMd4c(benchmark::State& state) {
  const std::string size = std::to_string(state.range(0));
  auto ours = [&] { return velmo::bench::inFreshProcess("ours-" + size); };
  auto md4c = [&] { return velmo::bench::inFreshProcess("md4c-" + size); };
  for (auto _ : state) velmo::bench::report(state, velmo::bench::alternate(15, ours, md4c), "md4c");
}
BENCHMARK(BM_ParseAgainstMd4c)->Arg(2000)->Arg(20000)->Arg(80000)->Iterations(1)->UseRealTime()->Unit(
    benchmark::kMillisecond);

}  // namespace
