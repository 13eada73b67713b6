// The writer's lines byte for byte against the text made the direct way, for a table of times
// under several time locales, character sets and time zones: setlocale(LC_TIME, "") and
// localtime_r of the second shown (the time's own second, the next one in its last half
// millisecond), strftime("%x %X"), the round trip through wide text in the process's character
// set, then "%s | %s\n". The writer gets there through its cached timestamp text, its line writer
// and its batches; none of that may change a byte.
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kem/osdep/AbsTime.h"
#include "kem/osdep/IConv.h"
#include "kem/osdep/TimeTestSupport.h"
#include "logwell/LoggingThread.h"
#include "logwell/MessageQueue.h"
#include "logwell/TraceLogBufferFactory.h"
#include "logwell/TraceLogFile.h"
#include "support/EngineDirectories.h"
#include "support/FileLines.h"

namespace ox {
namespace logwell {
namespace {

using kem::AbsTime;

// The time text of t made directly: the second shown, broken down in local time, formatted under
// the environment's time locale, then converted to wide text and back in the current character
// set.
std::string DirectTimeText(const AbsTime& t) {
    if (t == kem::NoTime) {
        return std::string();
    }
    AbsTime shown = t;
    if (kem::osdep::FractionAsDouble(shown) * 1000.0 + 0.5 >= 1000.0) {
        shown = shown + kem::osdep::AbsTimeFromSeconds(1);
    }
    const AbsTime sinceUnixEpoch = {shown.fraction, shown.seconds - kem::kUnixEpochOffsetSeconds};
    const time_t whole = static_cast<time_t>(
        kem::osdep::ToWholeSeconds(sinceUnixEpoch, kem::osdep::Rounding::kTowardZero));
    const std::string narrow = timetest::ReferenceText("%x %X", whole, true);
    const kem::WideString wide = kem::osdep::NarrowToWide(narrow.c_str());
    return kem::osdep::WideToNarrow(wide).CStr();
}

class LoggingThreadTextTest : public timetest::TimeTextTest {
  protected:
    // Writes one message per time through a fresh writer (fresh caches) and returns the log's
    // lines.
    std::vector<std::string> WriteThroughTheWriter(const std::vector<AbsTime>& times) {
        std::string log;
        {
            TraceLogFile logFile;
            LocalStatusRecord paths;
            logFile.BuildPaths(paths);
            log = kem::osdep::PathWideToNarrow(logFile.LogPath()).CStr();
            std::filesystem::remove(log);
            logFile.Configure(false, INT64_MAX, false);
            MessageQueue queue;
            // A threshold above the count and a long timer: every line waits for the stop, so
            // they are written in batches of the default size.
            LoggingThread writer(&logFile, &queue, LoggingThreadSettings{50, 100000, 600000});
            for (size_t i = 0; i < times.size(); ++i) {
                LoggingBlock* block = factory_.GetLoggingBlock();
                snprintf(block->text, sizeof block->text, "message %zu with some payload text", i);
                block->timestamp = times[i];
                StatusRecord status{0, nullptr, nullptr};
                writer.EnqueueBlock(block, &status);
                EXPECT_EQ(status.code, 0);
            }
            writer.Start("TraceLogger", 0);
            writer.RequestStop();
        }
        return logwell_test::FileLines(log);
    }

    logwell_test::EngineSandbox sandbox_;
    TraceLogBufferFactory factory_{TraceLogBufferFactorySettings{}};
};

TEST_F(LoggingThreadTextTest, LinesMatchTheDirectTextAcrossLocalesCharacterSetsAndZones) {
    // Repeated and interleaved seconds, the carry edge of the last half millisecond, a change of
    // daylight saving time in central Europe, before 1970, and no time at all.
    const AbsTime base = timetest::UtcTime(2026, 3, 29, 0, 59, 58);
    std::vector<AbsTime> times;
    for (int64_t step : {0, 0, 1, 0, 2, 1, 2, 3600}) {
        times.push_back(base + kem::osdep::AbsTimeFromSeconds(step));
    }
    for (int64_t ns : {0, 250000000, 999499999, 999500000, 999999999}) {
        times.push_back(base + kem::osdep::AbsTimeFromUnixTime(-kem::kUnixEpochOffsetSeconds, ns));
    }
    times.push_back(timetest::UtcTime(2026, 12, 18, 19, 5, 32, 250000000));
    times.push_back(timetest::UtcTime(1969, 12, 31, 23, 59, 59, 999800000));
    times.push_back(kem::NoTime);
    times.push_back(base);

    for (const std::string& locale : timetest::TestLocales()) {
        ASSERT_TRUE(timetest::UseLocaleEnvironment(locale)) << locale;
        for (const char* charset : {"C", "C.UTF-8"}) {
            ASSERT_NE(setlocale(LC_CTYPE, charset), nullptr);
            for (const char* zone : {"UTC0", "Europe/Berlin", "Asia/Kolkata"}) {
                timetest::SetZone(zone);
                const std::vector<std::string> lines = WriteThroughTheWriter(times);
                ASSERT_EQ(lines.size(), times.size()) << locale << " " << charset << " " << zone;
                for (size_t i = 0; i < times.size(); ++i) {
                    const std::string expected = DirectTimeText(times[i]) + " | message " +
                                                 std::to_string(i) + " with some payload text";
                    EXPECT_EQ(lines[i], expected)
                        << locale << " " << charset << " " << zone << " time " << i;
                }
            }
        }
    }
}

}  // namespace
}  // namespace logwell
}  // namespace ox
