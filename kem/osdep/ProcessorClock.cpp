// ProcessorClock: the counter's feature bits through cpuid, the kernel's clock source from sysfs,
// the clocks through clock_gettime and the barrier through membarrier.
#include "kem/osdep/ProcessorClock.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/membarrier.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace ox {
namespace kem {
namespace osdep {

namespace {

// Leaf 0x80000000 reports the highest extended leaf, so it is asked first: a processor whose
// answer is below 0x80000007 has no such leaf to read. Targets other than x86 answer false, which
// matches ReadProcessorCounter returning 0 there.
bool CounterIsInvariant() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    unsigned int eax = 0;
    unsigned int ebx = 0;
    unsigned int ecx = 0;
    unsigned int edx = 0;
    if (__get_cpuid(0x80000000u, &eax, &ebx, &ecx, &edx) == 0 || eax < 0x80000007u) {
        return false;
    }
    if (__get_cpuid(0x80000007u, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    return (edx & (1u << 8)) != 0;  // invariant TSC
#else
    return false;
#endif
}

// A failed open or read counts as "not the counter", so a system without sysfs falls back to the
// monotonic clock. The read leaves the last byte of the zeroed buffer untouched, which keeps the
// text NUL-terminated.
bool KernelClockSourceIsCounter() noexcept {
    const int fd = open("/sys/devices/system/clocksource/clocksource0/current_clocksource",
                        O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char text[32] = {};
    ssize_t got = -1;
    do {
        got = read(fd, text, sizeof text - 1);
    } while (got < 0 && errno == EINTR);
    close(fd);
    // Accepts "tsc" alone or followed by a newline; a longer name such as "tsc-early" is refused
    // because its fourth character is '-'.
    return got >= 3 && strncmp(text, "tsc", 3) == 0 && (got == 3 || text[3] == '\n');
}

int64_t Nanoseconds(const timespec& t) noexcept {
    // Widened before the multiplication, so a 32-bit time_t cannot overflow: 2 s and 5 ns give
    // 2000000005.
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The unit follows the flag, counter ticks or nanoseconds, so only readings taken with the same
// flag may be subtracted.
uint64_t StampTicks(bool counter) noexcept {
    if (counter) {
        return ReadProcessorCounter();
    }
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(Nanoseconds(now));
}

long Membarrier(int command) noexcept {
    return syscall(SYS_membarrier, command, 0, 0);
}

}  // namespace

bool ProcessorCounterIsClock() noexcept {
    static const bool isClock = CounterIsInvariant() && KernelClockSourceIsCounter();
    return isClock;
}

ClockReading ReadClocksTogether(bool counter) noexcept {
    ClockReading best = {};
    // The tightest of a few tries: an interrupt between the reads widens one of them.
    for (int attempt = 0; attempt < 4; ++attempt) {
        timespec real;
        timespec monotonic;
        const uint64_t before = StampTicks(counter);
        clock_gettime(CLOCK_REALTIME, &real);
        clock_gettime(CLOCK_MONOTONIC, &monotonic);
        const uint64_t after = StampTicks(counter);
        const uint64_t spread = after - before;
        // The first attempt is taken unconditionally, since the zeroed best.spread could never be
        // beaten.
        if (attempt == 0 || spread < best.spread) {
            // With before 1000 and after 1080 the spread is 80 and ticks 1040, at most 40 from
            // either read. Adding half the spread avoids the overflow that before + after could
            // meet.
            best.ticks = before + spread / 2;
            best.spread = spread;
            best.realSeconds = static_cast<int64_t>(real.tv_sec);
            best.realNanoseconds = real.tv_nsec;
            best.monotonicNanoseconds = Nanoseconds(monotonic);
        }
    }
    return best;
}

bool RegisterProcessMemoryBarrier() noexcept {
    // The kernel refuses the private expedited barrier to a process that has not registered, so
    // ProcessMemoryBarrier goes through here first.
    static const bool registered = Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
    return registered;
}

bool ProcessMemoryBarrier() noexcept {
    return RegisterProcessMemoryBarrier() && Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0;
}

}  // namespace osdep
}  // namespace kem
}  // namespace ox
