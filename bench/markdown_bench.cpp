// Markdown blocks of a 20,000-character answer: one parse, and the re-parse of
// the growing answer after each of 2,000 small deltas, as a streaming view does.
#include <benchmark/benchmark.h>

#include <string>

#include "core/markdown.h"

namespace {

// A model-like answer: headings, paragraphs with inline syntax, lists with
// continuation lines, quotes, code and rules.
const std::string& answer() {
  static const std::string text = [] {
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
    for (int i = 0; s.size() < 20000; ++i) {
      std::string part = section;
      part.replace(part.find('%'), 1, std::to_string(i + 1));
      s += part;
    }
    s.resize(20000);
    return s;
  }();
  return text;
}

void BM_MarkdownParseOnce(benchmark::State& state) {
  const std::string& text = answer();
  for (auto _ : state) {
    auto blocks = velmo::MarkdownParser::blocks(text);
    benchmark::DoNotOptimize(blocks);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_MarkdownParseOnce)->Unit(benchmark::kMicrosecond);

// The whole stream: 2,000 deltas of 10 characters, one full parse after each.
void BM_MarkdownStreamingReparse(benchmark::State& state) {
  const std::string& text = answer();
  constexpr std::size_t deltas = 2000;
  const std::size_t step = text.size() / deltas;
  for (auto _ : state) {
    for (std::size_t n = 1; n <= deltas; ++n) {
      auto blocks = velmo::MarkdownParser::blocks(std::string_view(text).substr(0, n * step));
      benchmark::DoNotOptimize(blocks);
    }
  }
}
BENCHMARK(BM_MarkdownStreamingReparse)->Unit(benchmark::kMillisecond);

}  // namespace
