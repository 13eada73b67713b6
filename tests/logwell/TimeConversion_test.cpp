// The client's clock conversion is the library's own: the same reading gives the same AbsTime.
#include "logwell/TimeConversion.h"

#include <string>

#include <gtest/gtest.h>

#include "kem/osdep/AbsTime.h"

namespace ox::logwell {
namespace {

// Runs all 48 pairs of 4 second and 12 nanosecond values through both conversions.
TEST(AbsTimeFromTimespec, MatchesTheLibrarysConversion) {
    // The last two, -5 and 1000000000, lie outside a normal timespec's 0 to 999999999, so the two
    // conversions must also agree on readings that were never normalized.
    const long nanoseconds[] = {0,         1,         2,         999,       1000, 123456789,
                                499999999, 500000000, 999999998, 999999999, -5,   1000000000};
    const time_t seconds[] = {0, 1, 1767225600, -1};
    for (const time_t s : seconds) {
        for (const long ns : nanoseconds) {
            SCOPED_TRACE(std::to_string(s) + " s " + std::to_string(ns) + " ns");
            const kem::AbsTime ours = AbsTimeFromTimespec(timespec{s, ns});
            const kem::AbsTime library = kem::osdep::AbsTimeFromUnixTime(s, ns);
            EXPECT_EQ(ours.seconds, library.seconds);
            // Compared exactly, so even a rounding difference of one unit fails.
            EXPECT_EQ(ours.fraction, library.fraction);
        }
    }
}

// Brackets the call between two direct clock readings; a clock set back meanwhile would fail it.
TEST(CurrentAbsTime, ReadsTheRealTimeClock) {
    timespec before;
    clock_gettime(CLOCK_REALTIME, &before);
    const kem::AbsTime now = CurrentAbsTime();
    timespec after;
    clock_gettime(CLOCK_REALTIME, &after);
    // Whole seconds only, bounds included, as all three readings usually share one second.
    EXPECT_GE(now.seconds, AbsTimeFromTimespec(before).seconds);
    EXPECT_LE(now.seconds, AbsTimeFromTimespec(after).seconds);
}

}  // namespace
}  // namespace ox::logwell
