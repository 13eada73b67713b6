// Tests of AbsTime arithmetic: carry, times before the epoch, the clock conversion, the fraction as
// a double and rounding to whole seconds, including the limits of 64-bit seconds (run under UBSan).
#include "kem/osdep/AbsTime.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <time.h>

namespace ox {
namespace kem {
namespace osdep {
namespace {

constexpr uint64_t kHalf = UINT64_C(0x8000000000000000);
constexpr uint64_t kQuarter = UINT64_C(0x4000000000000000);
constexpr uint64_t kThreeQuarters = UINT64_C(0xC000000000000000);

TEST(AbsTimeTest, AdditionCarriesFromTheFractionIntoTheSeconds) {
    struct Case {
        AbsTime a, b, sum;
    };
    const Case cases[] = {
        {{kQuarter, 5}, {kQuarter, 2}, {kHalf, 7}},
        {{kThreeQuarters, 5}, {kHalf, 2}, {kQuarter, 8}},  // carry
        {{UINT64_MAX, 0}, {1, 0}, {0, 1}},                 // carry out of all bits
        {{kThreeQuarters, -1}, {kQuarter, 0}, {0, 0}},     // -0.25 + 0.25
        {{kHalf, -3}, {kHalf, 1}, {0, -1}},                // -2.5 + 1.5
        {{kHalf, INT64_MAX}, {kHalf, 0}, {0, INT64_MIN}},  // wraps, no overflow trap
        {{0, INT64_MIN}, {0, -1}, {0, INT64_MAX}},         // wraps downward
        {{kHalf, INT64_MAX}, {0, INT64_MAX}, {kHalf, -2}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a + c.b, c.sum) << c.a.seconds << " + " << c.b.seconds;
        EXPECT_EQ(AddAbsTime(c.b, c.a), c.sum);
    }
    EXPECT_EQ(AbsTimeFromSeconds(-42), (AbsTime{0, -42}));
}

TEST(AbsTimeTest, UnixTimeConversionKeepsTheEpochOffsetAndTruncatesTheFraction) {
    EXPECT_EQ(AbsTimeFromUnixTime(0, 0), (AbsTime{0, kUnixEpochOffsetSeconds}));
    EXPECT_EQ(AbsTimeFromUnixTime(10, 500000000), (AbsTime{kHalf, kUnixEpochOffsetSeconds + 10}));
    // A quarter second before the 1904 epoch counts its fraction upward from -1.
    EXPECT_EQ(AbsTimeFromUnixTime(-kUnixEpochOffsetSeconds - 1, 750000000),
              (AbsTime{kThreeQuarters, -1}));
    // 1 ns is the double nearest 1e-9 (slightly above it) times 2^64, 18446744073.7095..., with the
    // part below 2^-64 dropped.
    EXPECT_EQ(AbsTimeFromUnixTime(0, 1).fraction, UINT64_C(18446744073));
    const AbsTime last = AbsTimeFromUnixTime(0, 999999999);
    EXPECT_EQ(last.seconds, kUnixEpochOffsetSeconds);
    EXPECT_GT(last.fraction, UINT64_MAX - UINT64_C(18446744074) * 2);
}

TEST(AbsTimeTest, CurrentTimeIsTheRealTimeClockFrom1904) {
    const time_t before = time(nullptr);
    const AbsTime now = GetCurrentAbsTime();
    const time_t after = time(nullptr);
    EXPECT_GE(now.seconds - kUnixEpochOffsetSeconds, before - 1);
    EXPECT_LE(now.seconds - kUnixEpochOffsetSeconds, after + 1);
}

TEST(AbsTimeTest, FractionAsDoubleStaysBelowOne) {
    struct Case {
        uint64_t fraction;
        double expected;
    };
    const Case cases[] = {
        {0, 0.0},
        {kQuarter, 0.25},
        {kThreeQuarters, 0.75},
        {1, 0x1p-64},
        {UINT64_C(0xFFFFFFFFFFFFFFFF), 0.0},                // rounds to 1.0
        {UINT64_C(0xFFFFFFFFFFFFF800), 0.0},                // 1 - 2^-53, within 2^-52 of 1
        {UINT64_C(0xFFFFFFFFFFFFF000), 0.0},                // 1 - 2^-52, the edge itself
        {UINT64_C(0xFFFFFFFFFFFFE800), 1.0 - 3 * 0x1p-53},  // the largest value kept
        // Rounds to the nearest double: the low bits below the 53 kept ones decide.
        {UINT64_C(0x8000000000000400), 0.5},
        {UINT64_C(0x8000000000000401), 0.5 + 0x1p-53},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FractionAsDouble(AbsTime{c.fraction, 123}), c.expected) << std::hex << c.fraction;
    }
}

TEST(AbsTimeTest, ToWholeSecondsUnderBothRules) {
    struct Case {
        int64_t seconds;
        uint64_t fraction;
        int64_t towardZero;
        int64_t nearestEven;
    };
    const Case cases[] = {
        {5, 0, 5, 5},
        {5, kQuarter, 5, 5},
        {5, kHalf, 5, 6},  // one half goes to the even second
        {4, kHalf, 4, 4},
        {4, kHalf + 1, 4, 5},
        {4, kThreeQuarters, 4, 5},
        {0, kHalf, 0, 0},
        {-1, kThreeQuarters, 0, 0},  // -0.25
        {-1, kHalf, 0, 0},           // -0.5
        {-1, kQuarter, 0, -1},       // -0.75
        {-2, kHalf, -1, -2},         // -1.5
        {-3, kHalf, -2, -2},         // -2.5
        {-3, kHalf - 1, -2, -3},     // just below -2.5
        {-7, 0, -7, -7},
        {INT64_MAX, kThreeQuarters, INT64_MAX, INT64_MAX},  // saturates
        {INT64_MIN, 0, INT64_MIN, INT64_MIN},
        {INT64_MIN, kThreeQuarters, INT64_MIN + 1, INT64_MIN + 1},
        {INT64_MIN, kQuarter, INT64_MIN + 1, INT64_MIN},
    };
    for (const Case& c : cases) {
        const AbsTime t = {c.fraction, c.seconds};
        EXPECT_EQ(ToWholeSeconds(t, Rounding::kTowardZero), c.towardZero)
            << c.seconds << " + " << std::hex << c.fraction;
        EXPECT_EQ(ToWholeSeconds(t, Rounding::kNearestEven), c.nearestEven)
            << c.seconds << " + " << std::hex << c.fraction;
    }
}

}  // namespace
}  // namespace osdep
}  // namespace kem
}  // namespace ox
