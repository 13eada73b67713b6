// MonotonicClock: CLOCK_MONOTONIC through clock_gettime (answered without a system call on Linux)
// and a relative clock_nanosleep on the same clock.
#include "kem/osdep/MonotonicClock.h"

#include <sched.h>
#include <time.h>

namespace ox {
namespace kem {
namespace osdep {

int64_t MonotonicNanoseconds() noexcept {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void SleepMicroseconds(int64_t us) noexcept {
    if (us <= 0) {
        return;
    }
    timespec interval;
    interval.tv_sec = static_cast<time_t>(us / 1000000);
    interval.tv_nsec = static_cast<long>(us % 1000000) * 1000L;
    clock_nanosleep(CLOCK_MONOTONIC, 0, &interval, nullptr);
}

void YieldProcessor() noexcept {
    sched_yield();
}

}  // namespace osdep
}  // namespace kem
}  // namespace ox
