// The monotonic clock: see MonotonicClock.h.
#include "kem/osdep/MonotonicClock.h"

#include <time.h>

namespace ox {
namespace kem {
namespace osdep {

int64_t MonotonicMicroseconds() noexcept {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace osdep
}  // namespace kem
}  // namespace ox
