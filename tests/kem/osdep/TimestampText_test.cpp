// Tests of TimestampText: byte for byte the engine's AbsTimeToString call converted to narrow text,
// for a table of times (repeated and interleaved seconds, the carry edge, before 1970 and 1904)
// under several time zones, time locales and character sets; changes of the time zone and of the
// locale environment shown within a deadline; errors passed on without caching anything.
#include "kem/osdep/TimestampText.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <string.h>

#include <iostream>
#include <string>
#include <vector>

#include "TimeTestSupport.h"
#include "kem/exception/Exception.h"
#include "kem/osdep/AbsTime.h"
#include "kem/osdep/AbsTimeToString.h"
#include "kem/osdep/IConv.h"
#include "kem/osdep/SyncTestSupport.h"

namespace ox {
namespace kem {
namespace osdep {
namespace {

using timetest::UtcTime;

// What the engine's call gives, converted as the writer converts it.
std::string EngineText(const AbsTime& t) {
    AbsTime copy = t;
    WideString wide;
    AbsTimeToString(wide, copy, nullptr, nullptr, 3, 1, false, nullptr, 0);
    return WideToNarrow(wide).CStr();
}

std::string Fast(TimestampText& text, const AbsTime& t) {
    const char* s = text.Format(t);
    EXPECT_EQ(text.Length(), strlen(s));
    return s;
}

using TimestampTextTest = timetest::TimeTextTest;

TEST_F(TimestampTextTest, SameBytesAsTheEngineCallAcrossZonesLocalesAndCharacterSets) {
    const AbsTime base = UtcTime(2026, 3, 29, 0, 59, 58);  // the spring change in central Europe
    std::vector<AbsTime> times;
    for (int64_t step : {0, 0, 1, 1, 2, 1, 2, 3, 3600, 0}) {
        times.push_back(base + AbsTimeFromSeconds(step));
    }
    for (int64_t ns : {0, 1, 250000000, 999499999, 999500000, 999500001, 999999999}) {
        times.push_back(base + AbsTimeFromUnixTime(-kUnixEpochOffsetSeconds, ns));
        times.push_back(base + AbsTimeFromUnixTime(1 - kUnixEpochOffsetSeconds, ns));
    }
    times.push_back(UtcTime(2026, 12, 18, 18, 5, 32, 999700000));
    times.push_back(UtcTime(1969, 12, 31, 23, 59, 59, 999800000));
    times.push_back(UtcTime(1903, 12, 31, 23, 59, 59, 500000000));
    times.push_back(AbsTime{UINT64_C(0xC000000000000000), -1});  // before 1904
    times.push_back(NoTime);
    times.push_back(base);

    const std::vector<std::string> locales = timetest::TestLocales();
    const char* const zones[] = {"UTC0",          "XYZ-1",
                                 "Europe/Berlin", "America/New_York",
                                 "Asia/Kolkata",  "Australia/Lord_Howe"};
    for (const std::string& locale : locales) {
        ASSERT_TRUE(timetest::UseLocaleEnvironment(locale)) << locale;
        // A C character set turns the bytes of non-ASCII names into '?'; UTF-8 keeps them.
        for (const char* charset : {"C", "C.UTF-8"}) {
            ASSERT_NE(setlocale(LC_CTYPE, charset), nullptr);
            for (const char* zone : zones) {
                timetest::SetZone(zone);
                TimestampText text;
                for (size_t i = 0; i < times.size(); ++i) {
                    EXPECT_EQ(Fast(text, times[i]), EngineText(times[i]))
                        << locale << " " << charset << " " << zone << " time " << i;
                }
            }
        }
    }
}

TEST_F(TimestampTextTest, TimeZoneChangeShowsWithinTheDeadline) {
    timetest::SetZone("XYZ-1");
    const AbsTime t = UtcTime(2026, 12, 18, 18, 5, 32, 250000000);
    TimestampText text;
    EXPECT_EQ(Fast(text, t), "12/18/26 19:05:32");
    timetest::SetZone("XYZ-3");
    EXPECT_TRUE(WaitUntil([&] { return Fast(text, t) == "12/18/26 21:05:32"; }));
}

TEST_F(TimestampTextTest, LocaleEnvironmentChangeShowsWithinTheDeadline) {
    const std::string german = timetest::German();
    if (german.empty()) {
        GTEST_SKIP() << "needs a German locale";
    }
    timetest::SetZone("XYZ-1");
    const AbsTime t = UtcTime(2026, 12, 18, 18, 5, 32, 250000000);
    TimestampText text;
    EXPECT_EQ(Fast(text, t), "12/18/26 19:05:32");
    setenv("LC_ALL", german.c_str(), 1);
    EXPECT_TRUE(WaitUntil([&] { return Fast(text, t) == "18.12.2026 19:05:32"; }));
    ASSERT_TRUE(timetest::UseLocaleEnvironment("POSIX"));
    EXPECT_TRUE(WaitUntil([&] { return Fast(text, t) == "12/18/26 19:05:32"; }));
}

TEST_F(TimestampTextTest, ErrorsPassOnAndLeaveTheCacheSound) {
    TimestampText text;
    EXPECT_STREQ(text.Format(NoTime), "");
    EXPECT_EQ(text.Length(), 0u);
    const AbsTime good = UtcTime(2026, 12, 18, 19, 5, 32);
    EXPECT_EQ(Fast(text, good), "12/18/26 19:05:32");
    for (const AbsTime& bad : {AbsTime{0, INT64_MAX / 2}, AbsTime{1, INT64_MIN}}) {
        EXPECT_THROW(text.Format(bad), exception::OutOfRange);
        EXPECT_EQ(Fast(text, good), "12/18/26 19:05:32");
    }
}

}  // namespace
}  // namespace osdep
}  // namespace kem
}  // namespace ox
