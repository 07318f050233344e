// The calculator runs on every keystroke of the command palette: time it on
// 10,000 lines as they appear while queries are typed one character at a time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/quick_answers.h"

namespace {

const std::vector<std::string>& typedLines() {
  static const std::vector<std::string> lines = [] {
    const std::vector<std::string> queries = {
        "open terminal",         "2+2*3",                  "15% of 80",
        "timer 10 min for pasta", "5 km to miles",         "sqrt(16)+round(2.5)",
        "summarize this page",   "(1+2)*(3+4)/5^2",        "3,5 * 2 - 1,25",
        "what's on my calendar", "100 f in c",             "=1200/12",
        "note buy milk",         "2^3^2 - -4 % 3",         "translate to german",
        "log(1000)+ln(e)",       "1 000 + 250 \u00D7 4",   "café near me",
        "50% of 3+4",            "sin(pi/2)*cos(0)",
    };
    std::vector<std::string> out;
    for (std::size_t q = 0; out.size() < 10000; ++q) {
      const std::string& query = queries[q % queries.size()];
      for (std::size_t n = 1; n <= query.size() && out.size() < 10000; ++n) {
        // Keep prefixes on UTF-8 character boundaries.
        if (n < query.size() && (static_cast<unsigned char>(query[n]) & 0xC0) == 0x80) continue;
        out.push_back(query.substr(0, n));
      }
    }
    return out;
  }();
  return lines;
}

void BM_CalculateTypedLines(benchmark::State& state) {
  const auto& lines = typedLines();
  std::size_t answered = 0;
  for (auto _ : state) {
    for (const auto& line : lines) {
      auto value = velmo::QuickAnswers::calculate(line);
      answered += value.has_value();
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
  // Seconds per line, printed with an SI prefix ("265n" is 265 ns).
  state.counters["time_per_line"] = benchmark::Counter(static_cast<double>(lines.size()),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
  state.counters["answered"] = static_cast<double>(answered) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CalculateTypedLines)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The median over lines of one line's time, for the typical keystroke.
void BM_CalculateMedianLine(benchmark::State& state) {
  const auto& lines = typedLines();
  std::vector<double> micros(lines.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const auto start = std::chrono::steady_clock::now();
      auto value = velmo::QuickAnswers::calculate(lines[i]);
      benchmark::DoNotOptimize(value);
      micros[i] = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    }
  }
  std::nth_element(micros.begin(), micros.begin() + static_cast<std::ptrdiff_t>(micros.size() / 2), micros.end());
  state.counters["median_line_us"] = micros[micros.size() / 2];
  state.counters["max_line_us"] = *std::max_element(micros.begin(), micros.end());
}
BENCHMARK(BM_CalculateMedianLine)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

namespace {

// Lines the palette may be handed whole (a paste): each recogniser on 2,000
// characters that a backtracking matcher took seconds over.
const std::string& hostileLine(int kind) {
  static const std::string lines[] = {
      "1 a to" + std::string(1994, ' ') + "!",
      "timer " + std::string(1994, '7'),
      "1 " + [] {
        std::string s;
        while (s.size() < 1990) s += "to m ";
        return s;
      }() + "!",
      "5 km" + std::string(1000, ' ') + "to" + std::string(990, ' ') + "miles",
  };
  return lines[kind];
}

void BM_AnswerLongLine(benchmark::State& state) {
  const std::string& line = hostileLine(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto calculation = velmo::QuickAnswers::calculate(line);
    auto conversion = velmo::QuickAnswers::convert(line);
    auto timer = velmo::QuickAnswers::timer(line);
    benchmark::DoNotOptimize(calculation);
    benchmark::DoNotOptimize(conversion);
    benchmark::DoNotOptimize(timer);
  }
}
// 0: "1 a to", spaces, "!"; 1: a timer of digits; 2: many connectors; 3: a
// conversion with long gaps. All three recognisers on each.
BENCHMARK(BM_AnswerLongLine)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace
