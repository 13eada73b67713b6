// The writer's conversion of submission stamps into wall-clock time: a stamp taken between two
// readings of the real-time clock converts to a time between them (less a few microseconds of the
// conversion's own error), right after calibration and tens of milliseconds later, and the stamps
// of one thread never go back.
#include "logwell/SubmitClock.h"

#include <time.h>

#include <gtest/gtest.h>

namespace ox {
namespace logwell {
namespace {

int64_t RealNanoseconds() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t Converted(const StampConverter& converter, uint64_t stamp) {
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
    converter.ToUnixTime(stamp, &seconds, &nanoseconds);
    return seconds * 1000000000 + nanoseconds;
}

TEST(SubmitClockTest, StampsConvertToTheRealTimeOfTheirMomentWithinMicroseconds) {
    InitSubmitClock();
    StampConverter converter;
    converter.Calibrate();
    constexpr int64_t kToleranceNs = 10000;
    const int64_t start = kem::osdep::MonotonicNanoseconds();
    uint64_t previous = 0;
    int checked = 0;
    // Right after calibration and on until 50 ms later, anchors taken as the writer takes them.
    while (kem::osdep::MonotonicNanoseconds() - start < 50 * 1000 * 1000 || checked < 1000) {
        converter.Reanchor();
        const int64_t before = RealNanoseconds();
        const uint64_t stamp = SubmitStampNow();
        const int64_t after = RealNanoseconds();
        ASSERT_GE(stamp, previous);
        previous = stamp;
        const int64_t at = Converted(converter, stamp);
        ASSERT_GE(at, before - kToleranceNs) << "stamp " << checked;
        ASSERT_LE(at, after + kToleranceNs) << "stamp " << checked;
        ++checked;
    }
    // An AbsTime of the same moment, as the line's time is made.
    const uint64_t stamp = SubmitStampNow();
    const kem::AbsTime time = converter.ToAbsTime(stamp);
    const int64_t seconds = time.seconds - kem::kUnixEpochOffsetSeconds;
    EXPECT_LE(std::llabs(seconds * 1000000000 - Converted(converter, stamp)), 1000000000LL);
}

}  // namespace
}  // namespace logwell
}  // namespace ox
