// SleepMilliseconds: a relative clock_nanosleep on the monotonic clock that sleeps on for the
// remaining time whenever a signal interrupts it.
#include "kem/osdep/SleepMilliseconds.h"

#include <errno.h>
#include <time.h>

namespace ox {
namespace kem {
namespace osdep {

void SleepMilliseconds(uint32_t ms) {
    if (ms == 0) {
        return;
    }
    timespec request;
    request.tv_sec = static_cast<time_t>(ms / 1000);
    request.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    timespec remaining;
    // clock_nanosleep returns the error number instead of setting errno.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &request, &remaining) == EINTR) {
        request = remaining;
    }
}

}  // namespace osdep
}  // namespace kem
}  // namespace ox
