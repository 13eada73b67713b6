// Tests of the client helper with an engine that takes records (ILogwell3), against a fake
// record view that renders each record's line as the writer does: the lines equal those of the
// older path, call sites are registered once and their index is never used with another copy of
// the library, the flags (location, urgent, continued), long messages in pieces and their cap, a
// drop in the middle of a long message, Flush, the counts, and an older engine that keeps today's
// path.
#include "logwell/WithFmt.h"  // first: before the helper

#include "logwell/Client.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logwell/ClientTestSupport.h"

namespace ox::logwell {
namespace {

using namespace logwell_client_test;

using Library = LibraryCopy;

// Each call is a call site of its own.
using Calls = std::vector<std::function<LogResult(const Client&)>>;

// Both engines must run the same call expressions, so the list is built here and not in the test.
// It mixes plain text, printf, tags, a null tag, a line feed to escape and calls with no level.
// The {fmt} entry exists only in some builds, so callers go by the vector's size and not by a
// fixed number.
Calls TheSameCallsEverywhere() {
    return {
        [](const Client& c) { return LOGWELL_LOGF_TO(c, kInfo, nullptr, "%d apples", 42); },
            [](const Client& c) { return LOGWELL_LOG_TO(c, kWarning, "net", "retry"); },
            [](const Client& c) { return LOGWELL_LOGF_HERE_TO(c, kError, "db", "x=%s", "a\nb"); },
            [](const Client& c) {
                // The site is made at run time here, not by a macro. As the lowest level in the
                // list, kDebug is also why the test sets the threshold to kTrace.
                return c.Write({Level::kDebug, "rt"}, "made at run time");
            },
            [](const Client& c) { return c.Log("plain"); },
            [](const Client& c) { return c.Logf("%s", "plain printf"); },
#if CLIENT_TEST_WITH_FMT
            [](const Client& c) { return LOGWELL_LOG_TO(c, kFatal, "f", "{} and {}", 1, "two"); },
#endif
    };
}

// For each of the four settings of tags and locations, the calls first run against an engine
// without a record view, and their text is kept as the expected result. The same calls then run
// against one with a record view, so no line is spelled out here and a change to both paths alike
// would pass.
TEST(ClientRecords, LinesAreThoseOfTheOlderPath) {
    for (const bool tagNames : {false, true}) {
        for (const bool locations : {false, true}) {
            SCOPED_TRACE(std::string("tags ") + (tagNames ? "on" : "off") + ", locations " +
                         (locations ? "on" : "off"));
            std::vector<std::string> older;
            {
                // The inner block ends this copy and its Client before the second Library takes
                // the same slot, libraryA. Both clients come from getInterfaceA, so the two must
                // not overlap.
                Library library(libraryA, false);
                library.engine.tagNames = tagNames;
                Client client(getInterfaceA);
                client.SetThreshold(Level::kTrace);
                client.SetSourceLocations(locations);
                ASSERT_EQ(client.Records(), nullptr);
                for (const auto& call : TheSameCallsEverywhere()) {
                    EXPECT_EQ(call(client), LogResult::kLogged);
                    older.push_back(library.engine.TakeText());
                }
            }
            Library library(libraryA, true);
            library.engine.tagNames = tagNames;
            Client client(getInterfaceA);
            client.SetThreshold(Level::kTrace);
            client.SetSourceLocations(locations);
            ASSERT_NE(client.Records(), nullptr);
            const Calls calls = TheSameCallsEverywhere();
            for (size_t i = 0; i < calls.size(); ++i) {
                EXPECT_EQ(calls[i](client), LogResult::kLogged);
                // One record per call is what lets index i stand for both the call and its line. A
                // call that sent two records would compare every later line with the wrong one, so
                // the test stops here.
                ASSERT_EQ(library.records.records.size(), i + 1);
                EXPECT_EQ(library.records.Line(i), older[i]);
            }
            EXPECT_TRUE(library.engine.submitted.empty()) << "a block went the older way";
        }
    }
}

// A record names its site by position in the engine's table plus one, because 0 means no site. If
// the table held 4 sites before, the three calls through logHere carry 5 and the last call carries
// 6.
TEST(ClientRecords, EachCallSiteIsRegisteredOnceWithWhatTheWriterNeeds) {
    Library library(libraryA, true);
    Client client(getInterfaceA);
    // Other tests may have registered sites in the same slot, so the checks count from this size
    // and do not assume an empty table.
    const size_t before = library.records.sites.size();
    // The macro must stay on the line directly below this one: the registered line number is
    // compared with this value, and anything put between the two breaks the check. One lambda also
    // means one expansion, so its three calls share a site.
    const int line = __LINE__ + 1;
    const auto logHere = [&](int i) { return LOGWELL_LOGF_TO(client, kWarning, "net", "%d", i); };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(logHere(i), LogResult::kLogged);
    }
    EXPECT_EQ(LOGWELL_LOG_TO(client, kInfo, nullptr, "another site"), LogResult::kLogged);
    ASSERT_EQ(library.records.sites.size(), before + 2);
    const RegisteredSite& site = library.records.sites[before];
    EXPECT_EQ(site.level, 3);
    // With its format and kinds, which this engine does not format: the client does.
    EXPECT_EQ(site.syntax, kSitePrintf);
    EXPECT_EQ(site.format, "%d");
    EXPECT_EQ(site.kinds, std::vector<uint8_t>{uint8_t(ArgumentKind::kInt32)});
    EXPECT_EQ(site.line, line);
    EXPECT_EQ(site.tag, "net");
    EXPECT_NE(site.file.find("ClientRecords_test.cpp"), std::string::npos) << site.file;
    // A null tag must reach the engine as null and not as an empty string; the fake shows it as
    // "<null>". A message without arguments is registered as plain text, since there is nothing to
    // format.
    EXPECT_EQ(library.records.sites[before + 1].tag, "<null>");
    EXPECT_EQ(library.records.sites[before + 1].syntax, kSiteText);
    const std::vector<uint32_t> indices = {
        library.records.records[0].site, library.records.records[1].site,
        library.records.records[2].site, library.records.records[3].site};
    const uint32_t first = static_cast<uint32_t>(before) + 1;
    EXPECT_EQ(indices, (std::vector<uint32_t>{first, first, first, first + 1}));
    // The text holds the message alone. Level and tag are not repeated in it, because the writer
    // takes them from the site.
    EXPECT_EQ(library.records.records[2].text, "2");
}

// A site belongs to the copy that it is first logged through. The second copy has its own table,
// where the first copy's index would name another site or none, so the client must send that
// record without a site.
TEST(ClientRecords, AnotherCopyOfTheLibraryNeverUsesTheFirstsIndex) {
    Library first(libraryA, true);
    Library second(libraryB, true);
    const Client a(getInterfaceA);
    const Client b(getInterfaceB);
    const size_t beforeA = libraryA.sites.size();
    const size_t beforeB = libraryB.sites.size();
    const auto logHere = [](const Client& c, int i) {
        return LOGWELL_LOGF_TO(c, kError, "t", "n=%d", i);
    };
    EXPECT_EQ(logHere(a, 1), LogResult::kLogged);
    EXPECT_EQ(logHere(b, 2), LogResult::kLogged);
    // Going back to the first copy shows that the call through the second did not replace or clear
    // the site's index: no new registration follows, and the record still renders with its mark
    // and tag.
    EXPECT_EQ(logHere(a, 3), LogResult::kLogged);
    EXPECT_EQ(libraryA.sites.size(), beforeA + 1);
    EXPECT_EQ(libraryB.sites.size(), beforeB) << "the second copy registered the site again";
    ASSERT_EQ(second.records.records.size(), 1u);
    // The second copy's record names no site: the client wrote the mark and tag itself.
    EXPECT_EQ(second.records.records[0].site, 0u);
    EXPECT_EQ(second.records.Line(0), "E [t] n=2");
    EXPECT_EQ(first.records.Line(1), "E [t] n=3");
}

// A record is urgent when its level is at or above the client's flush level, and a call without a
// level is never urgent. Location is asked for by the HERE macros and is independent of urgency,
// so the two flags can appear together.
TEST(ClientRecords, UrgentFromTheFlushLevelAndLocationPerCall) {
    Library library(libraryA, true);
    Client client(getInterfaceA);
    client.SetThreshold(Level::kTrace);
    EXPECT_EQ(client.FlushLevel(), Level::kError);  // LOGWELL_FLUSH_LEVEL is not set for the tests
    struct Case {
        std::function<LogResult()> log;
        uint32_t flags;
    };
    // The cases share one client and run in order. The last two change its flush level, so a case
    // added after them would no longer start from kError.
    const Case cases[] = {
        {[&] { return LOGWELL_LOGF_TO(client, kWarning, nullptr, "w"); }, 0},
        {[&] { return LOGWELL_LOGF_TO(client, kError, nullptr, "e"); }, kRecordUrgent},
        {[&] { return LOGWELL_LOG_TO(client, kFatal, nullptr, "f"); }, kRecordUrgent},
        {[&] { return LOGWELL_LOG_HERE_TO(client, kInfo, nullptr, "i"); }, kRecordLocate},
        {[&] { return client.Log("no level is never urgent"); }, 0},
        {[&] {
             // The level is set inside the lambda so that it changes just before this call, not
             // while the array is being built.
             client.SetFlushLevel(Level::kDebug);
             return LOGWELL_LOGF_HERE_TO(client, kDebug, nullptr, "d");
         },
         kRecordUrgent | kRecordLocate},
        {[&] {
             client.SetFlushLevel(Level::kOff);
             return LOGWELL_LOGF_TO(client, kFatal, nullptr, "f");
         },
         0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].log(), LogResult::kLogged);
        ASSERT_EQ(library.records.records.size(), i + 1);
        EXPECT_EQ(library.records.records[i].flags, cases[i].flags);
    }
}

