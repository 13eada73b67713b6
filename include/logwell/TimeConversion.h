// TimeConversion: the clock reading a client stamps on a block. AbsTimeFromTimespec converts a
// CLOCK_REALTIME reading exactly as the library converts its own, so that the times of a client's
// lines and of the engine's own lines (header, footer, overflow) compare as equal readings would.
// Needs only the C library; any thread may call these.
#ifndef LOGWELL_TIMECONVERSION_H
#define LOGWELL_TIMECONVERSION_H

#include <stdint.h>
#include <time.h>

#include "logwell/AbsTime.h"

namespace ox {
namespace logwell {

// The time t (seconds and nanoseconds since 1970-01-01 00:00:00 UTC, as clock_gettime gives it) as
// an AbsTime: the nanoseconds go through the double nanoseconds / 1e9, whose 53 significant bits
// become the 64-bit binary fraction (truncated below 2^-64 s). Nanoseconds outside [0, 1e9) are
// clamped into it.
inline kem::AbsTime AbsTimeFromTimespec(const timespec& t) noexcept {
    long nanoseconds = t.tv_nsec;
    if (nanoseconds < 0) {
        nanoseconds = 0;
    } else if (nanoseconds > 999999999) {
        nanoseconds = 999999999;
    }
    const double fraction = static_cast<double>(nanoseconds) / 1e9;
    kem::AbsTime time;
    // fraction < 1, so scaling by 2^64 is exact and stays below 2^64.
    time.fraction = static_cast<uint64_t>(fraction * 18446744073709551616.0);
    time.seconds = static_cast<int64_t>(static_cast<uint64_t>(t.tv_sec) +
                                        static_cast<uint64_t>(kem::kUnixEpochOffsetSeconds));
    return time;
}

// The current time of CLOCK_REALTIME as an AbsTime.
inline kem::AbsTime CurrentAbsTime() noexcept {
    timespec now = {0, 0};
    clock_gettime(CLOCK_REALTIME, &now);
    return AbsTimeFromTimespec(now);
}

}  // namespace logwell
}  // namespace ox

#endif
