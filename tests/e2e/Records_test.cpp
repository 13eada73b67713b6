// The record interface (request 3000), driven from client processes: the lines of records against
// the helper's lines for the same calls, flush, urgent records, messages of several records, and
// the counts of drops.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/LogwellClient.h"

namespace logwell_e2e {
namespace {

// The writer waits 300 s for more messages unless something asks for the lines: a line that comes
// sooner was asked for.
constexpr const char* kSlowWriter =
    "[Logwell]\nTraceLogThread_FlushTimerSecs=300\nTraceLogThread_QueuedMessagesThreshold=100000\n";

#define LOGWELL_RUN_RECORDS(run, directories, scenario)                               \
    const ClientRun run = (directories).Run(scenario, LOGWELL_RECORD_CLIENT_PROGRAM); \
    ASSERT_EQ(run.exitStatus, 0) << run.Report()

std::vector<std::string> Messages(const std::string& log) {
    std::vector<std::string> messages;
    for (const std::string& line : SplitLines(log)) {
        messages.push_back(MessageOf(line));
    }
    return messages;
}

TEST(RecordsTest, RecordLinesAreTheHelpersLinesForTheSameCalls) {
    ClientDirectories directories(
        "[Logwell]\nTraceLog_LogTagNames=True\nTraceLogThread_FlushTimerSecs=300\n"
        "TraceLogThread_QueuedMessagesThreshold=100000\n");
    LOGWELL_RUN_RECORDS(run, directories, "same-as-helper");
    ASSERT_EQ(run.Fact("flush"), "0");
    const int calls = std::stoi(run.Fact("calls"));
    const std::vector<std::string> messages = Messages(directories.Snapshot("flushed"));
    ASSERT_EQ(messages.size(), 2u * calls) << directories.Snapshot("flushed");
    for (int i = 0; i < calls; ++i) {
        EXPECT_EQ(messages[2 * i + 1], messages[2 * i]) << "call " << i;
    }
    // The pieces as the helper writes them: mark, tag, base name and line, escapes.
    EXPECT_EQ(messages[0], "T call 0: plain");
    EXPECT_EQ(messages[2], "D [net] call 1: with a tag");
    EXPECT_EQ(messages[4], "I server.cpp:42: call 2: located");
    EXPECT_EQ(messages[8], "E [t\\nag] we\\rird.cpp:-3: call 4: escapes: \\n \\r \\ end");
    EXPECT_EQ(messages[2 * calls - 2], "call 8: no site");
}

TEST(RecordsTest, FlushWritesTheCallersLinesAndGivesUpWhileAnotherHoldsTheLog) {
    ClientDirectories directories(kSlowWriter);
    LOGWELL_RUN_RECORDS(run, directories, "flush");
    EXPECT_EQ(run.Fact("features"), "7");
    EXPECT_EQ(run.Fact("flush"), "0");
    EXPECT_EQ(Messages(directories.Snapshot("flushed")),
              std::vector<std::string>{"before the flush"});
    // The writer waits for the lock file: the flush returns at its time-out, the line queued.
    EXPECT_EQ(run.Fact("flush-held"), "1");
    EXPECT_EQ(Messages(directories.Snapshot("held")), std::vector<std::string>{"before the flush"});
    EXPECT_EQ(run.Fact("flush-released"), "0");
    EXPECT_EQ(Messages(directories.Snapshot("released")),
              (std::vector<std::string>{"before the flush", "while the lock is held"}));
}

TEST(RecordsTest, UrgentRecordIsWrittenWithoutTheWaitForMore) {
    ClientDirectories directories(kSlowWriter);
    LOGWELL_RUN_RECORDS(run, directories, "urgent");
    EXPECT_EQ(run.Fact("urgent-written"), "yes");
    EXPECT_EQ(Messages(directories.Snapshot("urgent")),
              (std::vector<std::string>{"queued first", "urgent"}));
}

TEST(RecordsTest, RecordsOfOneMessageStayTogetherAndTheCapCutsTheRest) {
    // Large enough not to rotate: the test reads every line in the one file.
    ClientDirectories directories(
        "[Logwell]\nTraceLog_LogTagNames=True\nTraceLogThread_FlushTimerSecs=300\n"
        "TraceLogThread_QueuedMessagesThreshold=100000\nTraceLog_MaxFileSizeBytes=10000000\n");
    LOGWELL_RUN_RECORDS(run, directories, "continued");
    ASSERT_EQ(run.Fact("flush"), "0");
    const std::vector<std::string> lines = SplitLines(directories.Snapshot("flushed"));
    const std::vector<std::string> messages = Messages(directories.Snapshot("flushed"));
    ASSERT_GE(messages.size(), 8u);
    // The other thread's lines stand before the message, which is written whole when its last
    // record comes; every line of it has the prefix and the time of its first record.
    const std::vector<std::string> head(messages.begin(), messages.begin() + 8);
    EXPECT_EQ(head,
              (std::vector<std::string>{"between 0", "between 1", "between 2",
                                        "I [long] piece 0\\+", "I [long] piece 1 two\\nlines\\+",
                                        "I [long] piece 2\\+", "I [long] piece 3", "between 3"}));
    for (size_t i = 4; i < 7; ++i) {
        EXPECT_EQ(TimeOf(lines[i]), TimeOf(lines[3]));
    }
    // 140 records of 500 bytes: written up to 64 KiB, the last line unmarked, the rest (and the
    // final record) dropped; the next message follows.
    size_t text = 0;
    size_t i = 8;
    for (; i < messages.size() && messages[i].compare(0, 9, "I [long] ") == 0; ++i) {
        const std::string piece = messages[i].substr(9);
        const bool marked = piece.size() >= 2 && piece.compare(piece.size() - 2, 2, "\\+") == 0;
        const bool last = i + 1 == messages.size() || messages[i + 1] == "after the long one";
        EXPECT_EQ(marked, !last) << i;
        text += piece.size() - (marked ? 2 : 0);
    }
    EXPECT_EQ(text, 65536u);
    ASSERT_EQ(i + 1, messages.size());
    EXPECT_EQ(messages[i], "after the long one");
}

struct DropRow {
    const char* ini;
    std::vector<std::string> lines;
};

TEST(RecordsTest, AMessageHeldWhenTheLockIsHeldAtTheLastReleaseIsGivenUpAndCounted) {
    ClientDirectories directories(
        "[Logwell]\nTraceLog_WriteLogHeaderFooter=True\nTraceLogThread_FlushTimerSecs=300\n");
    LOGWELL_RUN_RECORDS(run, directories, "unfinished-while-held");
    EXPECT_EQ(run.Fact("flush"), "0");
    // The release came back while the lock was held.
    EXPECT_NE(std::find(run.facts.begin(), run.facts.end(), "released"), run.facts.end());
    const std::vector<std::string> messages = Messages(directories.Snapshot("final"));
    // Only the second engine's session: its header counts the three records given up.
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "Note: 3 log writes previously lost because of file error."),
              messages.end())
        << directories.Snapshot("final");
    EXPECT_NE(std::find(messages.begin(), messages.end(), "after"), messages.end());
    EXPECT_EQ(
        std::find_if(messages.begin(), messages.end(),
                     [](const std::string& m) { return m.find("piece") != std::string::npos; }),
        messages.end());
}

TEST(RecordsTest, DropsAreCountedForTheProgramAndBehindTheOptionInTheLog) {
    const std::string bound =
        "[Logwell]\nTraceLogBufferFactory_BuffersToCache=2\nTraceLog_MaxAllocatedBytes=0\n"
        "TraceLogThread_FlushTimerSecs=300\nTraceLogThread_QueuedMessagesThreshold=100000\n";
    const DropRow rows[] = {
        // The default keeps the overflow line alone.
        {"", {" | { LOGGING OVERFLOW DETECTED }", "after the drops", "last"}},
        {"TraceLog_LogDroppedCount=True\n",
         {" | { LOGGING OVERFLOW DETECTED }", " | { 4 MESSAGES DROPPED }", "after the drops",
          "last"}},
    };
    for (const DropRow& row : rows) {
        SCOPED_TRACE(row.ini);
        ClientDirectories directories((bound + row.ini).c_str());
        LOGWELL_RUN_RECORDS(run, directories, "drops");
        EXPECT_EQ(run.Fact("blocks"), "one two null");
        EXPECT_EQ(run.Fact("counters-before"), "3 3");
        EXPECT_EQ(run.Fact("foreign-returned"), "1");
        EXPECT_EQ(run.Fact("flush"), "0");
        // The foreign block's record counts as the fourth drop; the overflow line reports all.
        EXPECT_EQ(run.Fact("counters-after"), "4 0 0");
        EXPECT_EQ(run.Fact("small-untouched"), "yes");
        std::vector<std::string> lines = SplitLines(directories.Snapshot("flushed"));
        ASSERT_EQ(lines.size(), row.lines.size()) << directories.Snapshot("flushed");
        // Nothing was written before the drops: their lines carry the empty time.
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i][0] == ' ' ? lines[i] : MessageOf(lines[i]), row.lines[i]);
        }
    }
}

}  // namespace
}  // namespace logwell_e2e
