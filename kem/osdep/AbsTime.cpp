// Operations on AbsTime: the clock, addition with carry, the fraction as a double and rounding to
// whole seconds. Stateless; any thread; raises nothing.
#include "kem/osdep/AbsTime.h"

#include <math.h>
#include <time.h>

namespace ox {
namespace kem {

AbsTime operator+(const AbsTime& a, const AbsTime& b) {
    AbsTime sum;
    sum.fraction = a.fraction + b.fraction;
    const uint64_t carry = sum.fraction < a.fraction ? 1 : 0;
    sum.seconds = static_cast<int64_t>(static_cast<uint64_t>(a.seconds) +
                                       static_cast<uint64_t>(b.seconds) + carry);
    return sum;
}

namespace osdep {

AbsTime AbsTimeFromUnixTime(int64_t seconds, int64_t nanoseconds) {
    if (nanoseconds < 0) {
        nanoseconds = 0;
    } else if (nanoseconds > 999999999) {
        nanoseconds = 999999999;
    }
    // The double is below 1, so scaling it by 2^64 is exact and stays below 2^64; the conversion
    // to an integer then drops what lies below 2^-64 s.
    const double fraction = static_cast<double>(nanoseconds) / 1e9;
    const AbsTime fractionPart = {static_cast<uint64_t>(ldexp(fraction, 64)), 0};
    const AbsTime wholePart = {0, seconds};
    return wholePart + fractionPart + AbsTimeFromSeconds(kUnixEpochOffsetSeconds);
}

AbsTime GetCurrentAbsTime() {
    struct timespec now = {0, 0};
    clock_gettime(CLOCK_REALTIME, &now);
    return AbsTimeFromUnixTime(now.tv_sec, now.tv_nsec);
}

double FractionAsDouble(const AbsTime& t) {
    // Converting the 64-bit word rounds it to the nearest double; the scaling by 2^-64 is exact.
    const double value = static_cast<double>(t.fraction) * 0x1p-64;
    if (value >= 1.0 || 1.0 - value <= 0x1p-52) {
        return 0.0;
    }
    return value;
}

int64_t ToWholeSeconds(const AbsTime& t, Rounding rounding) {
    const uint64_t kHalf = UINT64_C(1) << 63;
    if (t.fraction == 0) {
        return t.seconds;
    }
    if (t.seconds >= 0) {
        // Toward zero drops the fraction; the dropped part is the fraction itself.
        int64_t whole = t.seconds;
        if (rounding == Rounding::kNearestEven &&
            (t.fraction > kHalf || (t.fraction == kHalf && (whole & 1) != 0))) {
            whole = whole == INT64_MAX ? INT64_MAX : whole + 1;
        }
        return whole;
    }
    // Negative with a fraction: toward zero is one second up; the dropped part, below zero, has
    // the magnitude 2^64 - fraction.
    int64_t whole = t.seconds + 1;
    const uint64_t dropped = 0 - t.fraction;
    if (rounding == Rounding::kNearestEven &&
        (dropped > kHalf || (dropped == kHalf && (whole & 1) != 0))) {
        whole -= 1;
    }
    return whole;
}

}  // namespace osdep
}  // namespace kem
}  // namespace ox
