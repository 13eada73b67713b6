// Calibration of the time-stamp counter.
#include "TscTiming.h"

#include <algorithm>
#include <vector>

namespace bench {

TickScale Calibrate() {
    TickScale scale;
    const double s0 = MonotonicSeconds();
    const uint64_t t0 = TicksBegin();
    while (MonotonicSeconds() - s0 < 0.2) {
    }
    const double s1 = MonotonicSeconds();
    const uint64_t t1 = TicksEnd();
    // The elapsed seconds become nanoseconds first: 600,000,000 ticks over 0.2 s give 6e8 / 2e8 =
    // 3 ticks per nanosecond.
    scale.ticksPerNs = static_cast<double>(t1 - t0) / ((s1 - s0) * 1e9);
    std::vector<uint64_t> empty(20000);
    for (uint64_t& e : empty) {
        const uint64_t a = TicksBegin();
        const uint64_t b = TicksEnd();
        e = b - a;
    }
    std::sort(empty.begin(), empty.end());
    // Element 10,000 of the sorted samples, the median, so that a few pairs stretched by an
    // interrupt don't raise the overhead as they would a mean.
    scale.overhead = empty[empty.size() / 2];
    return scale;
}

}  // namespace bench
