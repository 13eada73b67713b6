// Operations on AbsTime (logwell/AbsTime.h): reading the real-time clock, building times from whole
// seconds, addition with carry, the fraction as a double and rounding to whole seconds. All of them
// keep no state, raise nothing and may be called from any thread. Arithmetic is done on the words
// as unsigned or 128-bit numbers, so no input, however close to the limits of 64-bit seconds, is
// undefined behaviour; the seconds word wraps where the sum does not fit.
#ifndef OX_KEM_OSDEP_ABSTIME_H
#define OX_KEM_OSDEP_ABSTIME_H

#include <stdint.h>

#include "logwell/AbsTime.h"

namespace ox {
namespace kem {

// Adds the fraction words as unsigned numbers and carries into the sum of the seconds words. An
// overflow of the seconds word wraps (two's complement); nothing checks for it.
AbsTime operator+(const AbsTime& a, const AbsTime& b);

namespace osdep {

enum class Rounding {
    kNearestEven,  // to the nearest second; exactly one half goes to the even second
    kTowardZero,   // drop the fraction toward zero
};

// The current time of CLOCK_REALTIME. The nanoseconds go through a double (nanoseconds / 1e9) and
// are kept to its 53 significant bits, truncated below 2^-64 s.
AbsTime GetCurrentAbsTime();

// The time `seconds` s and `nanoseconds` ns after 1970-01-01 00:00:00 UTC, converted exactly as
// GetCurrentAbsTime converts a clock reading. nanoseconds is expected in [0, 1e9); values outside
// are clamped into it.
AbsTime AbsTimeFromUnixTime(int64_t seconds, int64_t nanoseconds);

// seconds s since the 1904 epoch, fraction 0.
inline AbsTime AbsTimeFromSeconds(int64_t seconds) {
    return AbsTime{0, seconds};
}

inline AbsTime AddAbsTime(const AbsTime& a, const AbsTime& b) {
    return a + b;
}

// The fraction word divided by 2^64, rounded to the nearest double, in [0, 1): a result that would
// be 1.0 or lie within 2^-52 of it (2^-52 included) is 0.0.
double FractionAsDouble(const AbsTime& t);

// t read as seconds since 1970 (the caller has already taken the epoch offset off the seconds
// word), as whole seconds under the given rule. Negative times round symmetrically: -0.75 s toward
// zero is 0, to the nearest is -1. The one result that cannot be represented (INT64_MAX rounded
// up) saturates at INT64_MAX.
int64_t ToWholeSeconds(const AbsTime& t, Rounding rounding);

}  // namespace osdep
}  // namespace kem
}  // namespace ox

#endif
