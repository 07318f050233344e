// Reading web pages as text: an ordinary page and hostile ones of the 8 MB
// that read_link accepts, made of openings that never close.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "core/web_text.h"

namespace {

constexpr std::size_t kPageBytes = 8'000'000 - 1;

std::string repeated(std::string_view piece) {
  std::string out;
  out.reserve(kPageBytes + piece.size());
  while (out.size() + piece.size() <= kPageBytes) out += piece;
  return out;
}

const std::string& page(int kind) {
  static const std::string pages[] = {
      repeated("<div class=\"post\"><h2>Title &amp; more</h2><p>Some text with a <a href=\"/x\">link</a> and "
               "&#x41;&#65; references.</p><script>var a = 1 < 2;</script><ul><li>one</li><li>two</li></ul>"
               "<table><tr><td>1</td><td>2</td></tr></table><!-- note --></div>\n"),
      repeated("<a "),
      repeated("<script "),
      repeated("<title>"),
      repeated("&#x"),
  };
  return pages[kind];
}

void BM_ExtractEightMegabytes(benchmark::State& state) {
  const std::string& html = page(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto result = velmo::WebText::extract(html);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(html.size()));
}
// 0: an ordinary page; 1: "<a "; 2: "<script "; 3: "<title>"; 4: "&#x".
BENCHMARK(BM_ExtractEightMegabytes)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace
