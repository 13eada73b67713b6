// Timing for the benchmark programs: the time-stamp counter read with the fences that keep the
// timed work between the two reads, its calibration against the monotonic clock, and the clocks
// in seconds. Any thread may use them.
#ifndef OX_BENCH_TSCTIMING_H
#define OX_BENCH_TSCTIMING_H

#include <stdint.h>
#include <time.h>
#include <x86intrin.h>

namespace bench {

inline uint64_t TicksBegin() {
    _mm_lfence();
    const uint64_t t = __rdtsc();
    _mm_lfence();
    return t;
}

inline uint64_t TicksEnd() {
    unsigned int aux;
    const uint64_t t = __rdtscp(&aux);
    _mm_lfence();
    return t;
}

inline double MonotonicSeconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

inline double CpuSeconds(clockid_t clock) {
    timespec now;
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Time-stamp counter ticks per nanosecond and the ticks that an empty timed section takes.
struct TickScale {
    double ticksPerNs = 1.0;
    uint64_t overhead = 0;
};

// Measures both, in about 0.2 s.
TickScale Calibrate();

}  // namespace bench

#endif
