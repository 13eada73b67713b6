// Tests of IsoTimestampText: a table of times and zones (UTC and a zone at offset 0 that is not
// UTC, offsets east and west, half hours, seconds, both changes of daylight saving time, the
// rounding of the microseconds, before 1970), interleaved seconds from the cache, a change of zone
// shown within a deadline, and the times it cannot write. Zones are given as POSIX TZ texts, so no
// zone files are needed.
#include "kem/osdep/IsoTimestampText.h"

#include <gtest/gtest.h>

#include <string>

#include "TimeTestSupport.h"
#include "kem/osdep/AbsTime.h"

namespace ox {
namespace kem {
namespace osdep {
namespace {

using timetest::UtcTime;

std::string Text(IsoTimestampText& text, const AbsTime& t) {
    char out[IsoTimestampText::kMaxLength];
    return std::string(out, text.Format(t, out));
}

using IsoTimestampTextTest = timetest::TimeTextTest;

TEST_F(IsoTimestampTextTest, LocalTimeWithMicrosecondsAndOffset) {
    // Central Europe: summer time from 2026-03-29 01:00 UTC to 2026-10-25 01:00 UTC.
    const char* const kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
    struct Row {
        const char* zone;
        AbsTime time;
        const char* text;
    };
    const Row rows[] = {
        {"UTC0", UtcTime(2026, 12, 25, 18, 43, 49, 123456000), "2026-12-25T18:43:49.123456Z"},
        {"UTC", UtcTime(2026, 12, 25, 18, 43, 49), "2026-12-25T18:43:49.000000Z"},
        // Offset 0, but a zone of its own: the offset is written.
        {"GMT0", UtcTime(2026, 12, 25, 18, 43, 49), "2026-12-25T18:43:49.000000+00:00"},
        {"XYZ-1", UtcTime(2026, 12, 25, 18, 43, 49, 7000), "2026-12-25T19:43:49.000007+01:00"},
        {"EST5", UtcTime(2026, 1, 1, 2, 0, 0), "2025-12-31T21:00:00.000000-05:00"},
        {"IST-5:30", UtcTime(2026, 6, 1, 0, 0, 0), "2026-06-01T05:30:00.000000+05:30"},
        {"NST3:30", UtcTime(2026, 6, 1, 0, 0, 0), "2026-05-31T20:30:00.000000-03:30"},
        {"LMT-0:09:21", UtcTime(2026, 6, 1, 0, 0, 0), "2026-06-01T00:09:21.000000+00:09:21"},
        // Spring: 01:59:59 winter time is followed by 03:00:00 summer time.
        {kCentralEurope, UtcTime(2026, 3, 29, 0, 59, 59, 999999000),
         "2026-03-29T01:59:59.999999+01:00"},
        {kCentralEurope, UtcTime(2026, 3, 29, 1, 0, 0), "2026-03-29T03:00:00.000000+02:00"},
        // Autumn: the hour from 02:00 to 03:00 comes twice, told apart by the offset.
        {kCentralEurope, UtcTime(2026, 10, 25, 0, 30, 0), "2026-10-25T02:30:00.000000+02:00"},
        {kCentralEurope, UtcTime(2026, 10, 25, 1, 30, 0), "2026-10-25T02:30:00.000000+01:00"},
        // The sixth digit is rounded; one that rounds up to a whole second moves the second on,
        // across a change of offset too.
        {"UTC0", UtcTime(2026, 12, 25, 18, 43, 49, 999999499), "2026-12-25T18:43:49.999999Z"},
        {"UTC0", UtcTime(2026, 12, 25, 18, 43, 49, 999999500), "2026-12-25T18:43:50.000000Z"},
        {"UTC0", UtcTime(2026, 12, 31, 23, 59, 59, 999999900), "2027-01-01T00:00:00.000000Z"},
        {kCentralEurope, UtcTime(2026, 3, 29, 0, 59, 59, 999999900),
         "2026-03-29T03:00:00.000000+02:00"},
        // The fraction counts upward from the second before 1970 too.
        {"UTC0", UtcTime(1969, 12, 31, 23, 59, 59, 250000000), "1969-12-31T23:59:59.250000Z"},
        {"UTC0", UtcTime(1904, 1, 1, 0, 0, 0), "1904-01-01T00:00:00.000000Z"},
    };
    for (const Row& row : rows) {
        timetest::SetZone(row.zone);
        IsoTimestampText text;
        EXPECT_EQ(Text(text, row.time), row.text) << row.zone;
    }
}

TEST_F(IsoTimestampTextTest, InterleavedSecondsFromTheCache) {
    timetest::SetZone("XYZ-1");
    IsoTimestampText text;
    const AbsTime a = UtcTime(2026, 12, 25, 18, 43, 49, 900000000);
    const AbsTime b = UtcTime(2026, 12, 25, 18, 43, 50, 100000000);
    const AbsTime c = UtcTime(2026, 12, 25, 18, 43, 51, 0);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(Text(text, a), "2026-12-25T19:43:49.900000+01:00");
        EXPECT_EQ(Text(text, b), "2026-12-25T19:43:50.100000+01:00");
        EXPECT_EQ(Text(text, a), "2026-12-25T19:43:49.900000+01:00");
        EXPECT_EQ(Text(text, c), "2026-12-25T19:43:51.000000+01:00");
    }
}

TEST_F(IsoTimestampTextTest, TimeZoneChangeShowsWithinTheDeadline) {
    timetest::SetZone("XYZ-1");
    const AbsTime t = UtcTime(2026, 12, 18, 18, 5, 32, 250000000);
    IsoTimestampText text;
    EXPECT_EQ(Text(text, t), "2026-12-18T19:05:32.250000+01:00");
    timetest::SetZone("UTC0");
    EXPECT_TRUE(WaitUntil([&] { return Text(text, t) == "2026-12-18T18:05:32.250000Z"; }));
}

TEST_F(IsoTimestampTextTest, TimesItCannotWriteGiveNoText) {
    IsoTimestampText text;
    const AbsTime good = UtcTime(2026, 12, 18, 19, 5, 32);
    for (const AbsTime& bad : {NoTime, AbsTime{0, INT64_MAX}, AbsTime{1, INT64_MIN}}) {
        EXPECT_EQ(Text(text, bad), "");
        EXPECT_EQ(Text(text, good), "2026-12-18T19:05:32.000000Z");
    }
}

}  // namespace
}  // namespace osdep
}  // namespace kem
}  // namespace ox
