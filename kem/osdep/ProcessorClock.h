// ProcessorClock: the processor's time-stamp counter as the clock that stamps the moment a message
// is submitted, and what the writer needs to turn its readings into wall-clock time.
//
// The counter is used only where it is a clock: the processor says it is invariant (it runs at one
// rate in every power and frequency state) and the kernel keeps it as its clock source (the kernel
// checked that the counters of all processors agree, and did not find it unstable). Otherwise the
// monotonic clock in nanoseconds stands in. Reading the counter is one instruction, no system call.
//
// Also the process-wide memory barrier that lets one rarely-run thread (the writer, before it
// blocks) order itself against every other thread of the process without those threads paying a
// fence on their frequent path.
//
// Any thread may call everything; nothing raises or allocates.
#ifndef OX_KEM_OSDEP_PROCESSORCLOCK_H
#define OX_KEM_OSDEP_PROCESSORCLOCK_H

#include <stdint.h>

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace ox {
namespace kem {
namespace osdep {

// True when the time-stamp counter is invariant and the kernel's clock source; decided once per
// process from the processor's feature bits and the kernel's current clock source.
bool ProcessorCounterIsClock() noexcept;

// The time-stamp counter (meaningful only where ProcessorCounterIsClock says so), read in program
// order: after every instruction before it has completed, and before any after it begins, so that
// a reading taken after another thread's atomic operation was seen is never older than that
// thread's reading before it (the processor would otherwise read the counter early or late).
inline uint64_t ReadProcessorCounter() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    std::atomic_signal_fence(std::memory_order_seq_cst);
    _mm_lfence();
    const uint64_t ticks = __rdtsc();
    _mm_lfence();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return ticks;
#else
    return 0;
#endif
}

// A full fence of the processor: stores before it are visible to every thread before loads after
// it are done (the store-load order that acquire and release do not give).
inline void FullMemoryFence() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("mfence" ::: "memory");
#else
    __sync_synchronize();
#endif
}

// One reading of the stamp clock (the counter, or the monotonic clock's nanoseconds) taken as
// close as possible to one reading of the real-time clock and of the monotonic clock.
struct ClockReading {
    uint64_t ticks;       // the stamp clock, midway between two reads around the others
    uint64_t spread;      // ticks between those two reads: the reading's uncertainty
    int64_t realSeconds;  // CLOCK_REALTIME
    int64_t realNanoseconds;
    int64_t monotonicNanoseconds;  // CLOCK_MONOTONIC
};
ClockReading ReadClocksTogether(bool counter) noexcept;

// Registers the process for ProcessMemoryBarrier; true when the kernel offers it. Once per process
// is enough; later calls answer the first one's result.
bool RegisterProcessMemoryBarrier() noexcept;
// A full memory barrier on every running thread of the process (registered first); false when the
// kernel refused, in which case nothing is ordered and the callers must fence themselves.
bool ProcessMemoryBarrier() noexcept;

}  // namespace osdep
}  // namespace kem
}  // namespace ox

#endif
