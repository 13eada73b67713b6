// Tests of the C++ client helper: reference ownership and block filling against a fake engine
// (levels and the threshold, tags, source locations, the printf and `{}` forms and their format
// errors), and the whole helper against the real engine. Each real-engine configuration runs in a
// process of its own: the test binary runs itself again with --client-scenario=NAME in fresh
// application-data and shared directories, prints what the helper returned, and the test judges
// that, what it wrote on standard error, and the trace log.
#include "logwell/WithFmt.h"  // first: before the helper

#include "logwell/Client.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "logwell/ClientTestSupport.h"
#include "support/LockFileHolder.h"
#include "support/WaitUntil.h"

namespace ox::logwell {
namespace {

using namespace logwell_client_test;

// ---------------------------------------------------------------------------------------------
// Against a fake engine: references and what goes into a block.

TEST(Client, HoldsExactlyOneReferenceAcrossMovesAndResets) {
    // The fake counts references, so each step below can be checked as a number. The inner scope
    // ends before the last check, so that every Client is gone by then, the moved-from ones
    // included.
    FakeEngine engine;
    {
        Client a(&engine);
        EXPECT_EQ(engine.references, 1);
        Client b(std::move(a));
        EXPECT_EQ(engine.references, 1);
        // A moved-from Client is an empty one: it stays usable and answers kNoEngine instead of
        // reaching for the engine it handed over.
        EXPECT_FALSE(a.IsOpen());
        EXPECT_EQ(a.Log("gone"), LogResult::kNoEngine);
        Client c(&engine);
        EXPECT_EQ(engine.references, 2);
        c = std::move(b);  // c's own reference goes back
        EXPECT_EQ(engine.references, 1);
        // The move goes through a second name because compilers that warn about self-moves would
        // flag the direct form. If the assignment released its own reference first, the count
        // would fall to 0 here.
        Client& same = c;
        c = std::move(same);  // moving onto itself keeps the reference
        EXPECT_EQ(engine.references, 1);
        c.Reset();
        EXPECT_EQ(engine.references, 0);
        // A second Reset has nothing left to release. Without that rule the count would go to -1
        // and, with a counted engine, take away somebody else's reference.
        c.Reset();
        EXPECT_EQ(engine.references, 0);
        // d is never reset, so its destructor has to return the reference. The moved-from a and b
        // and the reset c must add nothing to that, or the count after the scope would not be 0.
        Client d(&engine);
    }
    EXPECT_EQ(engine.references, 0);
}

TEST(Client, FillsAndSubmitsABlockOrReportsTheDrop) {
    FakeEngine engine;
    // The fake hands out the block at the back of its free list first, so this is the one the next
    // message gets; the pointer comparison below confirms it. The fake starts with two blocks.
    LoggingBlock& block = *engine.free.back();
    block.textOffset = 300;  // left over from a careless earlier user
    // With the time cleared beforehand, a timestamp between before and after can only have been
    // set by the call itself.
    block.timestamp = kem::NoTime;
    Client client(&engine);

    const kem::AbsTime before = CurrentAbsTime();
    EXPECT_EQ(client.Logf("%s=%d", "answer", 42), LogResult::kLogged);
    const kem::AbsTime after = CurrentAbsTime();
    ASSERT_EQ(engine.submitted.size(), 1u);
    EXPECT_EQ(engine.submitted[0], &block);
    EXPECT_EQ(block.textOffset, 0);
    EXPECT_STREQ(block.text, "answer=42");
    // Compares the seconds first and the fraction only when they are equal. Equality passes, since
    // two readings of the clock may give the same value.
    const auto order = [](const kem::AbsTime& x, const kem::AbsTime& y) {
        return x.seconds < y.seconds || (x.seconds == y.seconds && x.fraction <= y.fraction);
    };
    EXPECT_TRUE(order(before, block.timestamp) && order(block.timestamp, after));
    EXPECT_EQ(engine.overflowMarks, 0);

    // No block left: dropped, marked once per drop, nothing submitted.
    EXPECT_EQ(client.Log("second"), LogResult::kLogged);
    // Both blocks are now submitted and none has come back, so the next three calls find the free
    // list empty. They use three different entry points, and each must add its own overflow mark:
    // 3 marks, still 2 submitted.
    EXPECT_EQ(client.Log("lost"), LogResult::kDropped);
    EXPECT_EQ(client.Logf("lost %d", 2), LogResult::kDropped);
    EXPECT_EQ(client.Write(Level::kError, "lost"), LogResult::kDropped);
    EXPECT_EQ(engine.overflowMarks, 3);
    EXPECT_EQ(engine.submitted.size(), 2u);
    EXPECT_TRUE(client.LogTagNames());
}

TEST(Client, WithoutAnEngineNothingIsLogged) {
    const Client empty;
    EXPECT_EQ(empty.Log("x"), LogResult::kNoEngine);
    EXPECT_EQ(empty.Logf("%d", 1), LogResult::kNoEngine);
    // The out parameter is filled only on success. The text put in beforehand shows that a failed
    // call leaves it alone.
    std::string directory = "unchanged";
    EXPECT_FALSE(empty.LogDirectory(&directory));
    EXPECT_EQ(directory, "unchanged");
    EXPECT_FALSE(empty.LogTagNames());
    // A default-made Client never tried to start an engine, so it has no failure to report. The
    // Client made from a null function below did try, and keeps kStatusUnexpected.
    EXPECT_EQ(empty.Status(), kStatusSuccess);

    // The cast picks the constructor that takes a function. A bare nullptr would fit the one
    // taking an engine pointer just as well.
    const Client noFunction(static_cast<GetInterfaceFunction>(nullptr));
    EXPECT_FALSE(noFunction.IsOpen());
    EXPECT_EQ(noFunction.Status(), kStatusUnexpected);

    FakeEngine engine;
    const Client client(&engine);
    EXPECT_EQ(client.Logf(nullptr), LogResult::kFormatError);
    // Submitted tells whether a message reached the engine, not whether it is whole: a truncated
    // one counts, a dropped one does not.
    EXPECT_FALSE(Submitted(LogResult::kDropped));
    EXPECT_TRUE(Submitted(LogResult::kTruncated));
}

TEST(Client, LevelsCarryTheirMarkAndTheThresholdFilters) {
    FakeEngine engine;
    Client client(&engine);
    EXPECT_EQ(client.Threshold(), Level::kInfo);  // LOGWELL_LEVEL is not set for the tests
    // Indexed by the numeric value of the level, from trace at 0 to fatal at 5. Reordering the
    // enum would break this table and the loops below.
    const char* const marks[] = {"T ", "D ", "I ", "W ", "E ", "F "};
    // Tries all 36 pairs of threshold and level. A level equal to the threshold passes, so 21
    // messages are logged and 15 are filtered.
    for (int threshold = 0; threshold <= 5; ++threshold) {
        client.SetThreshold(static_cast<Level>(threshold));
        for (int level = 0; level <= 5; ++level) {
            SCOPED_TRACE(std::string(LevelName(static_cast<Level>(level))) + " at threshold " +
                         LevelName(client.Threshold()));
            // Taken before the call, so that a filtered message can be shown to have stopped
            // before it asked for a block.
            const int taken = engine.taken;
            const LogResult result = client.Writef(static_cast<Level>(level), "n=%d", level);
            if (level < threshold) {
                EXPECT_EQ(result, LogResult::kFiltered);
                EXPECT_EQ(engine.taken, taken) << "a filtered message took a block";
                EXPECT_FALSE(client.Enabled(static_cast<Level>(level)));
            } else {
                EXPECT_EQ(result, LogResult::kLogged);
                // The parentheses make a std::string first; without them two character pointers
                // would be added, which does not compile. TakeText must also free the block, as
                // the 21 messages far outnumber the fake's two blocks.
                EXPECT_EQ(engine.TakeText(), marks[level] + ("n=" + std::to_string(level)));
            }
        }
    }
    // Log and Logf write the message alone, whatever the threshold.
    EXPECT_EQ(client.Log("plain"), LogResult::kLogged);
    // The loops left the threshold at fatal, and still the message goes out, with no level mark in
    // front.
    EXPECT_EQ(engine.TakeText(), "plain");
}

TEST(Client, LevelNamesParseInAnyCaseAndOffPassesNothing) {
    struct Case {
        const char* text;
        Level level;
    };
    const Case names[] = {
        {"TRACE", Level::kTrace},     {"debug", Level::kDebug},  {"Info", Level::kInfo},
        {"WARNING", Level::kWarning}, {"warn", Level::kWarning}, {"error", Level::kError},
        {"ERR", Level::kError},       {"Fatal", Level::kFatal},  {"critical", Level::kFatal},
        {"off", Level::kOff},
    };
    for (const Case& name : names) {
        Level level = Level::kTrace;
        EXPECT_TRUE(ParseLevel(name.text, &level)) << name.text;
        EXPECT_EQ(level, name.level) << name.text;
    }
    // Starts at a value that none of the wrong names should produce, so the check after the loop
    // shows that a failed parse does not write to its output.
    Level level = Level::kFatal;
    // Near misses: a name must match whole, so a letter or a space too many is refused, and so is
    // the number of a level.
    for (const char* wrong : {"", "warnings", "infos", "info ", "5", "none"}) {
        EXPECT_FALSE(ParseLevel(wrong, &level)) << wrong;
    }
    EXPECT_EQ(level, Level::kFatal);
    EXPECT_STREQ(LevelName(Level::kOff), "off");

    FakeEngine engine;
    Client client(&engine);
    client.SetThreshold(Level::kOff);
    EXPECT_FALSE(client.Enabled(Level::kFatal));
    EXPECT_FALSE(client.Enabled(Level::kOff));
    EXPECT_EQ(LOGWELL_LOGF_TO(client, kFatal, nullptr, "%d", 1), LogResult::kFiltered);
    // A message is never of level off, whatever the threshold.
    client.SetThreshold(Level::kTrace);
    EXPECT_FALSE(client.Enabled(Level::kOff));
    EXPECT_EQ(client.Write(Level::kOff, "x"), LogResult::kFiltered);
    // Covers both parts above: neither the threshold off nor a message of level off gets as far as
    // taking a block.
    EXPECT_EQ(engine.taken, 0);
}

TEST(Client, FilteredMacrosEvaluateNoArgument) {
    FakeEngine engine;
    Client client(&engine);
    int evaluated = 0;
    // Each evaluation leaves a trace in evaluated, so an argument with a side effect shows whether
    // the macro checked the level before evaluating it.
    const auto count = [&evaluated] { return ++evaluated; };
    EXPECT_EQ(LOGWELL_LOGF_TO(client, kDebug, "tag", "%d", count()), LogResult::kFiltered);
    EXPECT_EQ(LOGWELL_LOG_TO(client, kTrace, nullptr, std::to_string(count())),
              LogResult::kFiltered);
    EXPECT_EQ(evaluated, 0);
    EXPECT_EQ(engine.taken, 0);
    EXPECT_EQ(LOGWELL_LOGF_TO(client, kInfo, nullptr, "%d", count()), LogResult::kLogged);
    // Exactly 1, which also rules out a macro that expands its argument twice. Callers may
    // therefore pass expressions with side effects, but must not count on them when the level is
    // filtered.
    EXPECT_EQ(evaluated, 1);
}

TEST(Client, TagsAreWrittenOnlyWhenTheOptionIsOn) {
    struct Case {
        bool option;
        const char* tag;
        const char* expected;
    };
    // A null tag means no tag and leaves no brackets, while an empty one is written as []. A line
    // break inside a tag is escaped like one in the message, so that the entry stays on one line.
    const Case cases[] = {
        {true, "net", "W [net] text"},
        {false, "net", "W text"},
        {true, nullptr, "W text"},
        {true, "", "W [] text"},
        {true, "two\nlines", "W [two\\nlines] text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        FakeEngine engine;
        // Set before the Client is made, so the case holds whether the option is read at
        // construction or with each message.
        engine.tagNames = c.option;
        const Client client(&engine);
        EXPECT_EQ(client.LogTagNames(), c.option);
        EXPECT_EQ(client.Write({Level::kWarning, c.tag}, "text"), LogResult::kLogged);
        EXPECT_EQ(engine.TakeText(), c.expected);
    }
}

TEST(Client, SourceLocationsWhenAskedFor) {
    FakeEngine engine;
    Client client(&engine);
    // The lambda must stay on the very next line. The macro records the line it stands on, and
    // anything put in between, even a comment, would make the expected number too small.
    const int line = __LINE__ + 1;
    const auto logHere = [&] { return LOGWELL_LOGF_TO(client, kError, "db", "x=%d", 1); };
    const std::string location = "Client_test.cpp:" + std::to_string(line) + ": ";

    EXPECT_EQ(logHere(), LogResult::kLogged);
    EXPECT_EQ(engine.TakeText(), "E [db] x=1");
    // The same call site now writes its place, after the tag and before the message: the switch is
    // looked at when the message is logged, not when the site is compiled.
    client.SetSourceLocations(true);
    EXPECT_EQ(logHere(), LogResult::kLogged);
    EXPECT_EQ(engine.TakeText(), "E [db] " + location + "x=1");
    // A site without a file has no location to write.
    EXPECT_EQ(client.Write(Level::kError, "y"), LogResult::kLogged);
    EXPECT_EQ(engine.TakeText(), "E y");
    // What LOGWELL_SOURCE_LOCATIONS=1 makes the macros ask for, with the switch off.
    client.SetSourceLocations(false);
    // The last argument asks for the location at this one site, whatever the Client's switch says.
    // Only the base name is written: /src/a/b.cpp becomes b.cpp.
    EXPECT_EQ(client.Write(Site(Level::kInfo, nullptr, "/src/a/b.cpp", 7, true), "z"),
              LogResult::kLogged);
    EXPECT_EQ(engine.TakeText(), "I b.cpp:7: z");
}

// The longest message after a prefix: the cut falls before a character or escape that would not
// fit, never inside it.
TEST(Client, PrintfFormEscapesAndCutsOnceInTheBlock) {
    FakeEngine engine;
    const Client client(&engine);
    // The level mark and its space use two bytes of the block, so this is the longest text that
    // still fits whole.
    const size_t room = kMaxMessageBytes - 2;  // after "I "
    struct Case {
        const char* name;
        std::string argument;
        std::string expected;
        LogResult result;
    };
    // In the two cut cases room - 1 letters leave a single byte free. The two-byte character and
    // the two-byte escape \n both need more, so each is left out whole and that byte stays unused.
    const Case cases[] = {
        {"escapes", "a\nb\r", "a\\nb\\r", LogResult::kLogged},
        {"fills the block", std::string(room, 'x'), std::string(room, 'x'), LogResult::kLogged},
        {"two-byte character not split", std::string(room - 1, 'x') + "\xC3\xA9",
         std::string(room - 1, 'x'), LogResult::kTruncated},
        {"escape not split", std::string(room - 1, 'x') + "\n", std::string(room - 1, 'x'),
         LogResult::kTruncated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(client.Writef(Level::kInfo, "%s", c.argument.c_str()), c.result);
        EXPECT_EQ(engine.TakeText(), "I " + c.expected);
    }
}

TEST(Client, FormatErrorsGiveTheBlockBackUnsubmitted) {
    FakeEngine engine;
    const Client client(&engine);
    // In the "C" locale a wide character beyond ASCII cannot be converted: printf fails.
    EXPECT_EQ(client.Writef(Level::kInfo, "%ls", L"\u20AC"), LogResult::kFormatError);
    EXPECT_EQ(client.Logf("%ls", L"\u20AC"), LogResult::kFormatError);
    // printf writes straight into the block, so the block has been taken before the failure is
    // known. It has to go back on that path, or each bad format would cost the engine one block
    // for good.
    EXPECT_EQ(engine.givenBack, 2);
    EXPECT_TRUE(engine.submitted.empty());
    EXPECT_EQ(engine.free.size(), 2u);
}

#if CLIENT_TEST_WITH_FMT
TEST(ClientFormat, FormatsStraightIntoTheBlock) {
    FakeEngine engine;
    // With tags off, the "t" in the first case must not appear in its expected text.
    engine.tagNames = false;
    const Client client(&engine);
    const size_t room = kMaxMessageBytes - 2;  // after "I "
    const std::string euro = "\xE2\x82\xAC";
    struct Case {
        const char* name;
        // Held as a function so that the call runs inside the loop, under its own trace and just
        // before its text is taken.
        std::function<LogResult()> log;
        std::string expected;
        LogResult result;
    };
    // In the character case room - 2 letters leave two bytes, one short of the euro sign. In the
    // escape case the line break comes from the format string itself, which is escaped just like
    // the arguments. The padded number would be 1999 spaces and a 1, so only spaces fit.
    const Case cases[] = {
        {"int and string",
         [&] { return LOGWELL_LOG_TO(client, kInfo, "t", "{} and {}", 42, "pears"); },
         "I 42 and pears", LogResult::kLogged},
        {"escapes",
         [&] { return Format(client, Level::kWarning, "{}|{}", std::string("a\0b", 3), "\r\n"); },
         "W a\\0b|\\r\\n", LogResult::kLogged},
        {"without arguments the text is no format",
         [&] { return LOGWELL_LOG_TO(client, kInfo, nullptr, "{not a field}"); }, "I {not a field}",
         LogResult::kLogged},
        {"fills the block",
         [&] { return Format(client, Level::kInfo, "{}", std::string(room, 'x')); },
         "I " + std::string(room, 'x'), LogResult::kLogged},
        {"three-byte character not split",
         [&] { return Format(client, Level::kInfo, "{}{}", std::string(room - 2, 'x'), euro); },
         "I " + std::string(room - 2, 'x'), LogResult::kTruncated},
        {"escape not split",
         [&] { return Format(client, Level::kInfo, "{}\n", std::string(room - 1, 'y')); },
         "I " + std::string(room - 1, 'y'), LogResult::kTruncated},
        {"far too long", [&] { return Format(client, Level::kInfo, "{:>2000}", 1); },
         "I " + std::string(room, ' '), LogResult::kTruncated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.log(), c.result);
        EXPECT_EQ(engine.TakeText(), c.expected);
    }
}

TEST(ClientFormat, ArgumentsThatFailToFormatGiveFormatError) {
    FakeEngine engine;
    const Client client(&engine);
    // fmt::runtime puts off the check of the format string. Written as plain literals, these
    // mismatches could be refused by the compiler and never reach the error path under test.
    EXPECT_EQ(Format(client, Level::kError, fmt::runtime("{:d}"), "not a number"),
              LogResult::kFormatError);
    EXPECT_EQ(Format(client, Level::kError, fmt::runtime("{} {}"), 1), LogResult::kFormatError);
    EXPECT_EQ(engine.givenBack, 2);
    EXPECT_TRUE(engine.submitted.empty());
    // Filtered before anything is formatted.
    EXPECT_EQ(Format(client, Level::kDebug, fmt::runtime("{:d}"), "x"), LogResult::kFiltered);
    // Still the two blocks of the failed calls. The bad format at debug level gives kFiltered, not
    // kFormatError, because the threshold is checked first.
    EXPECT_EQ(engine.taken, 2);
}
#endif

// ---------------------------------------------------------------------------------------------
// Against the real engine, one configuration per process.

TEST(ClientWithEngine, LogsOneLinePerMessage) {
    // A log that does not rotate while the 64 KiB message is written.
    ScenarioRun run("logs", "[Logwell]\nTraceLog_MaxFileSizeBytes=10000000\n");
    // Stops the test at once when the child failed, since its facts and its log would then say
    // nothing about the helper.
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(run.facts["open"], "1");
    EXPECT_EQ(run.facts["second-reference"], "logged");
    EXPECT_EQ(run.facts["plain"], "logged");
    EXPECT_EQ(run.facts["lines"], "logged");
    EXPECT_EQ(run.facts["nul"], "logged");
    EXPECT_EQ(run.facts["printf"], "logged");
    // Longer than a block: whole, in lines that continue one another.
    EXPECT_EQ(run.facts["long"], "logged");
    EXPECT_EQ(run.facts["long-printf"], "logged");
    EXPECT_EQ(run.facts["beyond-the-cap"], "truncated");
    EXPECT_EQ(run.facts["directory"], run.LogDirectory());
    EXPECT_EQ(run.facts["tag-names"], "0");

    std::vector<std::string> times;
    // In the order of the calls in the "logs" scenario. The 600 letters x fill one line with 515
    // and leave 85 for the next; the mark \+ at the end of a line says that the message goes on.
    const std::vector<std::string> expected = {
        "after the first reference went",
        "plain message",
        "one\\ntwo\\r\\n",
        "a\\0b",
        "42 apples and pears",
        std::string(515, 'x') + "\\+",
        std::string(85, 'x'),
        // The two-byte character does not fit behind 514 bytes: it opens the next line.
        std::string(514, 'y') + "\\+",
        "\xC3\xA9",
    };
    std::vector<std::string> messages = run.Messages(&times);
    // The message cut at 64 KiB: 127 lines of 515 bytes and one of the 131 left.
    ASSERT_EQ(messages.size(), expected.size() + 128);
    // Starts behind the nine expected lines and leaves out the last one, which has no continuation
    // mark: 127 full lines, then 65536 - 65405 = 131 bytes.
    for (size_t i = expected.size(); i + 1 < messages.size(); ++i) {
        EXPECT_EQ(messages[i], std::string(515, 'z') + "\\+") << "line " << i;
    }
    EXPECT_EQ(messages.back(), std::string(65536 - 127 * 515, 'z'));
    // Cuts off the lines of the long message, already checked, so that the rest can be compared in
    // one go.
    messages.resize(expected.size());
    EXPECT_EQ(messages, expected);
    for (const std::string& time : times) {
        EXPECT_FALSE(time.empty()) << "a message went out without its time";
    }
}

TEST(ClientWithEngine, ReportsDropsAndMarksThemInTheLog) {
    // One block in all, which stays queued while the scenario holds the log's lock (the writer
    // cannot write then) until the engine is released.
    ScenarioRun run("drop",
                    "[Logwell]\n"
                    "TraceLogBufferFactory_BuffersToCache=1\n"
                    "TraceLog_MaxAllocatedBytes=0\n"
                    "TraceLogThread_FlushTimerSecs=3600\n");
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(run.facts["kept"], "logged");
    EXPECT_EQ(run.facts["lost"], "dropped");
    EXPECT_EQ(run.facts["lost-printf"], "dropped");
    // Counted by the client and by the engine, which has not written the overflow line yet.
    EXPECT_EQ(run.facts["client-dropped"], "2");
    // The first number is the total of dropped messages, the second those since the last overflow
    // line. They are equal as long as no such line has been written.
    EXPECT_EQ(run.facts["engine-dropped"], "2 2");
    // The two lost messages share one overflow line, which comes after the message that was queued
    // before them.
    const std::vector<std::string> expected = {"kept", "{ LOGGING OVERFLOW DETECTED }"};
    EXPECT_EQ(run.Messages(), expected);
}

TEST(ClientWithEngine, RecordsWriteTheBytesOfTheOlderPath) {
    ScenarioRun run("same-bytes", kSlowWriter);
    ASSERT_EQ(run.exitStatus, 0) << run.output << run.errors;
    EXPECT_EQ(run.facts["records"], "yes");
    const std::vector<std::string> messages = run.Messages();
    // The child reports how many calls it made, so a call added to the scenario needs no change
    // here. Only the two checks of messages[4] depend on the order of the calls.
    const int calls = std::stoi(run.facts["calls"]);
    ASSERT_EQ(messages.size(), 2u * calls);
    for (int i = 0; i < calls; ++i) {
        EXPECT_EQ(messages[2 * i + 1], messages[2 * i]) << "call " << i;
    }
    // The located call, with the base name of this file.
    EXPECT_EQ(messages[4].rfind("E [db] Client_test.cpp:", 0), 0u) << messages[4];
    // The line number between the file name and the message is left unchecked, so the scenario may
    // move within the file. The compared ending is 8 characters long, the escape counting as two.
    EXPECT_EQ(messages[4].substr(messages[4].size() - 8), ": x=a\\nb") << messages[4];
}

TEST(ClientWithEngine, FlushAndTheFlushLevelPutLinesInTheFileAtOnce) {
    ScenarioRun run("flush", kSlowWriter);
    ASSERT_EQ(run.exitStatus, 0) << run.output << run.errors;
    EXPECT_EQ(run.facts["flush"], "written");
    EXPECT_EQ(run.facts["lines-after-flush"], "1");
    EXPECT_EQ(run.facts["urgent"], "in the file");
    // The tag is written here although the engine leaves tags off without a setting, so
    // kSlowWriter has to turn them on.
    const std::vector<std::string> expected = {"I before the flush", "E [db] an error"};
    EXPECT_EQ(run.Messages(), expected);
}

TEST(ClientWithEngine, KeepsTheCodeOfARefusedStart) {
    ScenarioRun run("refused", "[Logwell]\nTraceLog_MaxFileSizeBytes=2147483648\n");
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(run.facts["open"], "0");
    // The status is printed as a signed number, hence the cast: 0x8ABC7034 has its top bit set and
    // reads -1967361996.
    EXPECT_EQ(run.facts["status"], std::to_string(static_cast<int32_t>(0x8ABC7034u)));
    EXPECT_EQ(run.facts["log"], "no-engine");
}

TEST(ClientWithEngine, ThresholdFromTheEnvironmentWithTagsOff) {
    ScenarioRun run("levels", "", {"LOGWELL_LEVEL=debug"});
    ASSERT_EQ(run.exitStatus, 0) << run.output << run.errors;
    EXPECT_EQ(run.facts["threshold"], "debug");
    EXPECT_EQ(run.facts["trace"], "filtered");
    EXPECT_EQ(run.facts["debug"], "logged");
    EXPECT_EQ(run.facts["fatal"], "logged");
    EXPECT_EQ(run.errors, "");
    // Each number is the value of the level, so the missing 0 is the filtered trace message. The
    // last line was given the tag net, which is left out because the option is off.
    const std::vector<std::string> expected = {"D debug 1", "I info 2",  "W warning 3",
                                               "E error 4", "F fatal 5", "W tagged"};
    EXPECT_EQ(run.Messages(), expected);
}

TEST(ClientWithEngine, UnknownLevelIsReportedOnceAndTagsOn) {
    ScenarioRun run("levels", "[Logwell]\nTraceLog_LogTagNames=True\n", {"LOGWELL_LEVEL=loud"});
    ASSERT_EQ(run.exitStatus, 0) << run.output << run.errors;
    EXPECT_EQ(run.facts["threshold"], "info");
    EXPECT_EQ(run.facts["debug"], "filtered");
    EXPECT_EQ(run.facts["info"], "logged");
    // Two Clients were made; the environment was read and judged once.
    EXPECT_EQ(run.errors,
              "logwell: LOGWELL_LEVEL=\"loud\" is not one of trace, debug, info, warning (warn), "
              "error (err), fatal (critical), off; keeping info\n");
    const std::vector<std::string> expected = {"I info 2", "W warning 3", "E error 4", "F fatal 5",
                                               "W [net] tagged"};
    EXPECT_EQ(run.Messages(), expected);
}

TEST(ClientWithEngine, ThreadsShareOneClient) {
    ScenarioRun run("threads", "");
    ASSERT_EQ(run.exitStatus, 0) << run.output << run.errors;
    EXPECT_EQ(run.facts["submitted"], "200");
    std::vector<std::string> messages = run.Messages();
    // The threads may interleave in any order, so both lists are sorted and compared as sets that
    // still show a lost or doubled message.
    std::sort(messages.begin(), messages.end());
    std::vector<std::string> expected;
    for (int thread = 0; thread < 4; ++thread) {
        for (int i = 0; i < 50; ++i) {
            expected.push_back("I thread " + std::to_string(thread) + " message " +
                               std::to_string(100 + i));
        }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(messages, expected);
}

TEST(ClientWithEngine, DefaultClientServesStaticObjectsAndIsSafeAfterItsRelease) {
    // Runs a separate program, because static constructors and destructors before and after main
    // cannot be played inside a scenario function. It has no scenario name.
    ScenarioRun run("", "", {}, LOGWELL_DEFAULT_CLIENT_PROGRAM);
    ASSERT_EQ(run.exitStatus, 0) << run.output << run.errors;
    EXPECT_EQ(run.facts["static-constructor"], "logged");
    EXPECT_EQ(run.facts["main"], "logged");
    EXPECT_EQ(run.facts["main-debug"], "filtered");
    EXPECT_EQ(run.facts["same-client"], "1");
    EXPECT_EQ(run.facts["static-destructor"], "logged");
    // Made before the default client's first use, so destroyed after its release.
    EXPECT_EQ(run.facts["after-release"], "no-engine");
    // Only three of the five messages leave a line: the filtered one and the one after the release
    // must leave none.
    const std::vector<std::string> expected = {"I from a static constructor", "I from main",
                                               "W from a static destructor"};
    EXPECT_EQ(run.Messages(), expected);
}

// ---------------------------------------------------------------------------------------------
// The scenarios, run in the child process.

int RunScenario(const std::string& name) {
    if (name == "logs") {
        Client first = Client::Linked();
        Fact("open", first.IsOpen() ? "1" : "0");
        Client second(&::GetInterface);
        // Given up before anything is logged, so the messages below prove that the second
        // reference alone keeps the engine running.
        first.Reset();
        Fact("second-reference", second.Log("after the first reference went"));
        Fact("plain", second.Log("plain message"));
        Fact("lines", second.Log(std::string_view("one\ntwo\r\n")));
        // The explicit length keeps the zero byte and what follows it; made from the literal
        // alone, the view would end after the a.
        Fact("nul", second.Log(std::string_view("a\0b", 3)));
        Fact("printf", second.Logf("%d apples and %s", 42, "pears"));
        Fact("long", second.Log(std::string(600, 'x')));
        // 514 bytes and a two-byte character: formatting cuts inside the character.
        Fact("long-printf", second.Logf("%s%s", std::string(514, 'y').c_str(), "\xC3\xA9"));
        Fact("beyond-the-cap", second.Log(std::string(70000, 'z')));
        std::string directory;
        Fact("directory", second.LogDirectory(&directory) ? directory : "<failed>");
        Fact("tag-names", second.LogTagNames() ? "1" : "0");
        return 0;  // second's destructor releases the engine, which writes the queue
    }
    if (name == "drop") {
        // Must be declared before the lock. Locals are destroyed in reverse order, so the lock is
        // let go first and the engine can then write its queue when the client releases it.
        const Client client = Client::Linked();
        // The log's lock, as another process of the program would hold it.
        const logwell_test::OwnLogLock lock;
        if (!lock.Held()) {
            // Ends with 0 and without the other facts, so the parent fails on the missing "kept"
            // rather than on the exit status.
            Fact("lock", strerror(errno));
            return 0;
        }
        Fact("kept", client.Log("kept"));
        Fact("lost", client.Log("lost"));
        Fact("lost-printf", client.Logf("lost %d", 2));
        Fact("client-dropped", std::to_string(client.DroppedMessages()));
        LogwellCounters counters = {};
        Fact("engine-dropped", client.EngineCounters(&counters)
                                   ? std::to_string(counters.droppedMessages) + " " +
                                         std::to_string(counters.droppedSinceOverflowLine)
                                   : "none");
        return 0;
    }
    if (name == "same-bytes") {
        // Each call through a Client of ILogwell2 alone and through one with the record view.
        const Client records = Client::Linked();
        StatusRecord status = {0, nullptr, nullptr};
        const Client older(static_cast<ILogwell2*>(GetInterface(kRequestLogwell2, &status)));
        // Makes sure that the two clients really take different paths. If both had the record
        // view, or neither, the comparison of their lines would prove nothing.
        Fact("records", records.Records() != nullptr && older.Records() == nullptr ? "yes" : "no");
        const std::vector<std::function<LogResult(const Client&)>> calls = {
            [](const Client& c) { return LOGWELL_LOGF_TO(c, kInfo, nullptr, "%d apples", 42); },
            [](const Client& c) { return LOGWELL_LOG_TO(c, kWarning, "net", "retry"); },
            [](const Client& c) { return LOGWELL_LOGF_HERE_TO(c, kError, "db", "x=%s", "a\nb"); },
            [](const Client& c) {
                return c.Write({Level::kFatal, "rt"}, "made at run time");
            },
            [](const Client& c) { return c.Log("plain\r"); },
        };
        for (const auto& call : calls) {
            // The order matters: the older path is called first and its line stands first in each
            // pair. When it fails, the second call is not made.
            if (call(older) != LogResult::kLogged || call(records) != LogResult::kLogged) {
                return 3;
            }
        }
        Fact("calls", std::to_string(calls.size()));
        Fact("flush", FlushResultName(records.Flush()));
        return 0;
    }
    if (name == "flush") {
        const Client client = Client::Linked();
        std::string directory;
        client.LogDirectory(&directory);
        // The log is named after the running program: the part of its path behind the last slash,
        // followed by _trace.log.
        const std::string path = directory + "/" +
                                 ExecutablePath().substr(ExecutablePath().rfind('/') + 1) +
                                 "_trace.log";
        // Reads the file anew at each call, so it shows what has been written up to that moment
        // and can be polled.
        const auto lines = [&path] {
            return logwell_test_files::SplitLines(logwell_test_files::ReadFile(path)).size();
        };
        Fact("log", LOGWELL_LOG_TO(client, kInfo, nullptr, "before the flush"));
        Fact("flush", FlushResultName(client.Flush(60000)));
        // Counted before the error is logged, so a 1 can only be the flushed line.
        Fact("lines-after-flush", std::to_string(lines()));
        // An error is written at once without a flush (the flush level starts at error).
        Fact("error", LOGWELL_LOG_TO(client, kError, "db", "an error"));
        // Has to be seen while the client is still alive, because its release would write the
        // queue anyway. The line is waited for, as the error call may return before the writer has
        // finished.
        Fact("urgent", logwell_test::WaitUntil([&] { return lines() == 2; }) ? "in the file"
                                                                             : "still queued");
        return 0;
    }
    if (name == "refused") {
        const Client client = Client::Linked();
        Fact("open", client.IsOpen() ? "1" : "0");
        Fact("status", std::to_string(client.Status()));
        Fact("log", client.Log("never"));
        return 0;
    }
    if (name == "threads") {
        // Enough blocks for every message, so that none is dropped.
        const Client client = Client::Linked();
        // Counted by four threads at once, which a plain int would not allow.
        std::atomic<int> submitted{0};
        std::vector<std::thread> threads;
        for (int thread = 0; thread < 4; ++thread) {
            // The thread number is captured by value because the loop variable changes while the
            // threads run. The client and the counter are captured by reference, which holds
            // because both outlive the joins below.
            threads.emplace_back([&client, &submitted, thread] {
                for (int i = 100; i < 150; ++i) {
                    if (Submitted(LOGWELL_LOGF_TO(client, kInfo, "t", "thread %d message %d",
                                                  thread, i))) {
                        ++submitted;
                    }
                }
            });
        }
        // All threads must be joined before the total is read and before the client goes away;
        // destroying a std::thread that is still joinable would end the program.
        for (std::thread& thread : threads) {
            thread.join();
        }
        Fact("submitted", std::to_string(submitted.load()));
        return 0;
    }
    if (name == "levels") {
        const Client client = Client::Linked();
        // A second Client from the same environment, so that a warning given once per Client
        // instead of once per process would show up twice on standard error.
        const Client second = Client::Linked();
        Fact("threshold", LevelName(client.Threshold()));
        for (int i = 0; i <= static_cast<int>(Level::kFatal); ++i) {
            // The loop counter serves both as the level and as the number in the message, and the
            // level's name both as the key of the fact and as the text. Debug thus gives the line
            // "D debug 1".
            const Level level = static_cast<Level>(i);
            Fact(LevelName(level), client.Writef(level, "%s %d", LevelName(level), i));
        }
        Fact("tagged", second.Write({Level::kWarning, "net"}, "tagged"));
        return 0;
    }
    // Distinct from 0, so a misspelt scenario name fails the parent's first check.
    return 2;
}

}  // namespace
}  // namespace ox::logwell

int main(int argc, char** argv) {
    // RunScenario sits in an unnamed namespace and can be reached only from this source file, so
    // it is handed over as a pointer.
    return logwell_client_test::ScenarioMain(argc, argv, &ox::logwell::RunScenario);
}
