// How a benchmark executable ends: the benchmarks asked for run and are
// reported as usual, and the process exits with 1 when any of them ended in
// an error (State::SkipWithError), also a single repetition among several
// whose aggregates alone are shown; a run that finished exits with 0. A
// figure from a run that broke off must not pass for a measurement.
//
// Every benchmark executable links this: SkipWithError is wrapped at link
// time (--wrap) so that an error is noted wherever it is raised.
#pragma once

namespace velmo::bench {

// Whether a benchmark of this process has ended in an error so far.
bool anyFailed();

// After benchmark::Initialize: runs the benchmarks the command line asks for,
// shuts the library down and gives the exit status (1 when one failed).
int runSpecified();

}  // namespace velmo::bench
