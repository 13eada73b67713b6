// AbsTime: a point in time as seconds since 1904-01-01 00:00:00 UTC with 64 fraction bits. Read
// with the seconds word as the high half, the two words are one signed 128-bit count of 2^-64 s;
// the fraction word counts upward from the seconds word, also before the epoch. NoTime (the most
// negative seconds, fraction 0) stands for "no time" and formats as empty text.
#ifndef LOGWELL_ABSTIME_H
#define LOGWELL_ABSTIME_H

#include <stddef.h>
#include <stdint.h>

namespace ox {
namespace kem {

struct AbsTime {
    uint64_t fraction;  // units of 2^-64 s
    int64_t seconds;    // whole seconds since 1904-01-01 00:00:00 UTC
};

static_assert(sizeof(AbsTime) == 16 && alignof(AbsTime) == 8, "binary interface");
static_assert(offsetof(AbsTime, fraction) == 0, "binary interface");
static_assert(offsetof(AbsTime, seconds) == 8, "binary interface");

// Seconds from 1904-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochOffsetSeconds = 2082844800;

constexpr AbsTime NoTime = {0, INT64_MIN};

inline bool operator==(const AbsTime& a, const AbsTime& b) {
    return a.fraction == b.fraction && a.seconds == b.seconds;
}
inline bool operator!=(const AbsTime& a, const AbsTime& b) {
    return !(a == b);
}

}  // namespace kem
}  // namespace ox

#endif
