// Scenarios: what one configuration of the side-by-side program measures, in a child process of
// its own (options load once per process): bursts, saturation and end-to-end throughput through
// any logger of Loggers.h, the writer's fprintf floor, and an idle engine. RunChild runs the one
// its arguments name and prints what it measured as "key value" lines on standard output.
//
// Figures: calling-thread latency per message (the client's whole work, timed with the time-stamp
// counter, its own overhead subtracted); end-to-end throughput and the context switches per line;
// the writer's CPU time per line; peak resident memory in saturation; the CPU time of an idle
// engine's threads; and allocations per message on the calling threads after warm-up
// (AllocationCounting.h).
#ifndef OX_BENCH_SCENARIOS_H
#define OX_BENCH_SCENARIOS_H

#include <string>

namespace bench {

// argv[1] is "--child", then SCENARIO LOGGER THREADS COUNT: scenario bursts, saturation,
// throughput, idle or floor; the logger a kind of MakeLogger (Loggers.h), with the library to
// load for Logwell. Returns the exit status (2 for arguments it does not know).
int RunChild(int argc, char** argv, const std::string& library);

}  // namespace bench

#endif