// The pieces of the newest message: each record's text, checking the continuation flags.
std::vector<std::string> Pieces(const FakeRecords& records, size_t first) {
    // Everything from first to the end counts as one message. The caller must note the record
    // count before logging and log nothing else before calling this, or the continuation checks
    // fail.
    std::vector<std::string> pieces;
    for (size_t i = first; i < records.records.size(); ++i) {
        const bool last = i + 1 == records.records.size();
        EXPECT_EQ((records.records[i].flags & kRecordContinued) != 0, !last) << "piece " << i;
        // The limit is on the record's own text. The rendered line may be longer, since the mark
        // and tag of a site are added to it.
        EXPECT_LE(records.records[i].text.size(), kMaxMessageBytes) << "piece " << i;
        pieces.push_back(records.Line(i));
    }
    return pieces;
}

// The message of lines that each start with prefix, joined as a reader joins them (the writer adds
// the "\+" to every line but the last; the fake writer does not).
std::string Joined(const std::vector<std::string>& pieces, const std::string& prefix = "") {
    // The prefix is kept once and taken off each piece: "I [t] ab" and "I [t] cd" give "I [t]
    // abcd". A piece shorter than the prefix fails the check, and substr then throws.
    std::string joined = prefix;
    for (const std::string& piece : pieces) {
        EXPECT_EQ(piece.compare(0, prefix.size(), prefix), 0) << "a line without the prefix";
        joined += piece.substr(prefix.size());
    }
    return joined;
}

