// Side-by-side timing of our code and a named peer in the same run: the two
// sides take turns (which one goes first alternates each round), and each
// figure is the median of the rounds, so a burst of load from elsewhere on
// the machine lands on both sides alike rather than on whichever ran then.
// The one-minute load average is reported with the figures.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmo::bench {

inline double loadAverage() {
  double load = -1;
  if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(file, "%lf", &load) != 1) load = -1;
    std::fclose(file);
  }
  return load;
}

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// A side's run: the seconds of the work it stands for (it may time only
// part of what it does, as a peer's own transfer time does).
using Side = std::function<double()>;

// Runs `side` in a child forked for this one run, so that it starts from the
// same heap and page state as the other side's runs and leaves nothing
// behind; gives the child's figure, or a negative number when it failed.
inline double inOwnProcess(const Side& side) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::close(fds[0]);
    const double seconds = side();
    const bool written = ::write(fds[1], &seconds, sizeof seconds) == static_cast<ssize_t>(sizeof seconds);
    ::_exit(written ? 0 : 1);
  }
  ::close(fds[1]);
  double seconds = -1;
  if (::read(fds[0], &seconds, sizeof seconds) != static_cast<ssize_t>(sizeof seconds)) seconds = -1;
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// Runs this benchmark executable again as a fresh, small process with
// VELMO_BENCH_SIDE set to `side` (see runSideIfAsked), and gives what it
// printed, or nothing when it failed.
inline std::optional<std::string> sideOutput(const std::string& side) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::setenv("VELMO_BENCH_SIDE", side.c_str(), 1);
    ::execl("/proc/self/exe", "bench-side", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

// The seconds a side run by sideOutput() printed, or a negative number when
// it failed.
inline double inFreshProcess(const std::string& side) {
  const std::optional<std::string> text = sideOutput(side);
  if (!text) return -1;
  char* end = nullptr;
  const double seconds = std::strtod(text->c_str(), &end);
  return end != text->c_str() ? seconds : -1;
}

// In a process started by inFreshProcess: runs the side it was started for
// (from `sides`, by name), prints its seconds and exits; otherwise returns.
// Called before the benchmarks start (from a static object's constructor).
inline void runSideIfAsked(const std::vector<std::pair<std::string, Side>>& sides) {
  const char* asked = std::getenv("VELMO_BENCH_SIDE");
  if (!asked) return;
  for (const auto& [name, side] : sides) {
    if (name != asked) continue;
    std::printf("%.9f\n", side());
    std::fflush(stdout);
    std::exit(0);
  }
  std::exit(2);
}

// A side's run that gives several figures (seconds, megabytes...), in an
// order its benchmark knows.
using Figures = std::function<std::vector<double>()>;

// As runSideIfAsked, for sides that give several figures: prints them on
// one line.
inline void runFiguresIfAsked(const std::vector<std::pair<std::string, Figures>>& sides) {
  const char* asked = std::getenv("VELMO_BENCH_SIDE");
  if (!asked) return;
  for (const auto& [name, side] : sides) {
    if (name != asked) continue;
    for (const double figure : side()) std::printf("%.9f ", figure);
    std::printf("\n");
    std::fflush(stdout);
    std::exit(0);
  }
  std::exit(2);
}

// As inFreshProcess, for a side that gives several figures: all of them,
// or none when the run failed.
inline std::vector<double> figuresInFreshProcess(const std::string& side) {
  const std::optional<std::string> text = sideOutput(side);
  std::vector<double> figures;
  if (!text) return figures;
  const char* at = text->c_str();
  for (char* end = nullptr;; at = end) {
    const double figure = std::strtod(at, &end);
    if (end == at) break;
    figures.push_back(figure);
  }
  return figures;
}

struct Alternated {
  std::vector<double> ours, peer;  // seconds per round
  double loadBefore = 0, loadAfter = 0;
  bool failed = false;
};

inline Alternated alternate(int rounds, const Side& ours, const Side& peer, bool ownProcess = false) {
  Alternated out;
  out.loadBefore = loadAverage();
  auto run = [&](const Side& side, std::vector<double>& into) {
    const double seconds = ownProcess ? inOwnProcess(side) : side();
    if (seconds < 0) out.failed = true;
    into.push_back(seconds);
  };
  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) {
      run(ours, out.ours);
      run(peer, out.peer);
    } else {
      run(peer, out.peer);
      run(ours, out.ours);
    }
  }
  out.loadAfter = loadAverage();
  return out;
}

// The medians in milliseconds, their ratio (ours over the peer's) and the
// load, as the benchmark's counters.
inline void report(benchmark::State& state, const Alternated& figures, const std::string& peerName) {
  if (figures.failed) state.SkipWithError("a run failed");
  const double ours = median(figures.ours), peer = median(figures.peer);
  state.counters["ours_ms"] = ours * 1e3;
  state.counters[peerName + "_ms"] = peer * 1e3;
  state.counters["ratio"] = peer > 0 ? ours / peer : 0;
  state.counters["rounds"] = static_cast<double>(figures.ours.size());
  state.counters["load1"] = std::max(figures.loadBefore, figures.loadAfter);
}

inline double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace velmo::bench
