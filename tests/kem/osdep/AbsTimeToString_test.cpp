// Tests of AbsTimeToString: the engine's call, the fraction digits with their carry and rounding,
// the insertion rule after "%S" and "%#S", the suffix and joining rules, errors and their order,
// output that does not fit the strftime buffer, and the locale: the text of the time locale the
// environment names, the same as setlocale(LC_TIME, "") and strftime would give, without the
// process's locale ever changing.
#include "kem/osdep/AbsTimeToString.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <stdint.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TimeTestSupport.h"
#include "kem/exception/Exception.h"
#include "kem/osdep/AbsTime.h"
#include "kem/osdep/SyncTestSupport.h"

namespace ox {
namespace kem {
namespace osdep {
namespace {

using timetest::Text;
using timetest::UtcTime;

// 2026-12-18 19:05:32 UTC.
constexpr time_t kSample = 1797620732;

AbsTime Sample(int64_t ns) {
    return AbsTimeFromUnixTime(kSample, ns);
}

using AbsTimeToStringTest = timetest::TimeTextTest;

TEST_F(AbsTimeToStringTest, EngineCallShowsTheLocalSecondAndMovesOnInItsLastHalfMillisecond) {
    timetest::SetZone("XYZ-1");  // one hour east of UTC, no daylight saving
    WideString out;

    AbsTime t = UtcTime(2026, 12, 18, 18, 5, 32, 250000000);
    const AbsTime before = t;
    AbsTimeToString(out, t, nullptr, nullptr, 3, 1, false, nullptr, 0);
    EXPECT_EQ(Text(out), L"12/18/26 19:05:32");
    EXPECT_EQ(t, before);

    t = UtcTime(2026, 12, 18, 18, 5, 32, 999700000);
    const AbsTime late = t;
    AbsTimeToString(out, t, nullptr, nullptr, 3, 1, false, nullptr, 0);
    EXPECT_EQ(Text(out), L"12/18/26 19:05:33");
    EXPECT_EQ(t, late + AbsTimeFromSeconds(1));

    t = before;
    AbsTimeToString(out, t, nullptr, nullptr, 3, 0, false, nullptr, 0);
    EXPECT_EQ(Text(out), L"12/18/26 18:05:32");  // zone 0 is UTC
}

TEST_F(AbsTimeToStringTest, FormatsDigitsSuffixAndJoiningInUtc) {
    struct Case {
        int64_t ns;
        const wchar_t* date;
        const wchar_t* time;
        uint32_t digits;
        bool timeFirst;
        const wchar_t* suffix;
        int32_t separator;
        const wchar_t* expected;
        bool advanced;
    };
    const wchar_t* const ymd = L"%Y-%m-%d";
    const wchar_t* const hms = L"%H:%M:%S";
    const Case cases[] = {
        {250000000, ymd, hms, 3, false, nullptr, 1, L"2026-12-18 19:05:32.250", false},
        {999600000, ymd, hms, 3, false, nullptr, 1, L"2026-12-18 19:05:33.000", true},
        {999400000, ymd, hms, 3, false, nullptr, 1, L"2026-12-18 19:05:32.999", false},
        {123456789, ymd, hms, 6, false, nullptr, 1, L"2026-12-18 19:05:32.123457", false},
        {999999600, ymd, hms, 6, false, nullptr, 1, L"2026-12-18 19:05:33.000000", true},
        {250000000, ymd, hms, 1, false, nullptr, 1, L"2026-12-18 19:05:32.3", false},
        {250000000, ymd, hms, 3, false, nullptr, 2, L"2026-12-18 19:05:32,250", false},
        {250000000, ymd, hms, 3, false, nullptr, 0, L"2026-12-18 19:05:32.250", false},
        {250000000, ymd, hms, 3, false, nullptr, 9, L"2026-12-18 19:05:32.250", false},
        // 0 digits: to the nearest second, one half to the even one.
        {500000000, L"", hms, 0, false, nullptr, 1, L"19:05:32", false},
        {999999999, L"", hms, 0, false, nullptr, 1, L"19:05:33", false},
        // Joining: one space only between two non-empty parts.
        {250000000, L"", L"", 3, false, nullptr, 1, L"", false},
        {250000000, L"", hms, 3, false, nullptr, 1, L"19:05:32.250", false},
        {250000000, ymd, L"", 3, false, nullptr, 1, L"2026-12-18", false},
        {999600000, ymd, L"", 3, false, nullptr, 1, L"2026-12-18", false},  // no time, no carry
        {250000000, ymd, hms, 3, true, nullptr, 1, L"19:05:32.250 2026-12-18", false},
        {250000000, L"", hms, 3, true, nullptr, 1, L"19:05:32.250", false},
        {250000000, nullptr, hms, 3, false, nullptr, 1, L"12/18/26 19:05:32.250", false},
        // The suffix belongs to the time part, before the fraction is placed.
        {250000000, ymd, hms, 3, false, L"UTC", 1, L"2026-12-18 19:05:32.250 UTC", false},
        {250000000, ymd, hms, 3, false, L"(%S)", 1, L"2026-12-18 19:05:32.250 (32.250)", false},
        {250000000, ymd, hms, 3, false, L"", 1, L"2026-12-18 19:05:32.250", false},
        {250000000, ymd, L"", 3, false, L"UTC", 1, L"2026-12-18", false},
        {250000000, ymd, L"%H:%M", 3, true, L"h", 1, L"19:05 h 2026-12-18", false},
        // The date part is never scanned for seconds.
        {250000000, L"%S", L"%H", 3, false, nullptr, 1, L"32 19", false},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        AbsTime t = Sample(c.ns);
        const AbsTime before = t;
        WideString out(L"old text");
        AbsTimeToString(out, t, c.date, c.time, c.digits, 0, c.timeFirst, c.suffix, c.separator);
        EXPECT_EQ(Text(out), c.expected) << "case " << i;
        EXPECT_EQ(t, c.advanced ? before + AbsTimeFromSeconds(1) : before) << "case " << i;
    }
    // 0 digits, one half: 32.5 stays at the even 32, 33.5 goes to the even 34.
    for (const auto& [second, expected] :
         {std::pair<time_t, const wchar_t*>{kSample, L"32"}, {kSample + 1, L"34"}}) {
        AbsTime t = AbsTimeFromUnixTime(second, 500000000);
        WideString out;
        AbsTimeToString(out, t, L"", L"%S", 0, 0, false, nullptr, 1);
        EXPECT_EQ(Text(out), expected);
    }
}

TEST_F(AbsTimeToStringTest, FractionFollowsOnlyPercentSAndPercentHashS) {
    struct Case {
        const wchar_t* time;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {L"%S", L"32.250"},    {L"%#S", L"32.250"},
        {L"%%S", L"%S.250"},  // only the character before the S is looked at
        {L"%%%S", L"%32.250"}, {L"S%S", L"S32.250"},  // an S at the start is left alone
        {L"S", L"S"},          {L"%S%S", L"32.25032.250"},
        {L"%-S", L"32"},       {L"%X", L"19:05:32"},
        {L"%T", L"19:05:32"},  {L"%H:%M:%S %p", L"19:05:32.250 PM"},
    };
    for (const Case& c : cases) {
        AbsTime t = Sample(250000000);
        WideString out;
        AbsTimeToString(out, t, L"", c.time, 3, 0, false, nullptr, 1);
        EXPECT_EQ(Text(out), c.expected);
    }
}

TEST_F(AbsTimeToStringTest, NoTimeIsEmptyAndTooManyDigitsRaiseFirst) {
    WideString out(L"old text");
    AbsTime none = NoTime;
    AbsTimeToString(out, none, L"%Y", L"%S", 6, 1, true, L"suffix", 2);
    EXPECT_EQ(Text(out), L"");
    EXPECT_EQ(none, NoTime);

    for (AbsTime t : {NoTime, Sample(999900000)}) {
        WideString kept(L"old text");
        const AbsTime before = t;
        EXPECT_THROW(AbsTimeToString(kept, t, L"%Y", L"%S", 7, 0, false, nullptr, 1),
                     exception::InvalidArgument);
        EXPECT_EQ(Text(kept), L"old text");
        EXPECT_EQ(t, before);
    }
}

TEST_F(AbsTimeToStringTest, TimesTheCLibraryCannotBreakDownRaiseOutOfRange) {
    const AbsTime cases[] = {
        {0, INT64_MAX / 2},      {0, -(INT64_MAX / 2)},
        {UINT64_MAX, INT64_MAX},  // the carry wraps the seconds word
        {1, INT64_MIN},           // no count of seconds since 1970 fits
        {0, INT64_MIN + 1},
    };
    for (const AbsTime& c : cases) {
        for (int32_t zone : {0, 1}) {
            for (uint32_t digits : {0u, 3u}) {
                AbsTime t = c;
                WideString out(L"old text");
                EXPECT_THROW(
                    AbsTimeToString(out, t, L"%Y", L"%H:%M:%S", digits, zone, false, nullptr, 1),
                    exception::OutOfRange)
                    << c.seconds << " zone " << zone << " digits " << digits;
                EXPECT_EQ(Text(out), L"old text");
            }
        }
    }
    // Long before 1904 is still a time.
    AbsTime old = UtcTime(1800, 1, 2, 3, 4, 5);
    WideString out;
    AbsTimeToString(out, old, L"%Y-%m-%d", L"%H:%M:%S", 0, 0, false, nullptr, 1);
    EXPECT_EQ(Text(out), L"1800-01-02 03:04:05");
}

TEST_F(AbsTimeToStringTest, OutputBeyond511BytesIsEmptyAndNeverReadPastTheBuffer) {
    struct Case {
        std::wstring format;
        size_t expectedLength;
    };
    const Case cases[] = {
        {std::wstring(511, L'a'), 511},
        {std::wstring(512, L'a'), 0},
        {std::wstring(5000, L'a'), 0},
        {std::wstring(L"%Y") + std::wstring(507, L'b'), 511},
        {[] {
             std::wstring many;
             for (int i = 0; i < 200; ++i) {
                 many += L"%Y";
             }
             return many;
         }(),
         0},
    };
    for (const Case& c : cases) {
        AbsTime t = Sample(0);
        WideString out(L"old text");
        AbsTimeToString(out, t, c.format.c_str(), L"", 0, 0, false, nullptr, 1);
        EXPECT_EQ(out.Length(), c.expectedLength) << c.format.size();
    }
}

TEST_F(AbsTimeToStringTest, FollowsTheEnvironmentsTimeLocaleLikeSetlocaleWould) {
    // With a UTF-8 character set every byte of the locale's text converts.
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    timetest::SetZone("XYZ-1");
    const std::vector<std::string> names = timetest::TestLocales();
    const std::string processTime = setlocale(LC_TIME, nullptr);
    const std::string processAll = setlocale(LC_ALL, nullptr);
    for (const std::string& name : names) {
        ASSERT_TRUE(timetest::UseLocaleEnvironment(name)) << name;
        for (time_t second : {kSample, kSample - 200 * 86400 + 43210, time_t{-1234567890}}) {
            for (const wchar_t* format : {L"%c", L"%A %d %B %Y %p", L"%x", L"%X"}) {
                const std::string narrow = WideToNarrow(format).CStr();
                for (bool local : {false, true}) {
                    EXPECT_EQ(timetest::LibraryText(format, second, local),
                              timetest::ReferenceText(narrow.c_str(), second, local))
                        << name << " " << narrow << " " << second;
                }
            }
            // The default formats are the locale's "%x" and "%X".
            AbsTime t = AbsTimeFromUnixTime(second, 0);
            WideString out;
            AbsTimeToString(out, t, nullptr, nullptr, 3, 1, false, nullptr, 0);
            EXPECT_EQ(std::string(WideToNarrow(out).CStr()),
                      timetest::ReferenceText("%x %X", second, true))
                << name;
        }
        EXPECT_EQ(setlocale(LC_TIME, nullptr), processTime) << name;
        EXPECT_EQ(setlocale(LC_ALL, nullptr), processAll) << name;
    }
}

TEST_F(AbsTimeToStringTest, UnusableEnvironmentFallsBackToTheProcesssTimeLocale) {
    const std::string german = timetest::German();
    if (german.empty()) {
        GTEST_SKIP() << "needs a German locale";
    }
    // The environment's locale, while the process's own time locale stays the C one.
    ASSERT_TRUE(timetest::UseLocaleEnvironment(german));
    EXPECT_EQ(timetest::LibraryText(L"%A", kSample, false), "Freitag");
    ASSERT_STREQ(setlocale(LC_TIME, nullptr), "C");

    // A locale the environment names but that cannot be loaded: the process's, whatever it is now.
    ASSERT_TRUE(timetest::UseLocaleEnvironment("xx_XX.no-such-locale"));
    EXPECT_EQ(timetest::LibraryText(L"%A", kSample, false), "Friday");
    ASSERT_NE(setlocale(LC_TIME, german.c_str()), nullptr);
    EXPECT_EQ(timetest::LibraryText(L"%A", kSample, false), "Freitag");
}

TEST_F(AbsTimeToStringTest, LocaleDecimalPointIsTheProcesssNotTheEnvironments) {
    const std::string german = timetest::German();
    if (german.empty()) {
        GTEST_SKIP() << "needs a German locale";
    }
    ASSERT_TRUE(timetest::UseLocaleEnvironment(german));
    auto fraction = [] {
        AbsTime t = Sample(250000000);
        WideString out;
        AbsTimeToString(out, t, L"", L"%S", 3, 0, false, nullptr, 0);
        return Text(out);
    };
    EXPECT_EQ(fraction(), L"32.250");  // the time locale does not decide the decimal point
    ASSERT_NE(setlocale(LC_NUMERIC, german.c_str()), nullptr);
    EXPECT_EQ(fraction(), L"32,250");
}

TEST_F(AbsTimeToStringTest, ThreadsFormattingAcrossALocaleRebuild) {
    const std::string german = timetest::German();
    if (german.empty()) {
        GTEST_SKIP() << "needs a German locale";
    }
    // The environment changes before the threads start; the library rebuilds its locale while
    // they format, and every text is either the old locale's or the new one's.
    setenv("LC_ALL", german.c_str(), 1);
    std::atomic<int> unexpected(0);
    std::atomic<int> followed(0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            const bool sawGerman = WaitUntil(
                [&] {
                    AbsTime t = Sample(0);
                    WideString out;
                    AbsTimeToString(out, t, L"%A", L"%S", 3, 0, false, nullptr, 1);
                    const std::wstring text = Text(out);
                    if (text != L"Freitag 32.000" && text != L"Friday 32.000") {
                        ++unexpected;
                    }
                    return text == L"Freitag 32.000";
                },
                std::chrono::seconds(20));
            if (sawGerman) {
                ++followed;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(followed.load(), 4);
}

// The digits shown are defined by the rounding in doubles; the mostly integer RoundFraction must
// give the same digits and the same carry for every fraction. Random fractions, and fractions on
// both sides of every kind of digit boundary (where the double rounding and the exact value part),
// for each digit count.
TEST(RoundFractionTest, MatchesTheRoundingInDoublesEverywhere) {
    auto reference = [](AbsTime& time, uint32_t digits) {
        const double scale = std::pow(10.0, digits);
        double value = FractionAsDouble(time) * scale + 0.5;
        if (value >= scale) {
            time = time + AbsTimeFromSeconds(1);
            value = 0.0;
        }
        return static_cast<int32_t>(value);
    };
    std::mt19937_64 random(20261225);
    uint64_t compared = 0;
    auto check = [&](uint64_t fraction, uint32_t digits) {
        AbsTime fast = {fraction, 1000};
        AbsTime slow = fast;
        const int32_t got = RoundFraction(fast, digits);
        const int32_t expected = reference(slow, digits);
        ++compared;
        if (got != expected || fast != slow) {
            ADD_FAILURE() << "fraction " << fraction << " digits " << digits << ": " << got
                          << " against " << expected;
            return false;
        }
        return true;
    };
    for (uint32_t digits = 1; digits <= 6; ++digits) {
        const uint64_t scale = static_cast<uint64_t>(std::pow(10.0, digits));
        for (int i = 0; i < 500000; ++i) {
            ASSERT_TRUE(check(random(), digits));
        }
        // Boundaries: the fraction where the shown digit changes, (k - 1/2) / scale of a second,
        // and offsets around it from one unit up to well beyond the fast path's margin.
        for (int i = 0; i < 20000; ++i) {
            const uint64_t k = 1 + random() % scale;
            const unsigned __int128 edge =
                ((static_cast<unsigned __int128>(2 * k - 1) << 64) + scale) / (2 * scale);
            for (int shift = 0; shift < 48; shift += 3) {
                const uint64_t offset = (uint64_t{1} << shift) + random() % (uint64_t{1} << shift);
                for (const unsigned __int128 f : {edge - offset, edge, edge + offset}) {
                    if (f >> 64 == 0) {
                        ASSERT_TRUE(check(static_cast<uint64_t>(f), digits));
                    }
                }
            }
        }
        // The last fractions before a whole second.
        for (uint64_t back = 0; back < 4096; ++back) {
            ASSERT_TRUE(check(~uint64_t{0} - back * 997, digits));
        }
    }
    EXPECT_GT(compared, 6000000u);
}

}  // namespace
}  // namespace osdep
}  // namespace kem
}  // namespace ox