TEST(ClientRecords, LongMessagesGoInPiecesThatJoinToTheWholeMessage) {
    Library library(libraryA, true, 200);
    const Client client(getInterfaceA);
    // 1,500 bytes: where the first piece of a plain text ends a line feed stands, whose escape
    // does not fit, and where the second ends a three-byte character.
    std::string message(1500, 'x');
    // This one byte becomes two when escaped, so the expected text has 1,501 bytes and the
    // three-byte character starts at 1028 in it, not at 1027. Moving either position away from a
    // piece's end would leave the test passing without testing the split.
    message[514] = '\n';
    message.replace(1027, 3, "\xE2\x82\xAC");
    std::string escaped = message;
    escaped.replace(514, 1, "\\n");
    struct Case {
        const char* name;
        std::function<LogResult()> log;
        std::string prefix;  // on every line
        std::string expected;
    };
    const Case cases[] = {
        {"text", [&] { return client.Log(message); }, "", escaped},
        {"printf at a site",
         [&] { return LOGWELL_LOGF_TO(client, kInfo, "t", "%s", message.c_str()); }, "I [t] ",
         escaped},
        {"at a site made at run time",
         [&] {
             return client.Write({Level::kError, "rt"}, message);
         },
         "E [rt] ", escaped},
#if CLIENT_TEST_WITH_FMT
        {"{fmt}", [&] { return LOGWELL_LOG_TO(client, kWarning, nullptr, "{}!", message); }, "W ",
         escaped + "!"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t first = library.records.records.size();
        EXPECT_EQ(c.log(), LogResult::kLogged);
        const std::vector<std::string> pieces = Pieces(library.records, first);
        EXPECT_EQ(pieces.size(), 3u);
        EXPECT_EQ(Joined(pieces, c.prefix), c.prefix + c.expected);
        for (const std::string& piece : pieces) {
            // The message has no backslash of its own, so one at the end of a piece can only be
            // the first half of "\n".
            EXPECT_NE(piece.back(), '\\') << "an escape was split";
            // A byte whose top two bits are both set starts a multi-byte character: 0xE2 gives
            // 0xC0 here, while 'x' gives 0x40 and the final byte 0xAC gives 0x80.
            EXPECT_NE(static_cast<unsigned char>(piece.back()) & 0xC0, 0xC0)
                << "a UTF-8 sequence was split";
        }
    }
    // Each piece takes a block from the pool, so a full pool at the end shows that all of them
    // came back.
    EXPECT_EQ(library.engine.free.size(), 200u) << "a block was kept";
}

// What lies within the cap is still sent in pieces, and only the 1,000 bytes beyond it are lost;
// the result is kTruncated rather than kLogged. The filler needs no escaping, so the joined length
// can be compared with the cap directly.
TEST(ClientRecords, BeyondTheCapAMessageIsCutAndSaysSo) {
    Library library(libraryA, true, 200);
    const Client client(getInterfaceA);
    const std::string huge(kMaxLongMessageBytes + 1000, 'y');
    for (const bool formatted : {false, true}) {
        SCOPED_TRACE(formatted ? "printf" : "text");
        const size_t first = library.records.records.size();
        const LogResult result = formatted ? client.Logf("%s", huge.c_str()) : client.Log(huge);
        EXPECT_EQ(result, LogResult::kTruncated);
        EXPECT_EQ(Joined(Pieces(library.records, first)), std::string(kMaxLongMessageBytes, 'y'));
    }
    // Exactly at the cap it is whole.
    const size_t first = library.records.records.size();
    EXPECT_EQ(client.Log(std::string(kMaxLongMessageBytes, 'z')), LogResult::kLogged);
    EXPECT_EQ(Joined(Pieces(library.records, first)).size(), kMaxLongMessageBytes);
}

// With two blocks, 2,000 bytes cannot fit: the 1,500-byte message above already needs three
// pieces. No piece may be submitted unless there is room for all, since a reader could not tell a
// half-sent message from a whole one. The loss counts as one message and one overflow mark, not
// one per piece.
TEST(ClientRecords, ALongMessageAtTheBoundIsDroppedWholeAndCounted) {
    Library library(libraryA, true, 2);
    const Client client(getInterfaceA);
    EXPECT_EQ(client.Log(std::string(2000, 'x')), LogResult::kDropped);
    EXPECT_TRUE(library.records.records.empty()) << "part of a message went out";
    EXPECT_EQ(library.engine.free.size(), 2u);
    EXPECT_EQ(library.engine.overflowMarks, 1);
    EXPECT_EQ(client.DroppedMessages(), 1u);
    // A message that fits still goes.
    EXPECT_EQ(client.Log("short"), LogResult::kLogged);
    EXPECT_EQ(client.DroppedMessages(), 1u);
}

TEST(ClientRecords, FlushAndCountsThroughTheRecordView) {
    Library library(libraryA, true);
    const Client client(getInterfaceA);
    EXPECT_EQ(client.Flush(), FlushResult::kWritten);
    library.records.flushResult = kFlushTimedOut;
    EXPECT_EQ(client.Flush(50), FlushResult::kTimedOut);
    library.records.flushResult = kFlushNoWriter;
    EXPECT_EQ(client.Flush(), FlushResult::kNoWriter);
    // The fake records the timeout of each Flush, which shows that a call without an argument
    // passes the default and that 50 goes through unchanged.
    EXPECT_EQ(library.records.flushTimeouts,
              (std::vector<uint32_t>{kDefaultFlushTimeoutMs, 50, kDefaultFlushTimeoutMs}));
    LogwellCounters counters = {};
    ASSERT_TRUE(client.EngineCounters(&counters));
    // The fake's three counts differ from one another, so two fields exchanged on the way would be
    // noticed.
    EXPECT_EQ(counters.droppedMessages, 7u);
    EXPECT_EQ(counters.droppedSinceOverflowLine, 5u);
    EXPECT_EQ(counters.lostLines, 3u);
    EXPECT_STREQ(FlushResultName(FlushResult::kTimedOut), "timed-out");

    // A record view without Flush.
    library.records.features = kFeatureRecords;
    // A new Client is made after the feature bits are reduced. Its engine cannot flush, which is
    // kUnsupported; the default-constructed Client below has no engine at all, which is kNoEngine.
    const Client noFlush(getInterfaceA);
    EXPECT_EQ(noFlush.Flush(), FlushResult::kUnsupported);
    EXPECT_EQ(Client().Flush(), FlushResult::kNoEngine);
}

TEST(ClientRecords, AnOlderEngineKeepsTodaysPath) {
    Library library(libraryA, false);
    const Client client(getInterfaceA);
    // This path has a single block per message and no continuation, so 600 bytes are cut to
    // kMaxMessageBytes, where the record path would send a second piece.
    EXPECT_EQ(client.Log(std::string(600, 'x')), LogResult::kTruncated);
    EXPECT_EQ(library.engine.TakeText(), std::string(kMaxMessageBytes, 'x'));
    EXPECT_EQ(client.Flush(), FlushResult::kUnsupported);
    LogwellCounters counters = {};
    EXPECT_FALSE(client.EngineCounters(&counters));
    // At the default flush level a kFatal record would be urgent. There is no flag to carry that
    // here, and the call must still log normally.
    EXPECT_EQ(LOGWELL_LOGF_TO(client, kFatal, nullptr, "%s", "not urgent"), LogResult::kLogged);
    EXPECT_EQ(library.engine.TakeText(), "F not urgent");
    // One reference in all, given back with the Client.
    EXPECT_EQ(library.engine.references, 1);
}

// The engine and its record view are counted separately, hence two references. A move hands both
// over without changing the total, and the emptied Client must release nothing, or the count would
// end below zero.
TEST(ClientRecords, HoldsOneReferencePerViewAndGivesBothBack) {
    Library library(libraryA, true);
    {
        Client client(getInterfaceA);
        EXPECT_EQ(library.engine.references, 2);
        Client moved(std::move(client));
        EXPECT_EQ(library.engine.references, 2);
        // The moved-from Client is used on purpose: it must answer like one that never had an
        // engine, not reach through a stale pointer.
        EXPECT_EQ(client.Records(), nullptr);
        EXPECT_EQ(client.Flush(), FlushResult::kNoEngine);
        EXPECT_EQ(moved.Log("x"), LogResult::kLogged);
    }
    EXPECT_EQ(library.engine.references, 0);
}

}  // namespace
}  // namespace ox::logwell
