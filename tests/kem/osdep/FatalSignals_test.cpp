// Tests of the times a fatal signal's handler writes without the C library's time zone: at the
// offset taken beforehand they are byte for byte what the writer's own texts are in the "C"
// locale, over a table of zones (UTC, offsets east and west, half hours, seconds) and times (leap
// days, the ends of centuries and years, the rounding of the fraction, before 1970).
#include "kem/osdep/FatalSignals.h"

#include <gtest/gtest.h>

#include <string>

#include "TimeTestSupport.h"
#include "kem/osdep/IsoTimestampText.h"
#include "kem/osdep/TimestampText.h"

namespace ox {
namespace kem {
namespace osdep {
namespace {

using timetest::UtcTime;

using FatalSignalsTest = timetest::TimeTextTest;

TEST_F(FatalSignalsTest, TimesAtTheTakenOffsetAreTheWritersTexts) {
    const char* const zones[] = {"UTC0",     "GMT0",    "XYZ-1",      "EST5",
                                 "IST-5:30", "NST3:30", "LMT-0:09:21"};
    const AbsTime times[] = {
        UtcTime(2026, 12, 25, 18, 43, 49, 123456000),
        UtcTime(2024, 2, 29, 23, 59, 59, 999999600),  // rounds into March 1st
        UtcTime(2000, 2, 29, 12, 0, 0),
        UtcTime(1999, 12, 31, 23, 59, 59, 999600000),  // the Classic second moves on
        UtcTime(2100, 3, 1, 0, 0, 0, 499000),
        UtcTime(1970, 1, 1, 0, 0, 0),
        UtcTime(1969, 12, 31, 23, 30, 15, 250000000),
        UtcTime(1904, 1, 1, 4, 5, 6),
    };
    for (const char* zone : zones) {
        timetest::SetZone(zone);
        const ZoneSnapshot snapshot = TakeZoneSnapshot();
        for (const AbsTime& time : times) {
            SCOPED_TRACE(std::string(zone) + " " + std::to_string(time.seconds));
            IsoTimestampText iso;
            TimestampText classic;
            char expected[IsoTimestampText::kMaxLength];
            char out[IsoTimestampText::kMaxLength];
            EXPECT_EQ(std::string(out, IsoTimeAtOffset(time, snapshot, out)),
                      std::string(expected, iso.Format(time, expected)));
            EXPECT_EQ(std::string(out, ClassicTimeAtOffset(time, snapshot, out)),
                      std::string(classic.Format(time)));
        }
    }
    char out[IsoTimestampText::kMaxLength];
    EXPECT_EQ(IsoTimeAtOffset(NoTime, TakeZoneSnapshot(), out), 0u);
    EXPECT_EQ(ClassicTimeAtOffset(NoTime, TakeZoneSnapshot(), out), 0u);
}

}  // namespace
}  // namespace osdep
}  // namespace kem
}  // namespace ox
